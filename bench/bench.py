"""Time velloran against its pure-Python rendering and a call-cost floor, in one run.

    python bench/bench.py [--repeat N] [--target SECONDS] [--filter TEXT] [--no-floor]

For every case the implementations are first checked to give the same result, then
timed with timeit: the loop count is calibrated so that one repeat takes about
--target seconds, the case is repeated --repeat times with the implementations
taking turns, and each one's best repeat is reported (the minimum is the least
disturbed by other load on the machine, and turns keep the ratios fair).

The first table has one row per case:
  module, python  time per call of velloran and of bench/reference.py
  ratio           python / module: above 1 means the module is faster
  /varargs        display_time only: module time / time of the floor, a bare
  /fastcall       built-in with the same call shape (seconds, granularity=2) and
                  arguments that binds them, does no work and returns a new
                  16-character str (bench/floor/velloran_floor.c, built on demand
                  by bench/build_floor.py), as a METH_VARARGS | METH_KEYWORDS and as
                  a METH_FASTCALL | METH_KEYWORDS function. 1.60x means a call costs
                  1.6 floor calls; 1 is about the least a built-in of that call
                  shape and convention can cost.

The second table has display_time off its fast path: amounts past 64 bits, unit
tables (bound as velloran.intervals) of 17 to 100 rows, tuples and lists, counts
past 2**63, amounts of 40 and 100 digits, and amounts that are not ints or floats
that split exactly (floats outside 0 <= x < 2**53, inf, Decimal, Fraction), against
the plain loop one would write in Python (idiomatic below):
  module, loop    time per call
  speed-up        loop / module
"""
import argparse
import decimal
import fractions
import os
import platform
import sys
import timeit

import velloran

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_floor
import reference

KEY32 = bytes(range(32))
IV = bytes(range(100, 116))
TOKEN_DATA = {"user_id": 42, "exp": 1700000000, "roles": ["admin", "ops"]}
TOKEN = velloran.gen_auth_token(TOKEN_DATA, KEY32, IV)
# Past 10**38 the compiler no longer folds a power into a constant, so the large
# amounts are names, looked up like every other argument name.
BIG40 = int("1234567890" * 4)
BIG100 = int("1234567890" * 10)
# Amounts that are not ints, made once so the timed calls do not make them.
INF = float("inf")
DECIMAL = decimal.Decimal("3661.5")
FRACTION = fractions.Fraction(7322, 2)
NAMES = {"TOKEN_DATA": TOKEN_DATA, "KEY32": KEY32, "IV": IV, "TOKEN": TOKEN,
         "BIG40": BIG40, "BIG100": BIG100, "INF": INF, "DECIMAL": DECIMAL,
         "FRACTION": FRACTION}

# (function, call arguments as source text); NAMES are in scope.
CASES = [
    ("display_time", "3661"),
    ("display_time", "694861, None"),
    ("display_time", "59"),
    ("display_time", "10**20"),
    ("display_time", "90.5"),
    ("display_time", "-1, None"),
    ("display_time", "seconds=3661, granularity=3"),
    ("get_password_hash", '"correct horse battery staple"'),
    ("gen_auth_token", "TOKEN_DATA, KEY32, IV"),
    ("decrypt_auth_token", "TOKEN, KEY32, IV"),
]

TABLES = {
    "standard": velloran.intervals,
    "ROWS17": tuple(("u{}s".format(i), 3 ** i) for i in range(16, -1, -1)),
    "ROWS40": tuple(("u{}s".format(i), 3 ** i) for i in range(39, -1, -1)),
    # 3**40 is past 2**63.
    "ROWS41": tuple(("u{}s".format(i), 3 ** i) for i in range(40, -1, -1)),
    # Every count past 2**63.
    "POWERS": tuple(("e{}s".format(i), 10 ** i) for i in range(100, 18, -1)),
    "POWERS100": tuple(("e{}s".format(i), 10 ** i) for i in range(118, 18, -1)),
    # Lists, as a host builds a table at run time; every count fits 64 bits.
    "LIST5": list(velloran.intervals),
    "LIST25": [("u{}s".format(i), 3 ** i) for i in range(24, -1, -1)],
    "LIST100": [("u{}s".format(i), 3 ** i >> i) for i in range(99, -1, -1)],
}
# (unit table, display_time arguments as source text)
OFF_PATH = [
    ("standard", "10**20"),
    ("standard", "2**70, None"),
    ("ROWS17", "10**8, None"),
    ("ROWS40", "10**18, None"),
    ("standard", "BIG40, None"),
    ("standard", "BIG100, None"),
    ("ROWS41", "10**18, None"),
    ("POWERS", "BIG100, None"),
    ("POWERS", "10**18, None"),
    ("POWERS100", "10**18, None"),
    ("POWERS100", "BIG100, None"),
    ("ROWS17", "2**70, None"),
    ("ROWS40", "2**70, None"),
    ("ROWS41", "2**70, None"),
    ("LIST5", "3661"),
    ("LIST5", "694861, None"),
    ("LIST5", "2**70, None"),
    ("LIST25", "10**8, None"),
    ("LIST25", "2**70, None"),
    ("LIST100", "10**18, None"),
    ("LIST100", "2**70, None"),
    ("standard", "-90.5, None"),
    ("standard", "1e300"),
    ("standard", "INF"),
    ("standard", "DECIMAL, None"),
    ("standard", "FRACTION, None"),
]


def idiomatic(intervals):
    """The loop one would write in plain Python, over the unit table `intervals`."""
    def idiomatic_display_time(seconds, granularity=2):
        result = []
        for name, count in intervals:
            value = seconds // count
            if value:
                seconds -= value * count
                if value == 1:
                    name = name.rstrip("s")
                result.append("{} {}".format(value, name))
        return ", ".join(result[:granularity])  # None keeps them all
    return idiomatic_display_time


def call(func, args_src):
    return eval("f({})".format(args_src), dict(NAMES, f=func))


def best_times(funcs, args_src, repeat, target):
    """Best time per call, in seconds, of each `func(<args_src>)` in `funcs`.

    The functions take turns within every repeat, so that a slower or faster spell of
    the machine weighs on all of them alike and their ratios hold.
    """
    # Constant arguments such as 10**20 are folded by the compiler, so the
    # loop times the call and not the making of its arguments.
    timers = [timeit.Timer("f({})".format(args_src), globals=dict(NAMES, f=func))
              for func in funcs]
    numbers = []
    for timer in timers:
        number = 1
        while True:
            elapsed = timer.timeit(number)
            if elapsed >= target / 5 or number >= 10 ** 8:
                break
            number *= 10 if elapsed < target / 50 else 2
        numbers.append(max(1, int(number * target / max(elapsed, 1e-9))))
    best = [float("inf")] * len(timers)
    for _ in range(repeat):
        for i, timer in enumerate(timers):
            best[i] = min(best[i], timer.timeit(numbers[i]) / numbers[i])
    return best


def check(label, results):
    """Stop unless every (who, result) pair in `results` gives the same result."""
    (first, expected), *others = results
    for who, got in others:
        if got != expected:
            raise SystemExit("{}: {} gave {!r}, {} {!r}".format(label, first, expected, who, got))


def format_time(seconds):
    if seconds < 1e-6:
        return "{:.1f} ns".format(seconds * 1e9)
    if seconds < 1e-3:
        return "{:.2f} us".format(seconds * 1e6)
    return "{:.2f} ms".format(seconds * 1e3)


def print_table(header, rows, left):
    """Rows of strings under `header`; the first `left` columns left-aligned."""
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]
    line = "  ".join("{:<%d}" % w if i < left else "{:>%d}" % w for i, w in enumerate(widths))
    print(line.format(*header))
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print(line.format(*row).rstrip())


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="repeats per case (default 5)")
    parser.add_argument("--target", type=float, default=0.1,
                        help="seconds per repeat (default 0.1)")
    parser.add_argument("--filter", default="", help="only cases whose function name contains TEXT")
    parser.add_argument("--no-floor", action="store_true",
                        help="leave out the floor columns (and building the floor)")
    options = parser.parse_args(argv)

    def timed(funcs, args_src):
        return best_times(funcs, args_src, options.repeat, options.target)

    print("velloran benchmark: Python {} ({}), {}".format(
        platform.python_version(), platform.python_implementation(), platform.machine()))
    print("module: {}".format(velloran.__file__))
    floors = []
    if not options.no_floor and options.filter in "display_time":
        try:
            floor = build_floor.load()
        except build_floor.FloorUnavailable as error:
            print("no floor columns, the floor could not be built: {}".format(error))
        else:
            print("floor: {}".format(floor.__file__))
            floors = [floor.floor_varargs, floor.floor_fastcall]
    print("best of {} repeats, about {} s each\n".format(options.repeat, options.target))

    rows = []
    for name, args_src in CASES:
        if options.filter not in name:
            continue
        native = getattr(velloran, name)
        rendering = getattr(reference, name)
        label = "{}({})".format(name, args_src)
        check(label, [("rendering", call(rendering, args_src)), ("module", call(native, args_src))])
        case_floors = floors if name == "display_time" else []
        for floor_func in case_floors:
            call(floor_func, args_src)  # raises unless the floor binds this text too
        t_native, t_rendering, *t_floors = timed([native, rendering] + case_floors, args_src)
        row = [name, args_src, format_time(t_native), format_time(t_rendering),
               "{:.2f}x".format(t_rendering / t_native)]
        row += ["{:.2f}x".format(t_native / t_floor) for t_floor in t_floors]
        row += [""] * (len(floors) - len(t_floors))
        rows.append(row)
    if rows:
        header = ["function", "inputs", "module", "python", "ratio"]
        print_table(header + ["/varargs", "/fastcall"][:len(floors)], rows, left=2)
        print("\nTOKEN_DATA = {!r}; KEY32 = {} bytes; IV = {} bytes; TOKEN = gen_auth_token("
              "TOKEN_DATA, KEY32, IV), {} bytes".format(TOKEN_DATA, len(KEY32), len(IV), len(TOKEN)))

    if options.filter not in "display_time":
        return
    rows = []
    saved = velloran.intervals
    for table_name, args_src in OFF_PATH:
        table = TABLES[table_name]
        loop = idiomatic(table)
        rendering = reference.bind({"intervals": table}).display_time
        velloran.intervals = table
        try:
            label = "display_time({}) over {}".format(args_src, table_name)
            check(label, [("loop", call(loop, args_src)),
                          ("rendering", call(rendering, args_src)),
                          ("module", call(velloran.display_time, args_src))])
            t_native, t_loop = timed([velloran.display_time, loop], args_src)
        finally:
            velloran.intervals = saved
        rows.append([table_name, args_src, format_time(t_native), format_time(t_loop),
                     "{:.2f}x".format(t_loop / t_native)])
    print("\ndisplay_time off its fast path, against the plain loop:\n")
    print_table(["intervals", "inputs", "module", "loop", "speed-up"], rows, left=2)
    print('\nROWS17 = (("u16s", 3**16), ..., ("u0s", 1)); ROWS40, ROWS41 likewise from 3**39, 3**40')
    print('POWERS = (("e100s", 10**100), ..., ("e19s", 10**19)); POWERS100 likewise from 10**118')
    print('LIST5 = list(velloran.intervals); LIST25 = [("u24s", 3**24), ..., ("u0s", 1)]')
    print('LIST100 = [("u99s", 3**99 >> 99), ..., ("u0s", 1)]')
    print('BIG40 = int("1234567890" * 4); BIG100 = int("1234567890" * 10)')
    print('INF = float("inf"); DECIMAL = Decimal("3661.5"); FRACTION = Fraction(7322, 2)')


if __name__ == "__main__":
    main()
