"""Time velloran against its pure-Python rendering, side by side, in one run.

    python bench/bench.py [--repeat N] [--target SECONDS] [--filter TEXT]

For every case both implementations are checked to give the same result, then
timed with timeit: the loop count is calibrated so that one repeat takes about
--target seconds, the case is repeated --repeat times and the best repeat is
reported (the minimum is the least disturbed by other load on the machine).
The ratio is rendering time / module time: above 1 means the module is faster.
"""
import argparse
import os
import platform
import sys
import timeit

import velloran

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402

KEY32 = bytes(range(32))
IV = bytes(range(100, 116))
TOKEN_DATA = {"user_id": 42, "exp": 1700000000, "roles": ["admin", "ops"]}
TOKEN = velloran.gen_auth_token(TOKEN_DATA, KEY32, IV)

# (function, call arguments as source text); the names above are in scope.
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


def best_time(func, args_src, repeat, target):
    """Best time per call, in seconds, of `func(<args_src>)`."""
    namespace = {"f": func, "TOKEN_DATA": TOKEN_DATA, "KEY32": KEY32, "IV": IV, "TOKEN": TOKEN}
    # Constant arguments such as 10**20 are folded by the compiler, so the
    # loop times the call and not the making of its arguments.
    timer = timeit.Timer("f({})".format(args_src), globals=namespace)
    number = 1
    while True:
        elapsed = timer.timeit(number)
        if elapsed >= target / 5 or number >= 10 ** 8:
            break
        number *= 10 if elapsed < target / 50 else 2
    number = max(1, int(number * target / max(elapsed, 1e-9)))
    return min(timer.repeat(repeat=repeat, number=number)) / number


def format_time(seconds):
    if seconds < 1e-6:
        return "{:.1f} ns".format(seconds * 1e9)
    if seconds < 1e-3:
        return "{:.2f} us".format(seconds * 1e6)
    return "{:.2f} ms".format(seconds * 1e3)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="repeats per case (default 5)")
    parser.add_argument("--target", type=float, default=0.1,
                        help="seconds per repeat (default 0.1)")
    parser.add_argument("--filter", default="", help="only cases whose function name contains TEXT")
    options = parser.parse_args(argv)

    print("velloran benchmark: Python {} ({}), {}".format(
        platform.python_version(), platform.python_implementation(), platform.machine()))
    print("module: {}".format(velloran.__file__))
    print("best of {} repeats, about {} s each\n".format(options.repeat, options.target))

    rows = []
    for name, args_src in CASES:
        if options.filter not in name:
            continue
        native = getattr(velloran, name)
        rendering = getattr(reference, name)
        namespace = {"TOKEN_DATA": TOKEN_DATA, "KEY32": KEY32, "IV": IV, "TOKEN": TOKEN}
        expected = eval("f({})".format(args_src), dict(namespace, f=rendering))
        got = eval("f({})".format(args_src), dict(namespace, f=native))
        if got != expected:
            raise SystemExit("{}({}): module gave {!r}, rendering {!r}".format(
                name, args_src, got, expected))
        t_native = best_time(native, args_src, options.repeat, options.target)
        t_rendering = best_time(rendering, args_src, options.repeat, options.target)
        rows.append((name, args_src, format_time(t_native), format_time(t_rendering),
                     "{:.2f}x".format(t_rendering / t_native)))

    header = ("function", "inputs", "module", "python", "ratio")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    line = "  ".join("{:<%d}" % w if i < 2 else "{:>%d}" % w for i, w in enumerate(widths))
    print(line.format(*header))
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print(line.format(*row))
    print("\nTOKEN_DATA = {!r}; KEY32 = {} bytes; IV = {} bytes; TOKEN = gen_auth_token("
          "TOKEN_DATA, KEY32, IV), {} bytes".format(TOKEN_DATA, len(KEY32), len(IV), len(TOKEN)))


if __name__ == "__main__":
    main()
