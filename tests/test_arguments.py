"""The calling contract shared by the four functions: binding, refusals, traceback entries."""
import ctypes
import sys

import pytest

import velloran

from module_helpers import IV, KEY16, assert_entry_of, call_with_keywords, is_module_frame, \
    traceback_frames

TAKES = "{}() takes {} {} positional argument{} ({} given)"


def takes(name, kind, expected, given):
    return TAKES.format(name, kind, expected, "" if expected == 1 else "s", given)


ARGUMENT_ERRORS = [
    # display_time(seconds, granularity=2)
    ("display_time", (), {}, takes("display_time", "at least", 1, 0)),
    ("display_time", (), {"granularity": 1}, takes("display_time", "at least", 1, 0)),
    ("display_time", (), {"unit": "s"}, takes("display_time", "at least", 1, 0)),
    ("display_time", (1, 2, 3), {}, takes("display_time", "at most", 2, 3)),
    ("display_time", (1, 2, 3), {"granularity": 1}, takes("display_time", "at most", 2, 3)),
    ("display_time", (1, 2, 3), {"unit": "s"}, takes("display_time", "at most", 2, 3)),
    ("display_time", (1,), {"seconds": 1},
     "display_time() got multiple values for keyword argument 'seconds'"),
    ("display_time", (1, 2), {"granularity": 1},
     "display_time() got multiple values for keyword argument 'granularity'"),
    ("display_time", (1,), {"unit": "s"}, "display_time() got an unexpected keyword argument 'unit'"),
    ("display_time", (), {"seconds": 1, "unit": "s"},
     "display_time() got an unexpected keyword argument 'unit'"),
    ("display_time", (1,), {"granularity": 1, "unit": "s"},
     "display_time() got an unexpected keyword argument 'unit'"),
    # gen_auth_token / decrypt_auth_token: three required parameters
    ("gen_auth_token", ({}, KEY16), {}, takes("gen_auth_token", "exactly", 3, 2)),
    ("gen_auth_token", ({}, KEY16, IV, 1), {}, takes("gen_auth_token", "exactly", 3, 4)),
    ("gen_auth_token", ({}, KEY16, IV, 1), {"bogus": 1}, takes("gen_auth_token", "exactly", 3, 4)),
    ("gen_auth_token", (), {"token_data": {}, "key": KEY16}, takes("gen_auth_token", "exactly", 3, 2)),
    ("gen_auth_token", (), {"key": KEY16, "iv": IV}, takes("gen_auth_token", "exactly", 3, 0)),
    ("gen_auth_token", ({},), {"iv": IV, "bogus": 1}, takes("gen_auth_token", "exactly", 3, 1)),
    ("gen_auth_token", ({}, KEY16, IV), {"key": KEY16},
     "gen_auth_token() got multiple values for keyword argument 'key'"),
    ("gen_auth_token", ({}, KEY16), {"iv": IV, "bogus": 1},
     "gen_auth_token() got an unexpected keyword argument 'bogus'"),
    ("decrypt_auth_token", (), {}, takes("decrypt_auth_token", "exactly", 3, 0)),
    ("decrypt_auth_token", (), {"data": b"", "iv": IV}, takes("decrypt_auth_token", "exactly", 3, 1)),
    ("decrypt_auth_token", (), {"data": b"", "iv": IV, "bogus": 1},
     takes("decrypt_auth_token", "exactly", 3, 1)),
    ("decrypt_auth_token", (b"",), {"data": b"", "key": KEY16, "iv": IV},
     "decrypt_auth_token() got multiple values for keyword argument 'data'"),
]


def call_from_python(func, args, kwargs):
    """A plain call; without keywords the function gets no keyword dictionary at all."""
    return func(*args, **kwargs) if kwargs else func(*args)


@pytest.mark.parametrize("caller", [call_from_python, call_with_keywords], ids=["python", "c-dict"])
@pytest.mark.parametrize("name, args, kwargs, message", ARGUMENT_ERRORS)
def test_argument_errors(name, args, kwargs, message, caller):
    with pytest.raises(TypeError) as info:
        caller(getattr(velloran, name), args, dict(kwargs))
    assert str(info.value) == message
    assert_entry_of(info.value, name, body_entered=False)


@pytest.mark.parametrize(
    "name, args, kwargs, message",
    [
        ("display_time", (61,), {1: 2}, "display_time() keywords must be strings"),
        ("display_time", (), {"seconds": 61, 1: 2}, "display_time() keywords must be strings"),
        # The first failing entry, in the dictionary's order, decides.
        ("display_time", (61,), {1: 2, "unit": "s"}, "display_time() keywords must be strings"),
        ("display_time", (61,), {"unit": "s", 1: 2},
         "display_time() got an unexpected keyword argument 'unit'"),
        ("decrypt_auth_token", (b"", KEY16, IV), {b"iv": IV}, "decrypt_auth_token() keywords must be strings"),
    ],
)
def test_keys_that_are_not_text(name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        call_with_keywords(getattr(velloran, name), args, kwargs)
    assert str(info.value) == message
    assert_entry_of(info.value, name, body_entered=False)


class TextKey(str):
    pass


class OddHashKey(str):
    """Equal to its text but hashed differently, so a dictionary lookup by name misses it."""

    def __hash__(self):
        return hash(str(self)) ^ 0x5A5A


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((61,), {}, "1 minute, 1 second"),
        ((61, 1), {}, "1 minute"),
        ((61,), {"granularity": 1}, "1 minute"),
        ((), {"seconds": 61}, "1 minute, 1 second"),
        ((), {"seconds": 61, "granularity": 1}, "1 minute"),
        ((), {"granularity": 1, "seconds": 61}, "1 minute"),
        ((), {"seconds": 3661, "granularity": None}, "1 hour, 1 minute, 1 second"),
        ((), {TextKey("seconds"): 61, TextKey("granularity"): 1}, "1 minute"),
        ((), {"".join(["sec", "onds"]): 61}, "1 minute, 1 second"),
        # The parameter names themselves beside a key only equal to one.
        ((), {"seconds": 61, "".join(["granu", "larity"]): 1}, "1 minute"),
        ((), {"granularity": 1, TextKey("seconds"): 61}, "1 minute"),
        ((61,), {OddHashKey("granularity"): 1}, "1 minute"),
    ],
)
def test_display_time_binding(args, kwargs, expected):
    assert call_from_python(velloran.display_time, args, kwargs) == expected
    assert call_with_keywords(velloran.display_time, args, dict(kwargs)) == expected


class NeverEqualKey(str):
    """Hashed as its text but equal to nothing, so a lookup by name never finds it."""

    __hash__ = str.__hash__

    def __eq__(self, other):
        return False


class EqualByNameKey:
    """Not a str, yet found by a lookup of its name: hash and equality are the name's."""

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        return other == self.name


# Keys with a hash and equality of their own bind as a dictionary lookup finds them,
# whichever calling form the interpreter hands the module.
@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: velloran.display_time(**{NeverEqualKey("seconds"): 61}),
         ("raised", TypeError, takes("display_time", "at least", 1, 0))),
        (lambda: velloran.gen_auth_token(1, KEY16, **{NeverEqualKey("iv"): IV}),
         ("raised", TypeError, takes("gen_auth_token", "exactly", 3, 2))),
        (lambda: call_with_keywords(velloran.display_time, (), {EqualByNameKey("seconds"): 61}),
         ("returned", "1 minute, 1 second")),
        (lambda: call_with_keywords(velloran.display_time, (3661,), {EqualByNameKey("granularity"): 1}),
         ("returned", "1 hour")),
    ],
    ids=["str-subclass-seconds", "str-subclass-iv", "object-seconds", "object-granularity"],
)
def test_keys_with_their_own_equality_bind_by_lookup(call, expected):
    try:
        result = ("returned", call())
    except TypeError as exc:
        result = ("raised", TypeError, str(exc))
        assert_entry_of(exc, exc.args[0].partition("(")[0], body_entered=False)
    assert result == expected


class ChangingKey(str):
    """Equal to its text and hashed alike; the first time a lookup compares it, it deletes
    and adds entries of `dictionary`, as a C-level caller's key may."""

    __hash__ = str.__hash__

    def __new__(cls, text, delete=(), add=()):
        key = super().__new__(cls, text)
        key.delete, key.add, key.dictionary = delete, add, None
        return key

    def __eq__(self, other):
        if self.dictionary is not None:
            dictionary, self.dictionary = self.dictionary, None
            for name in self.delete:
                del dictionary[name]
            dictionary.update(self.add)
        return str.__eq__(self, other)


# The binding counts the dictionary as it is after each lookup: whether `granularity` is
# looked up, and whether the entries are scanned for one that cannot bind.
@pytest.mark.skipif(getattr(ctypes, "pythonapi", None) is None,
                    reason="needs a C-level call with the caller's own dictionary")
@pytest.mark.skipif(sys.version_info < (3, 9),
                    reason="3.7 and 3.8 unpack the dictionary into a vector before the call: "
                           "the key changes the caller's dictionary, not what the module binds")
@pytest.mark.parametrize(
    "name, key, others, expected",
    [
        ("display_time", ChangingKey("seconds", add={"granularity": 1}), {},
         ("returned", "1 hour")),
        ("display_time", ChangingKey("seconds", add={"unit": 1}), {"granularity": 1},
         ("raised", TypeError, "display_time() got an unexpected keyword argument 'unit'")),
        # Three consumed, two entries left: nothing is scanned, so the added key goes unseen.
        ("gen_auth_token", ChangingKey("iv", delete=("token_data", "key"), add={"bogus": 1}),
         {"token_data": {}, "key": KEY16},
         ("returned", velloran.gen_auth_token({}, KEY16, IV))),
    ],
    ids=["adds-granularity", "adds-unexpected", "deletes-more-than-it-adds"],
)
def test_keys_that_change_the_dictionary_during_a_lookup(name, key, others, expected):
    value = 3661 if name == "display_time" else IV
    kwargs = dict(others)
    kwargs[key] = value
    key.dictionary = kwargs
    try:
        result = ("returned", call_with_keywords(getattr(velloran, name), (), kwargs))
    except TypeError as exc:
        result = ("raised", TypeError, str(exc))
        assert_entry_of(exc, name, body_entered=False)
    assert result == expected
    assert key.dictionary is None, "the key was never compared"


def test_token_parameters_bind_by_name():
    token_data = {"user": 7}
    sealed = velloran.gen_auth_token(token_data, KEY16, IV)
    assert velloran.gen_auth_token(iv=IV, token_data=token_data, key=KEY16) == sealed
    assert velloran.gen_auth_token(token_data, iv=IV, key=KEY16) == sealed
    assert velloran.gen_auth_token(token_data, IV, KEY16) != sealed

    plain = velloran.decrypt_auth_token(sealed, KEY16, IV)
    assert plain.rstrip(b" ") == b'{"user": 7}'
    assert velloran.decrypt_auth_token(iv=IV, key=KEY16, data=sealed) == plain
    assert velloran.decrypt_auth_token(sealed, KEY16, iv=IV) == plain


class FailingDivision:
    def __floordiv__(self, other):
        raise LookupError("no division")


@pytest.mark.parametrize(
    "name, args, error, callee_frames",
    [
        ("display_time", ("x",), TypeError, False),
        ("display_time", (FailingDivision(),), LookupError, True),
        ("get_password_hash", (None,), TypeError, False),
        ("gen_auth_token", (object(), KEY16, IV), TypeError, True),  # json cannot write it
        ("gen_auth_token", ({}, b"short", IV), ValueError, False),
        ("decrypt_auth_token", (b"12345", KEY16, IV), ValueError, False),
    ],
)
def test_body_failure_carries_one_entry_before_the_callees(name, args, error, callee_frames):
    with pytest.raises(error) as info:
        getattr(velloran, name)(*args)
    after = assert_entry_of(info.value, name, body_entered=True)
    if callee_frames:
        assert after, "the callee's frames are missing after the module's entry"


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {"password": "x"}), ((), {}), (("a", "b"), {})],
    ids=["keyword", "no-argument", "two-arguments"],
)
def test_single_argument_form_is_refused_by_the_interpreter(args, kwargs):
    # get_password_hash takes its one argument by position only; the interpreter
    # refuses any other form before the module runs, so no entry of the module shows.
    with pytest.raises(TypeError) as info:
        velloran.get_password_hash(*args, **kwargs)
    assert "get_password_hash()" in str(info.value)
    frames = traceback_frames(info.value)
    assert not [f.f_code.co_name for f in frames if is_module_frame(f)]
