"""Random mixes of positional and keyword arguments against a model of the binding.

The model below states the binding rules of the three keyword-capable
functions; a call either binds (and then gives what the pure-Python rendering
gives for the bound arguments) or fails with the TypeError text the model
predicts.  Keyword dictionaries with non-str keys reach the module through
PyObject_Call, as Python's own call syntax refuses them before any call.
"""
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velloran

from module_helpers import IV, KEY, KEY16, call_with_keywords, outcome, reference

# name: (parameters in order, number of required ones)
SIGNATURES = {
    "display_time": (("seconds", "granularity"), 1),
    "gen_auth_token": (("token_data", "key", "iv"), 3),
    "decrypt_auth_token": (("data", "key", "iv"), 3),
}


class Key(str):
    """A str subclass as keyword: accepted, matched by content."""


def bind(name, args, kwargs):
    """The arguments `name` binds, or the TypeError it raises, as the module does."""
    params, required = SIGNATURES[name]
    total, given_ = len(params), len(args)

    def arity(count):
        if required == total:
            word, expected = "exactly", required
        elif count < required:
            word, expected = "at least", required
        else:
            word, expected = "at most", total
        return TypeError("%s() takes %s %d positional argument%s (%d given)"
                         % (name, word, expected, "" if expected == 1 else "s", count))

    if given_ > total or (not kwargs and given_ < required):
        raise arity(given_)
    bound = dict(zip(params, args))
    consumed = 0
    for position in range(given_, required):
        if params[position] not in kwargs:
            raise arity(position)  # the first unbound parameter; nothing else is looked at
        bound[params[position]] = kwargs[params[position]]
        consumed += 1
    optional = params[required:]
    for param in optional:
        if param not in bound and len(kwargs) > consumed and param in kwargs:
            bound[param] = kwargs[param]
            consumed += 1
    if len(kwargs) > consumed:
        for key, value in kwargs.items():
            if not isinstance(key, str):
                raise TypeError("%s() keywords must be strings" % name)
            if key in params[given_:]:
                bound[key] = value
            elif key in params:
                raise TypeError("%s() got multiple values for keyword argument '%s'" % (name, key))
            else:
                raise TypeError("%s() got an unexpected keyword argument '%s'" % (name, key))
    return bound


def expected_outcome(name, args, kwargs):
    try:
        bound = bind(name, args, kwargs)
    except TypeError as exc:
        return "raised", TypeError, str(exc)
    return outcome(getattr(reference, name), **bound)


TOKEN = reference.gen_auth_token({"a": 1}, KEY, IV)

# Argument values chosen so that a wrong binding shows in the result.
VALUES = {
    "display_time": [3661, 694861, 61, None, 1, -1, 0, 2.5],
    "gen_auth_token": [{"a": 1}, [1, 2], KEY16, KEY, IV, None],
    "decrypt_auth_token": [TOKEN, TOKEN[:32], KEY16, KEY, IV, b"short"],
}
EXTRA_NAMES = ["unit", "bogus", "", "keys", "seconds ", "ivs", "ké"]
NON_STR_KEYS = [1, 0, b"key", None, ("iv",), 2.5]


@st.composite
def calls(draw, name):
    params = SIGNATURES[name][0]
    values = st.sampled_from(VALUES[name])
    args = draw(st.lists(values, max_size=5))
    str_keys = st.sampled_from(list(params) + EXTRA_NAMES)
    keys = st.one_of(str_keys, str_keys.map(Key), st.sampled_from(NON_STR_KEYS))
    kwargs = draw(st.dictionaries(keys, values, max_size=4))
    through_c_api = draw(st.booleans()) or not all(type(key) is str for key in kwargs)
    return args, kwargs, through_c_api


def call_module(name, args, kwargs, through_c_api):
    func = getattr(velloran, name)
    if through_c_api:
        return outcome(call_with_keywords, func, args, kwargs)
    return outcome(func, *args, **kwargs)


@pytest.mark.parametrize("name", sorted(SIGNATURES))
@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_random_calls_follow_the_binding_rules(name, data):
    args, kwargs, through_c_api = data.draw(calls(name))
    expected = expected_outcome(name, args, kwargs)
    assert call_module(name, args, kwargs, through_c_api) == expected


# Cases where the rules give an answer that a Python function would not: the
# model must agree with the module here, or the random test proves little.
@pytest.mark.parametrize("name, args, kwargs, text", [
    ("display_time", (), {"granularity": 1},
     "display_time() takes at least 1 positional argument (0 given)"),
    ("display_time", (1, 2, 3), {"seconds": 1},
     "display_time() takes at most 2 positional arguments (3 given)"),
    ("display_time", (1,), {1: 2}, "display_time() keywords must be strings"),
    ("display_time", (1,), {"granularity": 1, 1: 2}, "display_time() keywords must be strings"),
    ("decrypt_auth_token", (), {"data": TOKEN, "iv": IV, "bogus": 1},
     "decrypt_auth_token() takes exactly 3 positional arguments (1 given)"),
    ("gen_auth_token", (), {"key": KEY16, "iv": IV},
     "gen_auth_token() takes exactly 3 positional arguments (0 given)"),
    ("gen_auth_token", (1, KEY16, IV), {"key": KEY16},
     "gen_auth_token() got multiple values for keyword argument 'key'"),
    ("gen_auth_token", (1, KEY16, IV), {"bogus": 1, "key": KEY16},
     "gen_auth_token() got an unexpected keyword argument 'bogus'"),
    ("gen_auth_token", (1, KEY16, IV), {Key("key"): KEY16},
     "gen_auth_token() got multiple values for keyword argument 'key'"),
])
def test_model_on_known_cases(name, args, kwargs, text):
    expected = ("raised", TypeError, text)
    assert expected_outcome(name, args, kwargs) == expected
    assert call_module(name, args, kwargs, True) == expected


def test_keyword_dictionary_binds_like_positions():
    kwargs = {Key("iv"): IV, "key": KEY, "token_data": {"a": 1}}
    assert call_module("gen_auth_token", (), kwargs, True) == ("returned", TOKEN)
    assert call_module("display_time", (), {"granularity": None, "seconds": 3661}, True) == (
        "returned", "1 hour, 1 minute, 1 second")
