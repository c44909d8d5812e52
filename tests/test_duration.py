"""display_time: breaking an amount of seconds down over the unit table."""
import builtins
import ctypes
import gc
import marshal
import sys
import warnings

import pytest

import velloran

from module_helpers import Index, module_entries, module_globals_restored, reference

DEFAULT = object()  # stands for "granularity not passed"

UNITS = (
    ("weeks", 604800),
    ("days", 86400),
    ("hours", 3600),
    ("minutes", 60),
    ("seconds", 1),
)


@pytest.fixture(autouse=True)
def restore_intervals():
    with module_globals_restored("intervals"):
        yield
    vars(builtins).pop("intervals", None)


def call(seconds, granularity=DEFAULT):
    if granularity is DEFAULT:
        return velloran.display_time(seconds)
    return velloran.display_time(seconds, granularity)


class HalvingInt(int):
    """Overrides floor division: the number's own rules must be used."""

    def __floordiv__(self, count):
        return int(self) // count // 2


class HalvingFloat(float):
    def __floordiv__(self, count):
        return float(self) // count // 2


def test_unit_table_at_import():
    assert velloran.intervals == UNITS
    assert type(velloran.intervals) is tuple
    assert all(type(row) is tuple for row in velloran.intervals)


@pytest.mark.parametrize(
    "seconds, granularity, expected",
    [
        (0, DEFAULT, ""),
        (1, DEFAULT, "1 second"),
        (59, DEFAULT, "59 seconds"),
        (60, DEFAULT, "1 minute"),
        (3600, DEFAULT, "1 hour"),
        (3601, DEFAULT, "1 hour, 1 second"),
        (3661, DEFAULT, "1 hour, 1 minute"),
        (3661, 3, "1 hour, 1 minute, 1 second"),
        (3661, 10, "1 hour, 1 minute, 1 second"),
        (3661, None, "1 hour, 1 minute, 1 second"),
        (3661, sys.maxsize, "1 hour, 1 minute, 1 second"),
        (3661, 0, ""),
        (3661, -3, ""),
        (3661, -sys.maxsize - 1, ""),
        (3661, -1, "1 hour, 1 minute"),
        (3661, True, "1 hour"),
        (3661, Index(1), "1 hour"),
        (604800, DEFAULT, "1 week"),
        (1209600, DEFAULT, "2 weeks"),
        (694861, None, "1 week, 1 day, 1 hour, 1 minute, 1 second"),
        (90.5, DEFAULT, "1.0 minute, 30.0 seconds"),
        (60.0, DEFAULT, "1.0 minute"),
        (0.5, DEFAULT, ""),
        (-1, DEFAULT, "-1 weeks, 6 days"),
        (-1, None, "-1 weeks, 6 days, 23 hours, 59 minutes, 59 seconds"),
        (10 ** 20, DEFAULT, "165343915343915 weeks, 2 days"),
        (float("nan"), DEFAULT, "nan weeks, nan days"),
        (float("inf"), DEFAULT, "nan weeks, nan days"),
        (float("-inf"), DEFAULT, "nan weeks, nan days"),
        (HalvingInt(3661), DEFAULT, "30 minutes, 1861 seconds"),
        (HalvingFloat(3661.0), DEFAULT, "30.0 minutes, 1861.0 seconds"),
    ],
)
def test_default_table(seconds, granularity, expected):
    result = call(seconds, granularity)
    assert type(result) is str
    assert result == expected


class Units:
    """A unit count whose comparison with 1 answers with a non-bool object."""

    def __init__(self, eq):
        self.eq = eq

    def __bool__(self):
        return True

    def __mul__(self, count):
        return 0

    def __eq__(self, other):
        return self.eq

    __hash__ = None

    def __format__(self, fmt):
        return "N"


class Amount:
    """Seconds whose floor division gives a chosen value."""

    def __init__(self, value):
        self.value = value

    def __floordiv__(self, count):
        return self.value

    def __isub__(self, product):
        return self


class RowError(Exception):
    pass


class EndOfRow(StopIteration):
    pass


class Row:
    """A row whose iterator yields `items`, then raises `error`."""

    def __init__(self, items, error):
        self.items = items
        self.error = error

    def __iter__(self):
        items = iter(self.items)
        error = self.error

        class It:
            def __next__(self):
                for item in items:
                    return item
                raise error

        return It()


@pytest.mark.parametrize(
    "table, seconds, expected",
    [
        ([("hours", 3600), ("minutes", 60)], 90061, "25 hours, 1 minute"),
        ([["hours", 3600], ["minutes", 60]], 90061, "25 hours, 1 minute"),
        ([Row(("hours", 3600), StopIteration())], 3600, "1 hour"),
        ((("minutes", 60), ("hours", 3600)), 3661, "61 minutes"),
        ([(42, 60)], 120, "2 42"),
        # every trailing "s" goes when the value equals 1, by whatever type
        ([("secondsss", 1)], 1, "1 second"),
        ([("secondsss", 1)], 1.0, "1.0 second"),
        ([("secondsss", 1)], Amount(True), "True second"),
        ([("secondsss", 1)], Amount(Units("yes")), "N second"),
        ([("secondsss", 1)], Amount(Units("")), "N secondsss"),
        ([("secondsss", 1)], -1, "-1 secondsss"),
        ([("secondsss", 1)], 2, "2 secondsss"),
        ([], 3661, ""),
    ],
)
def test_rebound_table(table, seconds, expected):
    velloran.intervals = table
    assert velloran.display_time(seconds, None) == expected


@pytest.mark.parametrize(
    "table, seconds, granularity, error, text",
    [
        (UNITS, "x", DEFAULT, TypeError, r"//"),
        (UNITS, None, DEFAULT, TypeError, r"//"),
        (UNITS, "x", 2.5, TypeError, r"//"),
        (UNITS, 3661, 2.0, TypeError, r"float"),
        (UNITS, 3661, "2", TypeError, r"str"),
        (UNITS, 3661, sys.maxsize + 1, OverflowError, None),
        (UNITS, 3661, -sys.maxsize - 2, OverflowError, None),
        ([("hours", 3600, 1)], 1, DEFAULT, ValueError, "too many values to unpack (expected 2)"),
        ([("hours",)], 1, DEFAULT, ValueError, "need more than 1 value to unpack"),
        ([()], 1, DEFAULT, ValueError, "need more than 0 values to unpack"),
        ([("hours", 0)], 1, DEFAULT, ZeroDivisionError, None),
        ([("hours", 0)], 1, 0, ZeroDivisionError, None),
        # the first failing row decides, whatever good rows came before
        ([("minutes", 60), ("hours", 0), ()], 61, DEFAULT, ZeroDivisionError, None),
        (5, 1, DEFAULT, TypeError, None),
        ([5], 1, DEFAULT, TypeError, None),
        ([(42, 60)], 60, DEFAULT, AttributeError, r"rstrip"),
        ([Row((), RowError())], 1, DEFAULT, RowError, None),
        ([Row(("hours",), RowError())], 1, DEFAULT, RowError, None),
        ([Row(("hours", 3600), RowError())], 1, DEFAULT, RowError, None),
        ([Row(("hours",), EndOfRow())], 1, DEFAULT, ValueError, "need more than 1 value to unpack"),
    ],
)
def test_failures(table, seconds, granularity, error, text):
    velloran.intervals = table
    with pytest.raises(error) as excinfo:
        call(seconds, granularity)
    if error is ValueError:  # the unpacking texts are the module's own: compare whole
        assert str(excinfo.value) == text
    elif text is not None:
        excinfo.match(text)
    assert module_entries(excinfo) == ["velloran.display_time"]


def test_bad_granularity_is_reported_after_the_whole_walk():
    walked = []

    def table():
        yield from UNITS
        walked.append(True)

    velloran.intervals = table()
    with pytest.raises(TypeError):
        velloran.display_time(3661, 2.0)
    assert walked == [True]


def test_table_iterator_errors_propagate_and_stop_iteration_subclass_ends_walk():
    class Table:
        def __init__(self, error):
            self.rows = iter(UNITS[2:])
            self.error = error

        def __iter__(self):
            return self

        def __next__(self):
            for row in self.rows:
                return row
            raise self.error

    velloran.intervals = Table(RowError("broken table"))
    with pytest.raises(RowError, match="broken table"):
        velloran.display_time(3661)

    velloran.intervals = Table(EndOfRow())
    assert velloran.display_time(3661, None) == "1 hour, 1 minute, 1 second"


def test_missing_table_is_a_name_error_unless_builtins_has_one():
    del velloran.intervals
    with pytest.raises(NameError) as excinfo:
        velloran.display_time(3661)
    assert str(excinfo.value) == "name 'intervals' is not defined"
    assert module_entries(excinfo) == ["velloran.display_time"]

    builtins.intervals = [("minutes", 60)]
    assert velloran.display_time(3661) == "61 minutes"


def test_table_rebinding_is_seen_by_the_next_call():
    assert velloran.display_time(3661) == "1 hour, 1 minute"
    velloran.intervals = [("minutes", 60)]
    assert velloran.display_time(3661) == "61 minutes"


MINUTES_ONLY = [("minutes", 60)]


@pytest.mark.parametrize(
    "rebind",
    [
        lambda ns: ns.__setitem__("intervals", MINUTES_ONLY),
        lambda ns: ns.update(intervals=MINUTES_ONLY),
        lambda ns: ns.update([("intervals", MINUTES_ONLY)]),
        lambda ns: (ns.pop("intervals"), ns.setdefault("intervals", MINUTES_ONLY)),
        lambda ns: setattr(velloran, "intervals", MINUTES_ONLY),
        lambda ns: (ns.pop("intervals"), setattr(builtins, "intervals", MINUTES_ONLY)),
    ],
    ids=["setitem", "update-keywords", "update-pairs", "pop-setdefault", "setattr",
         "deleted-then-builtins"],
)
def test_every_change_to_the_namespace_is_seen_by_the_next_call(rebind):
    # Calls in between let any lookup cache settle on the old binding first.
    for _ in range(3):
        assert velloran.display_time(3661) == "1 hour, 1 minute"
    rebind(vars(velloran))
    assert velloran.display_time(3661) == "61 minutes"


def test_generator_table_is_used_up_by_the_first_call():
    velloran.intervals = (row for row in UNITS)
    assert velloran.display_time(3661) == "1 hour, 1 minute"
    assert velloran.display_time(3661) == ""


def test_running_call_keeps_the_table_it_fetched():
    class Table:
        """Unbinds itself from the module while being walked."""

        def __iter__(self):
            for row in UNITS:
                vars(velloran).pop("intervals", None)
                yield row

    velloran.intervals = Table()
    assert velloran.display_time(694861, None) == "1 week, 1 day, 1 hour, 1 minute, 1 second"
    assert "intervals" not in vars(velloran)


def test_a_collection_that_empties_a_list_table_frees_no_row_under_a_running_call():
    """Code that a collection runs in the middle of a call may change a list table; the
    rows the call has taken stay alive until its text is written."""
    rows = [("u%ds" % i, 3 ** i) for i in range(90, -1, -1)]  # divisions past 64 bits
    table = list(rows)

    class Emptier:
        def __del__(self):
            del table[:]

    velloran.intervals = rows
    whole = velloran.display_time(3 ** 95 + 1, None)
    velloran.intervals = table
    emptied_mid_call = 0
    threshold = gc.get_threshold()
    try:
        # The young generation is filled to just below its threshold, so that the
        # call's own allocations start the collection.
        for headroom in range(12):
            gc.collect()
            gc.set_threshold(100)
            table[:] = rows
            garbage = Emptier()
            garbage.cycle = garbage
            del garbage
            filler = []
            while gc.get_count()[0] < 100 - headroom and len(filler) < 1000:
                filler.append([])
            text = velloran.display_time(3 ** 95 + 1, None)
            gc.set_threshold(*threshold)
            assert text in (whole, "")
            emptied_mid_call += text == whole and not table
    finally:
        gc.set_threshold(*threshold)
        gc.collect()
    if not emptied_mid_call:
        pytest.skip("this interpreter ran no collection in the middle of a call")


def dropped_row_table():
    """A list table whose second row the first row's iteration drops from the list; the
    dropped row's __del__ adds a row. Returns the table and the log of events."""
    log = []

    class Row:  # not an exact tuple: the number protocols read it
        def __iter__(self):
            return iter(("seconds", 1))

        def __del__(self):
            log.append("del")
            table.append(("lates", 1))

    class Popper:
        def __iter__(self):
            log.append("pop")
            table.pop()
            log.append("popped")
            return iter(("hours", 3600))

    table = [Popper(), Row()]
    return table, log


def test_a_row_the_list_drops_mid_call_is_freed_where_the_plain_loop_frees_it():
    table, log = dropped_row_table()
    expected = reference.bind({"intervals": table}).display_time(3661)
    assert (expected, log) == ("1 hour, 61 lates", ["pop", "del", "popped"])

    table, log = dropped_row_table()
    velloran.intervals = table
    assert velloran.display_time(3661) == expected
    assert log == ["pop", "del", "popped"]


@pytest.mark.parametrize("rows_kind", [list, tuple])
def test_a_granularity_that_drops_the_tables_names_gets_the_text_of_the_table_read(rows_kind):
    """A granularity's __index__ runs after the table is read and before the text is
    written; names it drops from a list table (a row's, or the whole table's) are not
    read again. The table is bound before the call, so its binding is known."""
    def fresh(text):
        return "".join([text[:2], text[2:]])  # a str of its own, freed with its row

    table = [rows_kind([fresh("hours"), 3600]), rows_kind([fresh("minutes"), 60])]
    velloran.intervals = table
    assert velloran.display_time(3661) == "1 hour, 1 minute"

    class DropsNames:
        def __index__(self):
            if rows_kind is list:
                for row in table:
                    row[0] = "x"
            else:
                table.clear()
            junk = [fresh("abcdefgh%d" % i) for i in range(200)]  # reuses the memory
            del junk
            return 2

    assert velloran.display_time(3661, DropsNames()) == "1 hour, 1 minute"


def test_parts_take_memory_by_the_parts_made_not_by_the_rows():
    tracemalloc = pytest.importorskip("tracemalloc")
    rows = [("never", 10 ** 12)] * 200_000 + [("seconds", 1)]
    velloran.intervals = tuple(rows)
    tracemalloc.start()
    try:
        assert velloran.display_time(61) == "61 seconds"
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 100_000


def test_in_place_subtraction_changes_the_callers_object():
    class Counter:
        def __init__(self, n):
            self.n = n

        def __floordiv__(self, count):
            return self.n // count

        def __isub__(self, product):
            self.n -= product
            return self

    seconds = Counter(3661)
    assert velloran.display_time(seconds) == "1 hour, 1 minute"
    assert seconds.n == 0

    plain = 3661
    velloran.display_time(plain)
    assert plain == 3661


def digitless_zero():
    """A zero int whose object holds no digit at all, as some constructors make it."""
    if sys.version_info < (3, 11):
        return int.from_bytes(b"\0", "big")
    if sys.version_info < (3, 12):
        return marshal.loads(b"l\0\0\0\0")
    return 0  # from 3.12 every int holds at least one digit


def test_a_zero_without_digits_is_read_by_its_size():
    # Under the sanitizer and memcheck runs, reading a digit of this zero is caught.
    zero = digitless_zero()
    assert zero == 0
    assert velloran.display_time(zero) == ""
    assert velloran.display_time(3661, zero) == ""
    velloran.intervals = (("seconds", 1),)
    assert velloran.display_time(zero) == ""


def unready_text(text):
    """An exact str made through the legacy wide-character calls and not yet "ready"."""
    make = ctypes.pythonapi.PyUnicode_FromUnicode
    make.restype, make.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_ssize_t]
    characters = ctypes.pythonapi.PyUnicode_AsUnicode
    characters.restype, characters.argtypes = ctypes.c_void_p, [ctypes.py_object]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # the point of this text
        unready = make(None, len(text))
    wide = (ctypes.c_wchar * len(text)).from_address(characters(unready))
    wide[:] = text
    return unready


class UnreadyFormat(int):
    """A value whose text comes back from __format__ not yet ready."""

    def __floordiv__(self, count):
        return UnreadyFormat(int(self) // count)

    def __rmul__(self, count):
        return int(self) * count

    __mul__ = __rmul__

    def __format__(self, spec):
        return unready_text(str(int(self)))


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="every str is ready from 3.12")
@pytest.mark.parametrize(
    "table, seconds, expected",
    [
        pytest.param(lambda: ((unready_text("days"), 86400),), 2 * 86400, "2 days", id="unit-name"),
        pytest.param(lambda: ((unready_text("d\u00e4ys"), 86400),), 2 * 86400, "2 d\u00e4ys",
                     id="non-ascii-unit-name"),
        pytest.param(lambda: UNITS, UnreadyFormat(2 * 86400), "2 days", id="formatted-value"),
    ],
)
def test_text_not_yet_ready_is_made_ready_before_use(table, seconds, expected):
    velloran.intervals = table()
    assert velloran.display_time(seconds) == expected


# Tables at the edges of what is compiled (24 rows, 512 bytes of names, one-, two- and
# four-byte names, names of "s" alone) and of the pool, each against the plain loop.
def _rows(names, counts=(604800, 86400, 3600, 60, 1)):
    return [(name, count) for name, count in zip(names, counts)]


LATIN1 = _rows(["wöches", "tâgs", "heures", "mînutes", "sëcondes"])
CJK = _rows(["週", "日", "時間", "分", "秒s"])
ASTRAL = _rows(["\U0001F600s", "days", "\U0001F601", "mins", "secs"])
SURROGATE = _rows(["\ud800s", "days", "hours", "minutes", "\udfffss"])
ONLY_S = _rows(["ssss", "s", "", "minutes", "seconds"])
ROWS_24 = [("u%02ds" % i, 2 ** (23 - i)) for i in range(24)]
ROWS_25 = [("u%02ds" % i, 2 ** (24 - i)) for i in range(25)]
TEXT_512 = [("x" * 102 + "s", 3600), ("y" * 102 + "s", 60), ("z" * 102 + "s", 1),
            ("w" * 102 + "s", 7), ("v" * 100 + "s", 2)]  # 512 bytes of names
TEXT_513 = TEXT_512[:-1] + [("v" * 101 + "s", 2)]
WIDE_TEXT = [("\u0416" * 127 + "s", 3600), ("\u0417" * 127 + "s", 60)]  # 512 bytes of UCS2
LONG_NAMES = [("x" * 50_000 + "s", 3600), ("y" * 50_000 + "s", 60)]  # past any text bound
EDGE_TABLES = {
    "latin1": LATIN1, "cjk": CJK, "astral": ASTRAL, "surrogate": SURROGATE,
    "only s": ONLY_S, "24 rows": ROWS_24, "25 rows": ROWS_25, "512 bytes": TEXT_512,
    "513 bytes": TEXT_513, "512 bytes of UCS2": WIDE_TEXT, "long names": LONG_NAMES,
}
EDGE_SHAPES = {
    "tuple of tuples": lambda rows: tuple(rows),
    "list of tuples": list,
    "tuple of lists": lambda rows: tuple(list(row) for row in rows),
    "list of lists": lambda rows: [list(row) for row in rows],
}


@pytest.mark.parametrize("shape", sorted(EDGE_SHAPES))
@pytest.mark.parametrize("name", sorted(EDGE_TABLES))
def test_edge_tables_break_down_as_the_plain_loop(name, shape):
    table = EDGE_SHAPES[shape](EDGE_TABLES[name])
    plain = reference.bind({"intervals": table})
    velloran.intervals = table
    for seconds in (0, 1, 3661, 694861, 2 ** 24 - 1, -1, 90.5, 10 ** 20):
        for granularity in (2, None, 1):
            expected = plain.display_time(seconds, granularity)
            text = velloran.display_time(seconds, granularity)
            assert text == expected
            # canonical: the narrowest kind for its characters, hashing like any equal str
            assert hash(text) == hash("".join(expected))
            assert sys.getsizeof(text) == sys.getsizeof("".join(list(expected)))


def test_tables_past_the_pool_break_down_as_the_plain_loop():
    """More tables than the pool keeps: each one is still the one read."""
    for n in range(20):
        table = (("u%ds" % n, 3600), ("v%ds" % n, 60))
        velloran.intervals = table
        expected = reference.bind({"intervals": table}).display_time(3661 + n * 60, None)
        assert velloran.display_time(3661 + n * 60, None) == expected


def test_a_new_table_equal_in_place_of_the_old_one_is_read_afresh():
    """A table freed and another made, perhaps at the same address, is read as it is."""
    for hours in ("hours", "heures", "hours"):
        velloran.intervals = tuple([(hours, 3600), ("minutes", 60)])
        assert velloran.display_time(7322) == "2 %s, 2 minutes" % hours
