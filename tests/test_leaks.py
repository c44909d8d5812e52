"""Every success and failure path of the four functions releases what it made."""
import gc
import sys
import warnings

import pytest

with warnings.catch_warnings():
    # Import-time notices (another interpreter version than the module was built
    # for; the crypto package on old interpreters) are not what these tests check.
    warnings.simplefilter("ignore")
    import velloran

KEY = bytes(range(32))
IV = bytes(range(16))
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
    pytest.param({}, lambda: velloran.display_time(694861, None), id="display-full"),
    pytest.param({}, lambda: velloran.display_time(90.5), id="display-float"),
    pytest.param({}, lambda: velloran.display_time(10 ** 20, -1), id="display-bigint"),
    pytest.param({}, lambda: velloran.display_time(seconds=61, granularity=1), id="display-keywords"),
    pytest.param({"intervals": ()}, display_with_fresh_generator, id="display-generator"),
    pytest.param({}, lambda: velloran.display_time(), id="display-no-args"),
    pytest.param({}, lambda: velloran.display_time(1, 2, 3), id="display-three-args"),
    pytest.param({}, lambda: velloran.display_time(1, seconds=1), id="display-repeated-kw"),
    pytest.param({}, lambda: velloran.display_time(1, unit=1), id="display-unexpected-kw"),
    pytest.param({}, lambda: velloran.display_time(1, **{1: 2}), id="display-non-str-kw"),
    pytest.param({}, lambda: velloran.display_time("x"), id="display-str-seconds"),
    pytest.param({}, lambda: velloran.display_time(3661, 2.0), id="display-float-granularity"),
    pytest.param({}, lambda: velloran.display_time(3661, 2 ** 64), id="display-overflow"),
    pytest.param({"intervals": DELETE}, lambda: velloran.display_time(3661), id="display-no-table"),
    pytest.param({"intervals": 5}, lambda: velloran.display_time(3661), id="display-not-iterable"),
    pytest.param({"intervals": [("hours", 3600, 1)]}, lambda: velloran.display_time(3661),
                 id="display-row-too-long"),
    pytest.param({"intervals": [("hours",)]}, lambda: velloran.display_time(3661),
                 id="display-row-one"),
    pytest.param({"intervals": [()]}, lambda: velloran.display_time(3661), id="display-row-empty"),
    pytest.param({"intervals": [("hours", 3600), ("never", 0)]},
                 lambda: velloran.display_time(3661), id="display-zero-count"),
    pytest.param({"intervals": [(42, 60)]}, lambda: velloran.display_time(60),
                 id="display-name-without-rstrip"),
    # get_password_hash
    pytest.param({}, lambda: velloran.get_password_hash("p\u00e4ssw\u00f6rd"), id="hash"),
    pytest.param({}, lambda: velloran.get_password_hash(b"hunter2"), id="hash-bytes"),
    pytest.param({}, lambda: velloran.get_password_hash("\ud800"), id="hash-surrogate"),
    pytest.param({}, lambda: velloran.get_password_hash(password="x"), id="hash-keyword"),
    pytest.param({"hashes": DELETE}, lambda: velloran.get_password_hash("x"), id="hash-no-hashes"),
    pytest.param({"_backend": DELETE}, lambda: velloran.get_password_hash("x"),
                 id="hash-no-backend"),
    # gen_auth_token / decrypt_auth_token
    pytest.param({}, lambda: velloran.gen_auth_token({"user": "\u00e9lise"}, KEY, IV), id="seal"),
    pytest.param({}, lambda: velloran.gen_auth_token(token_data=[1], key=KEY[:16], iv=IV),
                 id="seal-keywords"),
    pytest.param({}, lambda: velloran.decrypt_auth_token(TOKEN, KEY, IV), id="open"),
    pytest.param({}, lambda: velloran.gen_auth_token({}, b"short", IV), id="seal-bad-key"),
    pytest.param({}, lambda: velloran.gen_auth_token({}, KEY, b"short"), id="seal-bad-iv"),
    pytest.param({}, lambda: velloran.gen_auth_token({}, "k" * 16, IV), id="seal-str-key"),
    pytest.param({}, lambda: velloran.gen_auth_token({1, 2}, KEY, IV), id="seal-set"),
    pytest.param({}, lambda: velloran.gen_auth_token(self_containing(), KEY, IV),
                 id="seal-circular"),
    pytest.param({}, lambda: velloran.gen_auth_token("\ud800", KEY, IV), id="seal-surrogate"),
    pytest.param({"json": DELETE}, lambda: velloran.gen_auth_token({}, KEY, IV), id="seal-no-json"),
    pytest.param({"Cipher": DELETE}, lambda: velloran.decrypt_auth_token(TOKEN, KEY, IV),
                 id="open-no-cipher"),
    pytest.param({}, lambda: velloran.decrypt_auth_token(TOKEN[:47], KEY, IV), id="open-odd-length"),
    pytest.param({}, lambda: velloran.decrypt_auth_token(TOKEN, b"short", IV), id="open-bad-key"),
    pytest.param({}, lambda: velloran.gen_auth_token({}, KEY), id="seal-two-args"),
    pytest.param({}, lambda: velloran.decrypt_auth_token(data=TOKEN, iv=IV), id="open-unbound"),
    pytest.param({}, lambda: velloran.gen_auth_token({}, KEY, IV, key=KEY), id="seal-repeated-kw"),
    pytest.param({}, lambda: velloran.decrypt_auth_token(TOKEN, KEY, IV, bogus=1),
                 id="open-unexpected-kw"),
]


def run(func, times):
    for _ in range(times):
        try:
            func()
        except Exception:
            pass


def total_refs():
    return sys.gettotalrefcount() if hasattr(sys, "gettotalrefcount") else 0


def growth(func):
    gc.collect()
    blocks, refs = sys.getallocatedblocks(), total_refs()
    run(func, CALLS)
    gc.collect()
    return sys.getallocatedblocks() - blocks, total_refs() - refs


@pytest.mark.parametrize("rebind, func", CASES)
def test_repeated_calls_do_not_grow_memory(monkeypatch, rebind, func):
    for name, value in rebind.items():
        if value is DELETE:
            monkeypatch.delattr(velloran, name)
        else:
            monkeypatch.setattr(velloran, name, value)
    run(func, WARM_UP)
    # caches may settle during a round; a leak grows every round
    rounds = [growth(func) for _ in range(3)]
    assert min(blocks for blocks, _ in rounds) < SLACK, rounds
    assert min(refs for _, refs in rounds) < SLACK, rounds
