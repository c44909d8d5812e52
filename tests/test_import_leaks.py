"""Repeated imports, failed and successful, must not leak memory or references.

Each case runs in a fresh interpreter: a failed import can only be repeated before the
first successful one, and a successful one is then kept for the rest of the process.
The import is repeated in rounds after a warm-up; a leak of even one block or one
reference per import shows up as growth in every round, while one-off cache fills
after the warm-up show up in one round at most.
"""
import json

import pytest

WARM_UP = 200
ROUNDS = 8
PER_ROUND = 100

# Runs `attempt()` in rounds and prints, per round, how much the allocated blocks and
# the total reference count grew (the latter only on a debug interpreter). Each round
# lies between two snapshots taken alike, so what a collection leaves pending is in
# both: a free-threaded build frees some memory only at a later collection, which a
# collection right before a round would count against that round.
MEASURE = """
import gc, json, sys

def snapshot():
    gc.collect()
    return sys.getallocatedblocks(), getattr(sys, "gettotalrefcount", lambda: 0)()

def measure(attempt):
    for _ in range({warm_up}):
        attempt()
    rounds = []
    before = snapshot()
    for _ in range({rounds}):
        for _ in range({per_round}):
            attempt()
        after = snapshot()
        rounds.append((after[0] - before[0], after[1] - before[1]))
        before = after
    print(json.dumps(rounds))
""".format(warm_up=WARM_UP, rounds=ROUNDS, per_round=PER_ROUND)


def assert_flat(output):
    rounds = json.loads(output.strip().splitlines()[-1])
    # A leak of one object or reference per import grows every round by PER_ROUND;
    # the interpreter's own caches (sys.modules resizing, 3.13's import machinery) can
    # still settle by a few dozen blocks a round after the warm-up.
    slack = PER_ROUND // 2
    assert min(blocks for blocks, _ in rounds) < slack, "allocated blocks grow: %r" % rounds
    assert min(refs for _, refs in rounds) < slack, "total refcount grows: %r" % rounds


# Each row makes the import fail at a different point of the module's set-up and
# names the exception and a fragment of its text that prove the intended path ran.
FAILURES = [
    pytest.param(
        "sys.modules['cryptography.hazmat.backends'] = None",
        ImportError, "cryptography.hazmat.backends",
        id="dependency-blocked-in-sys-modules",
    ),
    pytest.param(
        """
        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name.partition('.')[0] == 'cryptography':
                    raise ImportError('refused ' + name)
        sys.meta_path.insert(0, Refuse())
        """,
        ImportError, "refused cryptography",
        id="dependency-refused-by-finder",
    ),
    pytest.param(
        """
        import cryptography.hazmat.primitives.ciphers as ciphers
        del ciphers.Cipher
        """,
        ImportError, "cannot import name Cipher",
        id="name-missing-from-dependency",
    ),
    pytest.param(
        """
        import cryptography.hazmat.backends as backends
        def default_backend():
            raise LookupError('no backend today')
        backends.default_backend = default_backend
        """,
        LookupError, "no backend today",
        id="default-backend-raises",
    ),
]


@pytest.mark.parametrize("breakage, error, text", FAILURES)
def test_failed_import_repeated_does_not_leak(python, breakage, error, text):
    code = MEASURE + """
import textwrap
exec(textwrap.dedent({breakage!r}))

first = []

def attempt():
    try:
        import velloran
    except {error} as exc:
        if not first:
            first.append(str(exc))
    else:
        raise SystemExit('the import succeeded although it was broken')
    assert 'velloran' not in sys.modules

measure(attempt)
print(json.dumps(first[0]))
""".format(breakage=breakage, error=error.__name__)
    output = python(code)
    *_, rounds, message = output.strip().splitlines()
    assert text in json.loads(message)
    assert_flat(rounds)


# When the create step hands back the module it made before, the interpreter resets
# the module's state pointer and the execute call that follows allocates a new (empty)
# state block; the create step frees the old one, so this too must stay flat.
REIMPORTS = [
    pytest.param(
        """
        del sys.modules['velloran']
        import velloran
        """,
        id="import-after-sys-modules-entry-deleted",
    ),
    pytest.param("importlib.reload(velloran)", id="reload"),
]


@pytest.mark.parametrize("reimport", REIMPORTS)
def test_successful_import_repeated_does_not_leak(python, reimport):
    code = MEASURE + """
import importlib, textwrap
import velloran
module, backend = velloran, velloran._backend
step = compile(textwrap.dedent({reimport!r}), 'reimport', 'exec')

def attempt():
    scope = {{'sys': sys, 'importlib': importlib, 'velloran': velloran}}
    exec(step, scope)
    assert scope['velloran'] is module and module._backend is backend

measure(attempt)
""".format(reimport=reimport)
    assert_flat(python(code))
