"""Every success and failure path of the four functions releases what it made."""

import pytest

import velloran

from module_helpers import IV, KEY, call_with_keywords, growth_in_rounds

TOKEN = velloran.gen_auth_token({"user": "\u00e9lise"}, KEY, IV)
UNITS = velloran.intervals

DELETE = object()
WARM_UP = 200
CALLS = 2000
SLACK = 100  # a leak of one object per call shows as about CALLS


def display_with_fresh_generator():
    velloran.intervals = (row for row in UNITS)
    return velloran.display_time(694861, None)


def self_containing():
    loop = []
    loop.append(loop)
    return loop


CASES = [
    # display_time
    pytest.param({}, lambda: velloran.display_time(694861, None), None, id="display-full"),
    pytest.param({}, lambda: velloran.display_time(90.5), None, id="display-float"),
    pytest.param({}, lambda: velloran.display_time(10 ** 20, -1), None, id="display-bigint"),
    pytest.param({}, lambda: velloran.display_time(seconds=61, granularity=1), None, id="display-keywords"),
    pytest.param({"intervals": ()}, display_with_fresh_generator, None, id="display-generator"),
    pytest.param({}, lambda: velloran.display_time(), TypeError, id="display-no-args"),
    pytest.param({}, lambda: velloran.display_time(1, 2, 3), TypeError, id="display-three-args"),
    pytest.param({}, lambda: velloran.display_time(1, seconds=1), TypeError, id="display-repeated-kw"),
    pytest.param({}, lambda: velloran.display_time(1, unit=1), TypeError, id="display-unexpected-kw"),
    pytest.param({}, lambda: call_with_keywords(velloran.display_time, (1,), {1: 2}), TypeError,
                 id="display-non-str-kw"),
    pytest.param({}, lambda: velloran.display_time("x"), TypeError, id="display-str-seconds"),
    pytest.param({}, lambda: velloran.display_time(3661, 2.0), TypeError, id="display-float-granularity"),
    pytest.param({}, lambda: velloran.display_time(3661, 2 ** 64), OverflowError, id="display-overflow"),
    pytest.param({"intervals": DELETE}, lambda: velloran.display_time(3661), NameError, id="display-no-table"),
    pytest.param({"intervals": 5}, lambda: velloran.display_time(3661), TypeError, id="display-not-iterable"),
    pytest.param({"intervals": [("hours", 3600, 1)]}, lambda: velloran.display_time(3661), ValueError, id="display-row-too-long"),
    pytest.param({"intervals": [("hours",)]}, lambda: velloran.display_time(3661), ValueError, id="display-row-one"),
    pytest.param({"intervals": [()]}, lambda: velloran.display_time(3661), ValueError, id="display-row-empty"),
    pytest.param({"intervals": [("hours", 3600), ("never", 0)]},
                 lambda: velloran.display_time(3661), ZeroDivisionError, id="display-zero-count"),
    pytest.param({"intervals": [(42, 60)]}, lambda: velloran.display_time(60), AttributeError, id="display-name-without-rstrip"),
    # get_password_hash
    pytest.param({}, lambda: velloran.get_password_hash("p\u00e4ssw\u00f6rd"), None, id="hash"),
    pytest.param({}, lambda: velloran.get_password_hash(b"hunter2"), TypeError, id="hash-bytes"),
    pytest.param({}, lambda: velloran.get_password_hash("\ud800"), UnicodeEncodeError, id="hash-surrogate"),
    pytest.param({}, lambda: velloran.get_password_hash(password="x"), TypeError, id="hash-keyword"),
    pytest.param({"hashes": DELETE}, lambda: velloran.get_password_hash("x"), NameError, id="hash-no-hashes"),
    pytest.param({"_backend": DELETE}, lambda: velloran.get_password_hash("x"), NameError, id="hash-no-backend"),
    # gen_auth_token / decrypt_auth_token
    pytest.param({}, lambda: velloran.gen_auth_token({"user": "\u00e9lise"}, KEY, IV), None, id="seal"),
    pytest.param({}, lambda: velloran.gen_auth_token(token_data=[1], key=KEY[:16], iv=IV), None, id="seal-keywords"),
    pytest.param({}, lambda: velloran.decrypt_auth_token(TOKEN, KEY, IV), None, id="open"),
    pytest.param({}, lambda: velloran.gen_auth_token({}, b"short", IV), ValueError, id="seal-bad-key"),
    pytest.param({}, lambda: velloran.gen_auth_token({}, KEY, b"short"), ValueError, id="seal-bad-iv"),
    pytest.param({}, lambda: velloran.gen_auth_token({}, "k" * 16, IV), TypeError, id="seal-str-key"),
    pytest.param({}, lambda: velloran.gen_auth_token({1, 2}, KEY, IV), TypeError, id="seal-set"),
    pytest.param({}, lambda: velloran.gen_auth_token(self_containing(), KEY, IV), ValueError, id="seal-circular"),
    pytest.param({}, lambda: velloran.gen_auth_token("\ud800", KEY, IV), UnicodeEncodeError, id="seal-surrogate"),
    pytest.param({"json": DELETE}, lambda: velloran.gen_auth_token({}, KEY, IV), NameError, id="seal-no-json"),
    pytest.param({"Cipher": DELETE}, lambda: velloran.decrypt_auth_token(TOKEN, KEY, IV), NameError, id="open-no-cipher"),
    pytest.param({}, lambda: velloran.decrypt_auth_token(TOKEN[:47], KEY, IV), ValueError, id="open-odd-length"),
    pytest.param({}, lambda: velloran.decrypt_auth_token(TOKEN, b"short", IV), ValueError, id="open-bad-key"),
    pytest.param({}, lambda: velloran.gen_auth_token({}, KEY), TypeError, id="seal-two-args"),
    pytest.param({}, lambda: velloran.decrypt_auth_token(data=TOKEN, iv=IV), TypeError, id="open-unbound"),
    pytest.param({}, lambda: velloran.gen_auth_token({}, KEY, IV, key=KEY), TypeError, id="seal-repeated-kw"),
    pytest.param({}, lambda: velloran.decrypt_auth_token(TOKEN, KEY, IV, bogus=1), TypeError, id="open-unexpected-kw"),
]


def run(func, expected, times):
    for _ in range(times):
        try:
            func()
        except Exception as exc:  # checked against the expected outcome, else raised again
            if type(exc) is not expected:
                raise
        else:
            assert expected is None, "no %s raised" % expected.__name__


@pytest.mark.parametrize("rebind, func, expected", CASES)
def test_repeated_calls_do_not_grow_memory(monkeypatch, rebind, func, expected):
    for name, value in rebind.items():
        if value is DELETE:
            monkeypatch.delattr(velloran, name)
        else:
            monkeypatch.setattr(velloran, name, value)
    run(func, expected, WARM_UP)
    # caches may settle during a round; a leak grows every round
    rounds = growth_in_rounds(lambda: run(func, expected, CALLS))
    assert min(blocks for blocks, _ in rounds) < SLACK, rounds
    assert min(refs for _, refs in rounds) < SLACK, rounds
