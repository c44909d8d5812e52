"""A failed allocation inside any call path: the call gives its usual result or raises,
the process never crashes, and nothing stays allocated.

`_testcapi.set_nomemory(n, n + 1)` makes the n-th allocation after it fail, and only
that one; each path is swept over n until the failure falls past its last allocation.
"""
import contextlib
import functools
import os
import subprocess
import sys
import types

import pytest

import velloran

from module_helpers import IV, KEY, growth_in_rounds, module_globals_restored

_testcapi = pytest.importorskip("_testcapi")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("this interpreter's _testcapi cannot inject allocation failures",
                allow_module_level=True)

TOKEN = velloran.gen_auth_token({"user": "\u00e9lise"}, KEY, IV)

# More allocations than any path makes (the largest, sealing, makes about 60).
SWEEP = 300
# The repeats of every n while blocks are counted: a path that loses one block when
# its n-th allocation fails loses this many, well above the interpreter's own noise.
REPEATS = 20
SLACK = 15


def call_with_failure(n, func, args, kwargs):
    """func(*args, **kwargs) with its n-th allocation failing: ("returned", value) or ("raised", exc)."""
    # From 3.11 a frame object is made only when an exception first passes through
    # its frame, and the interpreter drops the exception if making it fails (its own
    # built-ins show this too). Made now, before the failure is armed.
    sys._getframe()
    _testcapi.set_nomemory(n, n + 1)
    try:
        try:
            result = func(*args, **kwargs)
        finally:
            _testcapi.remove_mem_hooks()
    except BaseException as exc:  # noqa: BLE001 - the exception is the outcome
        return "raised", exc
    return "returned", result


def unfailed(func, args, kwargs):
    try:
        return "returned", func(*args, **kwargs)
    except Exception as exc:  # noqa: BLE001 - the exception is the outcome
        return "raised", exc


def dependency_failure(exc):
    """The cryptography package's own ways of reporting an allocation failure."""
    # Its compiled layer turns a failed interpreter call into a panic, or reports a
    # failed argument conversion as a TypeError; from 3.11 the interpreter loses an
    # exception raised in the package's Python code when the frame object it makes
    # for it cannot be allocated. The pure-Python rendering makes the same calls and
    # meets the same outcomes.
    if type(exc).__name__ == "PanicException":
        return True
    if type(exc) is SystemError and str(exc) == "error return without exception set":
        return sys.version_info >= (3, 11)
    return type(exc) is TypeError and ("Cannot convert" in str(exc)
                                       or "unexpected keyword argument 'backend'" in str(exc))


def acceptable(outcome, expected, through_crypto):
    kind, value = outcome
    if kind != expected[0]:
        return kind == "raised" and (type(value) is MemoryError
                                     or (through_crypto and dependency_failure(value)))
    if kind == "returned":
        return value == expected[1]
    if type(value) is MemoryError or (through_crypto and dependency_failure(value)):
        return True
    # The same error; before 3.9 the interpreter raises it without its text when the
    # text itself could not be allocated.
    return type(value) is type(expected[1]) and str(value) in (str(expected[1]), "")


LIST_TABLE = [list(row) for row in velloran.intervals]
LONG_TABLE = tuple(velloran.intervals) * 4
LONGER_TABLE = tuple(velloran.intervals) * 6
# Counts past 64 bits: the interpreter's divmod row by row, a value past them as text.
WIDE_TABLE = (("eons", 10 ** 30), ("ages", 3 ** 40), ("weeks", 604800), ("seconds", 1))

# id, function, args, kwargs, intervals rebound to, goes through cryptography. Not here:
# a failure inside cryptography's own error path (data of an odd length) can abort
# the process from its compiled layer, as it does under the pure-Python rendering.
CASES = [
    ("display-int", velloran.display_time, (694861, None), {}, None, False),
    ("display-float", velloran.display_time, (90.5,), {}, None, False),
    ("display-big-int", velloran.display_time, (10 ** 40, None), {}, None, False),
    ("display-list-table", velloran.display_time, (3661, None), {}, LIST_TABLE, False),
    ("display-long-table", velloran.display_time, (3661, None), {}, LONG_TABLE, False),
    ("display-longer-table", velloran.display_time, (3661, None), {}, LONGER_TABLE, False),
    ("display-wide-counts", velloran.display_time, (10 ** 60 + 10 ** 40 + 7, None), {},
     WIDE_TABLE, False),
    ("display-keywords", velloran.display_time, (), {"seconds": 3661, "granularity": 3}, None,
     False),
    ("display-no-args", velloran.display_time, (), {}, None, False),
    ("display-three-args", velloran.display_time, (1, 2, 3), {}, None, False),
    ("display-repeated-kw", velloran.display_time, (1,), {"seconds": 1}, None, False),
    ("display-unexpected-kw", velloran.display_time, (1,), {"unit": 2}, None, False),
    ("display-float-granularity", velloran.display_time, (3661, 2.0), {}, None, False),
    ("display-str-seconds", velloran.display_time, ("61",), {}, None, False),
    ("hash", velloran.get_password_hash, ("p\u00e4ssw\u00f6rd",), {}, None, True),
    ("hash-ascii", velloran.get_password_hash, ("hunter2",), {}, None, True),
    ("hash-bytes", velloran.get_password_hash, (b"hunter2",), {}, None, True),
    ("seal", velloran.gen_auth_token, ({"user": "\u00e9lise", "n": [1, 2.5]}, KEY, IV), {},
     None, True),
    ("seal-keywords", velloran.gen_auth_token, (), {"token_data": [1], "key": KEY, "iv": IV},
     None, True),
    ("seal-bad-key", velloran.gen_auth_token, ({}, b"short", IV), {}, None, True),
    ("seal-two-args", velloran.gen_auth_token, ({}, KEY), {}, None, False),
    ("open", velloran.decrypt_auth_token, (TOKEN, KEY, IV), {}, None, True),
]


class StandIns:
    """Pure-Python stand-ins for what the module calls in cryptography.

    The package keeps blocks of its own when an allocation fails inside it (the
    pure-Python rendering loses as many), so blocks are counted with these bound in
    its place: what remains is the module and the interpreter.
    """

    class Hash:
        def __init__(self, algorithm, backend=None):
            self.data = b""

        def update(self, data):
            self.data += bytes(data)

        def finalize(self):
            return self.data

    class Context:
        def update(self, data):
            return bytes(data)

        def finalize(self):
            return b""

    class Cipher:
        def __init__(self, algorithm, mode, backend=None):
            pass

        def encryptor(self):
            return StandIns.Context()

        decryptor = encryptor

    @staticmethod
    def AES(key):
        if len(key) not in (16, 24, 32):
            raise ValueError("Invalid key size")
        return key

    hashes = types.SimpleNamespace(Hash=Hash, SHA256=object)
    algorithms = types.SimpleNamespace(AES=AES)
    modes = types.SimpleNamespace(CBC=bytes)


@contextlib.contextmanager
def bound(table, crypto_stand_ins=False):
    """The case's unit table, and optionally the crypto stand-ins, bound on the module."""
    with module_globals_restored("intervals", "hashes", "Cipher", "algorithms", "modes"):
        if table is not None:
            velloran.intervals = table
        if crypto_stand_ins:
            for name in ("hashes", "Cipher", "algorithms", "modes"):
                setattr(velloran, name, getattr(StandIns, name))
        yield


# Where a failed allocation inside cryptography or json crashes the interpreter
# itself, the pure-Python rendering's sweep crashes it too: 3.12.1 and 3.13.0 release
# a function's code object once too often inside json.dumps, and a debug 3.11 aborts
# on a call in the package's Python code that fails without an exception (a release
# build reports that as SystemError). Each such path is swept first through the
# rendering, in a process of its own, and left out where that process dies.
RENDERING_SWEEP = """
import sys, warnings
import _testcapi
sys.path.insert(0, {tests!r})
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import test_allocation_failures as cases
    from module_helpers import reference
name, args, kwargs = {case!r}
for _ in range(3):
    for n in range(1, cases.SWEEP):
        cases.call_with_failure(n, getattr(reference, name), args, kwargs)
"""


@functools.lru_cache(maxsize=None)
def rendering_crashes(name, args_repr, kwargs_repr):
    code = RENDERING_SWEEP.format(tests=os.path.dirname(os.path.abspath(__file__)),
                                  case=(name, eval(args_repr), eval(kwargs_repr)))
    return subprocess.run([sys.executable, "-c", code], capture_output=True,
                          timeout=600).returncode != 0


def skip_where_the_rendering_crashes(func, args, kwargs):
    if rendering_crashes(func.__name__, repr(args), repr(kwargs)):
        pytest.skip("a failed allocation on this path crashes the interpreter under the "
                    "pure-Python rendering too")


PARAMS = [pytest.param(*case[1:], id=case[0]) for case in CASES]


# cryptography reports some failures inside it as "exception ignored" on the way out.
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
@pytest.mark.parametrize("func, args, kwargs, table, through_crypto", PARAMS)
def test_a_failed_allocation_gives_the_result_or_an_error(func, args, kwargs, table,
                                                          through_crypto):
    if through_crypto:
        skip_where_the_rendering_crashes(func, args, kwargs)
    with bound(table):
        expected = unfailed(func, args, kwargs)
        wrong = []
        for n in range(1, SWEEP):
            outcome = call_with_failure(n, func, args, kwargs)
            if not acceptable(outcome, expected, through_crypto):
                wrong.append((n, outcome))
        assert not wrong, (expected, wrong[:5])
        assert unfailed(func, args, kwargs)[0] == expected[0]


@pytest.mark.parametrize("func, args, kwargs, table, through_crypto", PARAMS)
def test_a_failed_allocation_leaks_nothing(func, args, kwargs, table, through_crypto):
    def sweep():
        for n in range(1, SWEEP):
            for _ in range(REPEATS):
                call_with_failure(n, func, args, kwargs)

    if through_crypto:
        skip_where_the_rendering_crashes(func, args, kwargs)  # json stays in
    with bound(table, crypto_stand_ins=through_crypto):
        # The interpreter's caches may settle during a round; a leak grows every round.
        rounds = [blocks for blocks, _ in growth_in_rounds(sweep)]
    assert min(rounds) < SLACK, rounds


@pytest.mark.skipif(not hasattr(os, "fork"), reason="each import attempt runs in a forked child")
def test_a_failed_allocation_during_import_fails_it_cleanly(python):
    # Every attempt needs a process that has not imported the module yet: a fresh
    # interpreter with its dependencies warmed up forks one child per attempt.
    python(
        """
        import collections, importlib.util, os, sys, warnings
        import _testcapi
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            import json
            import cryptography.hazmat.backends, cryptography.hazmat.primitives.hashes
            import cryptography.hazmat.primitives.ciphers
            cryptography.hazmat.backends.default_backend()
        spec = importlib.util.find_spec("velloran")

        def attempt(n):
            sys._getframe()
            module = None
            _testcapi.set_nomemory(n, n + 1)
            try:
                try:
                    module = importlib.util.module_from_spec(spec)
                    spec.loader.exec_module(module)
                finally:
                    _testcapi.remove_mem_hooks()
            except MemoryError:
                # The import system's own steps after the module's execution may fail
                # too (free-threaded 3.13 allocates there): the module is imported then.
                failed = module is None or "__test__" not in vars(module)
            else:
                failed = False
            if failed:
                assert "velloran" not in sys.modules, "a failed import left its module behind"
            import velloran
            assert velloran.display_time(3661) == "1 hour, 1 minute"
            return 1 if failed else 0

        outcomes = collections.Counter()
        imported_in_a_row = 0
        n = 0
        # Until the failure falls well past the import's last allocation.
        while imported_in_a_row < 50:
            n += 1
            pid = os.fork()
            if pid == 0:
                try:
                    code = attempt(n)
                except BaseException as exc:
                    sys.stderr.write("allocation %d: %r\\n" % (n, exc))
                    code = 2
                sys.stderr.flush()
                os._exit(code)
            _, status = os.waitpid(pid, 0)
            assert os.WIFEXITED(status), "allocation %d: killed by signal %d" % (n, os.WTERMSIG(status))
            code = os.WEXITSTATUS(status)
            assert code in (0, 1), "allocation %d: exit %d" % (n, code)
            outcomes[code] += 1
            imported_in_a_row = imported_in_a_row + 1 if code == 0 else 0
        assert outcomes[1] > 20, outcomes  # the sweep reached the module's own steps
        """
    )
