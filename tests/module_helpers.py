"""What the in-process tests of the four functions share: keys, the pure-Python
rendering, a C-level call, outcomes, and the frames and traceback entries of a failure."""
import contextlib
import ctypes
import gc
import importlib.util
import os
import sys

import velloran

# One set of keys and IVs for every file. KEY16 is as long as an IV, so the two may
# trade places in a call and still be accepted; no key equals an IV, so a wrong
# binding shows in the result.
KEY = bytes(range(32))  # AES-256
KEY16 = KEY[:16]  # AES-128
IV = bytes(range(100, 116))
OTHER_IV = bytes(range(200, 216))


def _load_reference():
    """bench/reference.py, loaded by its path: it is no package."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "bench",
                        "reference.py")
    location = importlib.util.spec_from_file_location("velloran_reference", path)
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


# The pure-Python rendering of the four functions, the yardstick the module is held to.
reference = _load_reference()


_PyObject_Call = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object,
                                   ctypes.py_object)(("PyObject_Call", ctypes.pythonapi))


def call_with_keywords(func, args, kwargs):
    """func(*args, **kwargs) through PyObject_Call: the dictionary arrives as it is.

    Only a C-level call can hand the module an empty keyword dictionary, or one with
    keys that are not str; Python's own call syntax refuses those before any call.
    """
    return _PyObject_Call(func, tuple(args), kwargs)


def growth_in_rounds(step, rounds=3):
    """What each of `rounds` runs of step() added to the allocated blocks and to the total
    reference count (0 where the interpreter keeps none): a leak grows every round.

    Each round lies between two snapshots taken alike, so what a collection leaves
    pending is in both: a free-threaded build frees some memory only at a later
    collection, which a collection right before a round would count against it.
    """
    def snapshot():
        gc.collect()
        return sys.getallocatedblocks(), getattr(sys, "gettotalrefcount", lambda: 0)()

    grown = []
    before = snapshot()
    for _ in range(rounds):
        step()
        after = snapshot()
        grown.append((after[0] - before[0], after[1] - before[1]))
        before = after
    return grown


def outcome(func, *args, **kwargs):
    """What a call did, comparable across implementations: ("returned", value) or
    ("raised", type, text)."""
    try:
        return "returned", func(*args, **kwargs)
    except Exception as exc:  # noqa: BLE001 - the exception is the outcome compared
        return "raised", type(exc), str(exc)


class Index:
    """An integer by the index protocol only."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return "Index({!r})".format(self.value)


def traceback_frames(exc):
    """The frames of exc's traceback, outermost first."""
    frames = []
    tb = exc.__traceback__
    while tb is not None:
        frames.append(tb.tb_frame)
        tb = tb.tb_next
    return frames


def module_entries(excinfo):
    """Names of the traceback entries the module added to a failure."""
    names = []
    for frame in traceback_frames(excinfo.value):
        if frame.f_code.co_name.startswith("velloran."):
            assert frame.f_globals is vars(velloran)
            names.append(frame.f_code.co_name)
    return names


def is_module_frame(frame):
    return frame.f_globals is vars(velloran) or "velloran" in frame.f_code.co_name


_TESTS = os.path.dirname(os.path.abspath(__file__))


def _is_test_code(frame):
    """A frame of the suite's own files (the tests and these helpers)."""
    return os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == _TESTS


def module_entry(exc):
    """The single traceback entry of the module in `exc`, and the frames after it.

    Only the tests' own frames (the calling test's and these helpers') may stand
    before the entry.
    """
    frames = traceback_frames(exc)
    names = [f.f_code.co_name for f in frames]
    ours = [i for i, f in enumerate(frames) if is_module_frame(f)]
    assert len(ours) == 1, names
    index = ours[0]
    assert all(_is_test_code(f) for f in frames[:index]), names
    return frames[index], frames[index + 1:]


def assert_entry_of(exc, name, body_entered):
    """Checks that `exc` carries the module's one entry for `name`, with no frame after
    it unless the body ran; returns the frames after the entry."""
    entry, after = module_entry(exc)
    assert entry.f_code.co_name == "velloran." + name
    assert entry.f_globals is vars(velloran)
    if not body_entered:
        assert after == [], [f.f_code.co_name for f in after]
    return after


_MISSING = object()


@contextlib.contextmanager
def module_globals_restored(*names):
    """Puts the named module attributes back as they were (or absent) afterwards."""
    saved = {name: vars(velloran).get(name, _MISSING) for name in names}
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is _MISSING:
                vars(velloran).pop(name, None)
            else:
                setattr(velloran, name, value)


@contextlib.contextmanager
def switching_often():
    """Makes a GIL interpreter switch threads often, inside calls too (the threaded
    tests); the switch interval is put back afterwards."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        yield
    finally:
        sys.setswitchinterval(interval)
