"""Helpers shared by the in-process tests of the four functions."""
import contextlib

import velloran

_MISSING = object()


def module_entries(excinfo):
    """Names of the traceback entries the module added to a failure."""
    names = []
    tb = excinfo.value.__traceback__
    while tb is not None:
        frame = tb.tb_frame
        if frame.f_code.co_name.startswith("velloran."):
            assert frame.f_globals is vars(velloran)
            names.append(frame.f_code.co_name)
        tb = tb.tb_next
    return names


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
