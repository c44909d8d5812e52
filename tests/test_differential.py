"""velloran against its pure-Python rendering (bench/reference.py) on random inputs.

Each case is run through both; they must return equal values, or raise the same
exception type with the same message.
"""
import decimal
import fractions
import hashlib
import json
import sys

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import velloran

from module_helpers import IV, KEY, Index, module_globals_restored, outcome, reference

ORIGINAL_INTERVALS = velloran.intervals

SETTINGS = settings(max_examples=200, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow])


# --- display_time -------------------------------------------------------------

SSIZE_EDGES = [sys.maxsize, sys.maxsize + 1, -sys.maxsize - 1, -sys.maxsize - 2, 2 ** 100, -2 ** 100]

seconds_values = st.one_of(
    st.integers(-10 ** 6, 10 ** 7),
    st.integers(-2 ** 64, 2 ** 64),
    st.integers(min_value=2 ** 64, max_value=2 ** 200),
    st.integers(max_value=-2 ** 63),
    st.floats(),  # nan, infinities, -0.0, huge and tiny ones included
    st.floats(-1e7, 1e7),
    st.booleans(),
    st.fractions(max_denominator=100),
    st.decimals(allow_nan=False, allow_infinity=False, places=2),
    st.sampled_from([None, "61", b"61", 1j]),
)

granularities = st.one_of(
    st.none(),
    st.integers(-8, 8),
    st.sampled_from(SSIZE_EDGES),
    st.booleans(),
    st.floats(-10, 10),
    st.integers(-8, 8).map(Index),
    st.sampled_from([Index(sys.maxsize + 1), Index(2.0), "2", b"2", [2], decimal.Decimal(2),
                     fractions.Fraction(2)]),
)

ascii_names = st.text("smhdwekoncy", min_size=1, max_size=8).map(lambda n: n + "s" * (len(n) % 3))
unicode_names = st.text(min_size=0, max_size=6).map(lambda n: n + "ss")
names = st.one_of(ascii_names, unicode_names)

# Tables built only of tuples of (str, int) rows: what the module's fast path takes.
exact_counts = st.one_of(
    st.sampled_from([604800, 86400, 3600, 60, 1, 7, 1000]),
    st.integers(1, 2 ** 63 - 1),
    st.integers(-2 ** 63 + 1, 0),
    st.integers(2 ** 63, 2 ** 130),
    st.integers(-2 ** 130, -2 ** 63),
)
exact_rows = st.tuples(names, exact_counts).map(lambda row: ("tuple", row))
exact_tables = st.one_of(
    st.just(None),  # the module's own table, left in place
    st.tuples(st.sampled_from(["tuple", "list"]), st.lists(exact_rows, max_size=6)),
)

# Everything else the table may be: other containers, odd rows, odd names and counts.
odd_names = st.one_of(names, st.sampled_from([7, b"ss", None, ("s",)]))
odd_counts = st.one_of(
    exact_counts,
    st.floats(allow_nan=False),
    st.floats(0.1, 1e6),
    st.sampled_from([0, 0.0, -0.0, True, "60", None, fractions.Fraction(3, 2),
                     decimal.Decimal("2.5")]),
)
odd_rows = st.one_of(
    st.tuples(st.sampled_from(["tuple", "list", "gen"]),
              st.lists(st.one_of(odd_names, odd_counts), max_size=3)),
    st.tuples(st.sampled_from(["tuple", "list", "gen"]), st.tuples(odd_names, odd_counts)),
    st.tuples(st.just("int"), st.integers(0, 9)),
    st.tuples(st.just("str"), st.text(max_size=3)),
)
odd_tables = st.tuples(st.sampled_from(["tuple", "list", "gen"]),
                       st.lists(st.one_of(odd_rows, exact_rows), max_size=6))


def build_row(recipe):
    kind, content = recipe
    if kind == "tuple":
        return tuple(content)
    if kind == "list":
        return list(content)
    if kind == "gen":
        return (item for item in content)
    return content  # a bare int (not iterable) or a str


def build_table(recipe):
    """A fresh table from its recipe (generators can be walked only once)."""
    if recipe is None:
        return reference.intervals
    kind, rows = recipe
    built = [build_row(row) for row in rows]
    if kind == "tuple":
        return tuple(built)
    if kind == "list":
        return built
    return (row for row in built)


def compare_display_time(recipe, seconds, granularity):
    rendering = reference.bind({"intervals": build_table(recipe)})
    if recipe is not None:
        velloran.intervals = build_table(recipe)
    try:
        got = outcome(velloran.display_time, seconds, granularity)
    finally:
        velloran.intervals = ORIGINAL_INTERVALS
    assert got == outcome(rendering.display_time, seconds, granularity)


@SETTINGS
@given(seconds=st.integers(-2 ** 70, 2 ** 70) | st.integers(0, 10 ** 6), granularity=granularities)
def test_display_time_standard_table_matches_rendering(seconds, granularity):
    compare_display_time(None, seconds, granularity)


@SETTINGS
@given(recipe=exact_tables, seconds=st.integers(-2 ** 70, 2 ** 70) | st.integers(-10 ** 6, 10 ** 7),
       granularity=st.none() | st.integers(-6, 6))
def test_display_time_exact_tables_match_rendering(recipe, seconds, granularity):
    compare_display_time(recipe, seconds, granularity)


@SETTINGS
@given(recipe=exact_tables | odd_tables, seconds=seconds_values, granularity=granularities)
def test_display_time_any_table_matches_rendering(recipe, seconds, granularity):
    compare_display_time(recipe, seconds, granularity)


# Every edge of the arithmetic routes (32-, 64- and 128-bit machine ints, the exact
# range of doubles, plain float text, a whole week and whole weeks past 64 bits on
# the module's own table, counts past 64 bits): the route a value takes may change
# at an edge, its text never does.
WEEK = 604800
INT_EDGES = sorted({sign * (base + offset)
                    for base in (2 ** 31, 2 ** 63, 2 ** 64, 2 ** 125, 2 ** 127, 2 ** 128,
                                 WEEK, 2 ** 63 * WEEK)
                    for sign in (1, -1) for offset in (-1, 0, 1)} | {0, 1, -1})
FLOAT_EDGES = [sign * value
               for value in (2.0 ** 53 - 1, 2.0 ** 53, 2.0 ** 53 + 2, 1e16 - 2, 1e16, 1e16 + 2,
                             2.0 ** 63, 2.0 ** 64, 0.5, 0.0)
               for sign in (1, -1)]
EDGE_TABLES = [
    None,
    ("tuple", [("tuple", ("seconds", 1))]),
    ("tuple", [("tuple", ("backwards", -1)), ("tuple", ("seconds", 1))]),
    ("tuple", [("tuple", ("eons", 2 ** 62)), ("tuple", ("sevens", 7))]),
    ("tuple", [("tuple", ("most", 2 ** 63 - 1)), ("tuple", ("least", -2 ** 63 + 1))]),
    # Counts past 64 bits, and the lowest int64, between machine counts.
    ("tuple", [("tuple", ("eras", 2 ** 63)), ("tuple", ("sevens", 7)),
               ("tuple", ("lows", -2 ** 63)), ("tuple", ("ones", 1))]),
    ("list", [("tuple", ("aeons", 3 ** 90)), ("tuple", ("backs", -2 ** 64)),
              ("tuple", ("weeks", WEEK))]),
    # Amount and count both past 64 bits, on either side of each other.
    ("list", [("tuple", ("highs", 2 ** 64)), ("tuple", ("lows", -2 ** 64)),
              ("tuple", ("sevens", 7))]),
    # The largest count a whole float divides by on machine numbers, then one past it.
    ("tuple", [("tuple", ("exacts", 2 ** 53)), ("tuple", ("inexacts", 2 ** 53 + 1)),
               ("tuple", ("ones", 1))]),
    # A zero count after a division past 64 bits: the interpreter's error.
    ("list", [("tuple", ("aeons", 3 ** 90)), ("tuple", ("zeros", 0))]),
    # As many rows as fit without an allocation, and one more.
    ("tuple", [("tuple", ("u%ds" % i, 3 ** i)) for i in range(23, -1, -1)]),
    ("list", [("tuple", ("u%ds" % i, 3 ** i)) for i in range(24, -1, -1)]),
]


@pytest.mark.parametrize("recipe", EDGE_TABLES, ids=lambda recipe: str(recipe and recipe[1]))
@pytest.mark.parametrize("seconds", INT_EDGES + FLOAT_EDGES, ids=repr)
def test_display_time_at_route_edges_matches_rendering(recipe, seconds):
    compare_display_time(recipe, seconds, None)


# Every length of decimal text the digit writer writes, at both ends of it.
DIGIT_EDGES = [sign * (10 ** length + offset)
               for length in range(1, 39) for offset in (-1, 0) for sign in (1, -1)]


@pytest.mark.parametrize("recipe", EDGE_TABLES[:2], ids=lambda recipe: str(recipe and recipe[1]))
@pytest.mark.parametrize("seconds", DIGIT_EDGES, ids=repr)
def test_display_time_digit_lengths_match_rendering(recipe, seconds):
    compare_display_time(recipe, seconds, None)


@pytest.mark.parametrize("granularity", SSIZE_EDGES + [2.0, "2", Index(2.0), None, -1])
def test_display_time_granularity_conversion_matches_rendering(granularity):
    compare_display_time(None, 694861, granularity)


def test_display_time_without_intervals_matches_rendering():
    del velloran.intervals
    try:
        got = outcome(velloran.display_time, 61)
    finally:
        velloran.intervals = ORIGINAL_INTERVALS
    assert got == outcome(reference.bind({}).display_time, 61)
    assert got == ("raised", NameError, "name 'intervals' is not defined")


def shadowing_builtin(*args, **kwargs):
    raise AssertionError("a built-in was read through the module's namespace")


@pytest.mark.parametrize("name", ["bytearray", "iter", "len", "next", "tuple", "type"])
def test_host_bound_builtins_change_neither_implementation(name):
    cases = [
        ("display_time", (3661,)),
        ("display_time", (694861, None)),
        ("get_password_hash", ("pässword",)),
        ("gen_auth_token", ({"user": 7}, KEY, IV)),
    ]
    expected = [outcome(getattr(velloran, function), *args) for function, args in cases]
    with module_globals_restored(name):
        setattr(velloran, name, shadowing_builtin)
        rendering = reference.bind(velloran)
        for (function, args), want in zip(cases, expected):
            assert outcome(getattr(velloran, function), *args) == want
            assert outcome(getattr(rendering, function), *args) == want


# --- tokens -------------------------------------------------------------------

json_scalars = st.one_of(
    st.none(), st.booleans(), st.integers(-2 ** 80, 2 ** 80), st.floats(),
    st.text(), st.text(st.characters(min_codepoint=0x10000), max_size=4),
)
json_values = st.recursive(
    json_scalars,
    lambda children: st.lists(children, max_size=4) | st.dictionaries(st.text(max_size=5), children,
                                                                       max_size=4),
    max_leaves=12,
)
keys = st.sampled_from([16, 24, 32]).flatmap(lambda n: st.binary(min_size=n, max_size=n))
ivs = st.binary(min_size=16, max_size=16)


@SETTINGS
@given(token_data=json_values, key=keys, iv=ivs)
def test_token_round_trip_matches_rendering(token_data, key, iv):
    got = outcome(velloran.gen_auth_token, token_data, key, iv)
    assert got == outcome(reference.gen_auth_token, token_data, key, iv)
    if got[0] == "raised":  # a lone surrogate in the text: UTF-8 refuses it
        assert got[1] is UnicodeEncodeError
        return
    token = got[1]
    text = json.dumps(token_data, ensure_ascii=False).encode("utf-8")
    plain = velloran.decrypt_auth_token(token, key, iv)
    assert plain == reference.decrypt_auth_token(token, key, iv)
    assert len(token) % 64 == 0 and len(text) < len(token) <= len(text) + 64
    assert plain == text + b" " * (len(token) - len(text))


@SETTINGS
@given(data=st.binary(max_size=200), key=keys | st.binary(max_size=40), iv=ivs | st.binary(max_size=20))
def test_decrypt_arbitrary_bytes_matches_rendering(data, key, iv):
    assert outcome(velloran.decrypt_auth_token, data, key, iv) == outcome(
        reference.decrypt_auth_token, data, key, iv)


# --- password digest ----------------------------------------------------------


@SETTINGS
@given(password=st.text() | st.text(st.characters(min_codepoint=0x80)))
def test_password_hash_matches_hashlib(password):
    got = outcome(velloran.get_password_hash, password)
    assert got == outcome(reference.get_password_hash, password)
    try:
        encoded = password.encode("utf-8")
    except UnicodeEncodeError:
        assert got[:2] == ("raised", UnicodeEncodeError)
    else:
        assert got == ("returned", hashlib.sha256(encoded).hexdigest())
