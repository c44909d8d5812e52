"""Module-level names as the callables read them: every change of a binding, and a
return to the binding the import made, is seen by the next call."""
import builtins

import pytest

import velloran

from module_helpers import IV, KEY

TOKEN_DATA = {"user": 7}
MINUTES_ONLY = (("minutes", 60),)

# A call that reads the name, for each name the callables read.
CALLS = {
    "intervals": lambda: velloran.display_time(3661),
    "json": lambda: velloran.gen_auth_token(TOKEN_DATA, KEY, IV),
    "Cipher": lambda: velloran.gen_auth_token(TOKEN_DATA, KEY, IV),
    "algorithms": lambda: velloran.gen_auth_token(TOKEN_DATA, KEY, IV),
    "modes": lambda: velloran.gen_auth_token(TOKEN_DATA, KEY, IV),
    "_backend": lambda: velloran.gen_auth_token(TOKEN_DATA, KEY, IV),
    "hashes": lambda: velloran.get_password_hash("x"),
}


class Recording:
    """Stands for `target` and notes every use of it."""

    def __init__(self, target, uses):
        self._target = target
        self._uses = uses

    def __getattr__(self, name):
        self._uses.append(name)
        return getattr(self._target, name)

    def __call__(self, *args, **kwargs):
        self._uses.append("call")
        return self._target(*args, **kwargs)

    def __iter__(self):
        self._uses.append("iter")
        return iter(self._target)


@pytest.fixture
def namespace():
    """The module's namespace, put back as it was afterwards."""
    ns = vars(velloran)
    saved = dict(ns)
    yield ns
    ns.clear()
    ns.update(saved)


@pytest.mark.parametrize("name", sorted(CALLS))
def test_each_binding_of_a_name_is_the_one_read(name, namespace):
    call = CALLS[name]
    original = namespace[name]
    expected = call()
    # The crypto package ignores the backend it is given, so only its absence shows.
    observable = name != "_backend"
    uses = []
    for _ in range(3):
        assert call() == expected

    # Twice each: the first call after a change searches, the second may not.
    namespace[name] = Recording(original, uses)
    for _ in range(2):
        del uses[:]
        assert call() == expected
        assert bool(uses) == observable

    del uses[:]
    namespace[name] = original
    assert [call(), call()] == [expected, expected]
    assert uses == [], "a stand-in no longer bound was read"

    del namespace[name]
    with pytest.raises(NameError) as excinfo:
        call()
    assert str(excinfo.value) == "name '%s' is not defined" % name

    setattr(builtins, name, Recording(original, uses))
    try:
        assert call() == expected
        assert bool(uses) == observable
        del uses[:]
        namespace[name] = original
        assert call() == expected
        assert uses == [], "the builtins module was read while the namespace binds the name"
    finally:
        delattr(builtins, name)


class TextKey(str):
    pass


@pytest.mark.parametrize(
    "change, expected",
    [
        (lambda ns: ns.__setitem__(TextKey("intervals"), MINUTES_ONLY), "61 minutes"),
        (lambda ns: ns.__setitem__("".join(["inter", "vals"]), MINUTES_ONLY), "61 minutes"),
        (lambda ns: ns.__delitem__("".join(["inter", "vals"])), NameError),
        (lambda ns: ns.clear(), NameError),
    ],
    ids=["str-subclass-key", "equal-text-key", "deleted-by-equal-text", "cleared"],
)
def test_changes_by_other_keys_and_to_the_whole_namespace(change, expected, namespace):
    display_time = velloran.display_time  # a cleared namespace holds it no more
    saved = dict(namespace)
    for _ in range(3):
        assert display_time(3661) == "1 hour, 1 minute"
    change(namespace)
    if expected is NameError:
        with pytest.raises(NameError):
            display_time(3661)
    else:
        assert [display_time(3661), display_time(3661)] == [expected, expected]
    # Everything back, copied into the emptied namespace at once.
    namespace.clear()
    namespace.update(saved)
    assert display_time(3661) == "1 hour, 1 minute"


def test_a_call_from_another_watcher_before_a_change_answers_by_the_old_binding(namespace):
    """Watchers are told before a change: a call made from another one must not take the
    binding still in place for the one announced."""
    _testcapi = pytest.importorskip("_testcapi")
    if not hasattr(_testcapi, "add_dict_watcher"):
        pytest.skip("no dictionary watchers before 3.12")
    seen = []

    class Table(tuple):
        def __str__(self):
            seen.append(velloran.display_time(7322))
            return "Table"

    watcher = _testcapi.add_dict_watcher(0)  # watcher kind 0 prints each event's value
    try:
        _testcapi.watch_dict(watcher, namespace)
        velloran.display_time(1)
        velloran.intervals = Table((("hours", 3600),))
        _testcapi.unwatch_dict(watcher, namespace)
    finally:
        _testcapi.clear_dict_watcher(watcher)
    assert seen == ["2 hours, 2 minutes"]
    assert velloran.display_time(7322) == "2 hours"
