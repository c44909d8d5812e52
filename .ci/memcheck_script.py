"""Every success and error path of velloran's four functions, once or a few times.

Short on purpose: it runs under valgrind's memcheck (.ci/valgrind.sh). It exits non-zero
if a result or an exception is not the expected one; each failure's traceback is
rendered, which reads the entry the module adds.
"""
import contextlib
import marshal
import sys
import traceback

import velloran

KEY = bytes(range(32))
IV = bytes(range(16, 32))
CALLS = 0


def ok(function, *args, expect=None, **kwargs):
    global CALLS
    CALLS += 1
    result = function(*args, **kwargs)
    if expect is not None and result != expect:
        sys.exit("%s%r: got %r, expected %r" % (function.__name__, args, result, expect))
    return result


def fails(error, function, *args, odd_keywords=None, **kwargs):
    """Expects `error`; the traceback must carry the module's entry for the function,
    except for the calls that the interpreter refuses before the module runs.
    `odd_keywords` may hold keys that are not text."""
    global CALLS
    CALLS += 1
    kwargs.update(odd_keywords or {})
    try:
        function(*args, **kwargs)
    except error:
        text = "".join(traceback.format_exception(*sys.exc_info()))
        entry = "in velloran." + function.__name__
        refused_by_interpreter = function is velloran.get_password_hash and error is TypeError \
            and (len(args) != 1 or kwargs)
        if (entry in text) == refused_by_interpreter:
            sys.exit("wrong traceback entries for %s%r:\n%s" % (function.__name__, args, text))
        return
    sys.exit("%s%r%r did not raise %s" % (function.__name__, args, kwargs, error.__name__))


@contextlib.contextmanager
def rebound(name, value=None, delete=False):
    saved = getattr(velloran, name)
    if delete:
        delattr(velloran, name)
    else:
        setattr(velloran, name, value)
    try:
        yield
    finally:
        setattr(velloran, name, saved)


class NoRstrip:
    """A unit name without rstrip; fine until its number is 1."""

    def __repr__(self):
        return "unit"

    __format__ = object.__format__


def duration():
    d = velloran.display_time
    for seconds, granularity, text in [
        (0, 2, ""),
        (3661, 2, "1 hour, 1 minute"),
        (694861, None, "1 week, 1 day, 1 hour, 1 minute, 1 second"),
        (3661, -1, "1 hour, 1 minute"),
        (3661, -3, ""),
        (3661, True, "1 hour"),
        (3661, 10, "1 hour, 1 minute, 1 second"),
        (90.5, 2, "1.0 minute, 30.0 seconds"),
        (-1, 2, "-1 weeks, 6 days"),
        (10 ** 20, 2, "165343915343915 weeks, 2 days"),
        (float("nan"), 2, "nan weeks, nan days"),
    ]:
        ok(d, seconds, granularity, expect=text)
    ok(d, 3661, expect="1 hour, 1 minute")
    # A zero int with no digit at all: its size alone must be read.
    digitless_zero = (int.from_bytes(b"\0", "big") if sys.version_info < (3, 11)
                      else marshal.loads(b"l\0\0\0\0"))
    ok(d, digitless_zero, expect="")
    ok(d, 3661, digitless_zero, expect="")
    ok(d, 2 ** 128 - 1, expect="562636188692027882710606163081627 weeks, 2 days")
    ok(d, seconds=61, granularity=1, expect="1 minute")
    ok(d, 61, **{"granularity": 5}, expect="1 minute, 1 second")
    with rebound("intervals", [("hourss", 3600), ("minutes", 60)]):
        ok(d, 90061, expect="25 hourss, 1 minute")
        ok(d, 3600, expect="1 hour")
    with rebound("intervals", ((name, n) for name, n in velloran.intervals)):
        ok(d, 61, expect="1 minute, 1 second")
        ok(d, 61, expect="")
    with rebound("intervals", [(NoRstrip(), 60)]):
        ok(d, 120, expect="2 unit")
        fails(AttributeError, d, 60)

    fails(TypeError, d)
    fails(TypeError, d, granularity=1)
    fails(TypeError, d, 1, 2, 3)
    fails(TypeError, d, 1, 2, 3, unit=1)
    fails(TypeError, d, 1, seconds=1)
    fails(TypeError, d, 1, unit="s")
    fails(TypeError, d, 1, odd_keywords={1: 2})
    fails(TypeError, d, "61")
    fails(TypeError, d, None, 2.5)
    fails(TypeError, d, 3661, 2.0)
    fails(OverflowError, d, 3661, 2 ** 70)
    for table, error in [
        ([("a", 1, 2)], ValueError),
        ([("a",)], ValueError),
        ([()], ValueError),
        ([5], TypeError),
        (5, TypeError),
        ([("a", 0)], ZeroDivisionError),
    ]:
        with rebound("intervals", table):
            fails(error, d, 61, 0)
    with rebound("intervals", delete=True):
        fails(NameError, d, 61)


def digest():
    h = velloran.get_password_hash
    ok(h, "", expect="e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
    ok(h, "p\u00e4ssw\u00f6rd \U0001f511" * 20)
    fails(TypeError, h, b"password")
    fails(TypeError, h, None)
    fails(UnicodeEncodeError, h, "\ud800")
    fails(TypeError, h)
    fails(TypeError, h, "a", "b")
    fails(TypeError, h, password="a")
    with rebound("hashes", object()):
        fails(AttributeError, h, "a")
    with rebound("_backend", delete=True):
        fails(NameError, h, "a")


def tokens():
    seal, open_ = velloran.gen_auth_token, velloran.decrypt_auth_token
    for value in [0, {}, None, "x" * 61, "x" * 62, "x" * 63, {"n\u00e4me": ["\u20ac", 1.5, True]}]:
        for key in (KEY[:16], KEY[:24], KEY):
            token = ok(seal, value, key, IV)
            plain = ok(open_, token, key, IV)
            if len(token) % 64 or not plain.rstrip(b" ") or len(plain) != len(token):
                sys.exit("bad token for %r" % (value,))
    token = ok(seal, token_data={"a": 1}, key=KEY, iv=IV)
    ok(open_, data=token, iv=IV, key=KEY)
    ok(open_, token[:48], KEY, IV)

    for function, first in ((seal, {"a": 1}), (open_, token)):
        fails(ValueError, function, first, b"short", IV)
        fails(ValueError, function, first, KEY, b"short iv")
        fails(TypeError, function, first, "not bytes", IV)
        fails(TypeError, function, first, KEY)
        fails(TypeError, function, first, KEY, IV, 4)
        fails(TypeError, function, first, KEY, IV, key=KEY)
        fails(TypeError, function, first, KEY, IV, bogus=1)
        fails(TypeError, function, key=KEY, iv=IV)
        fails(TypeError, function, first, iv=IV)
        fails(TypeError, function, first, KEY, IV, odd_keywords={b"iv": IV})
        with rebound("Cipher", delete=True):
            fails(NameError, function, first, KEY, IV)
        with rebound("modes", object()):
            fails(AttributeError, function, first, KEY, IV)
    fails(TypeError, seal, {1, 2}, KEY, IV)
    loop = []
    loop.append(loop)
    fails(ValueError, seal, loop, KEY, IV)
    fails(UnicodeEncodeError, seal, "\ud800", KEY, IV)
    fails(ValueError, open_, token[:-1], KEY, IV)
    with rebound("json", delete=True):
        fails(NameError, seal, 0, KEY, IV)
        ok(open_, token, KEY, IV)


def main():
    # A couple of passes, so paths that keep caches (module-name lookups) run warm too.
    for _ in range(2):
        duration()
        digest()
        tokens()
    print("memcheck script: %d calls as expected" % CALLS)


if __name__ == "__main__":
    main()
