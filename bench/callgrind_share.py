"""Instructions per call of velloran and of the pure-Python rendering, by callgrind.

    python bench/callgrind_share.py [--calls N] [--filter TEXT] [--jobs N] [--module-only]
    python bench/callgrind_share.py --ideal [--calls N] [--filter TEXT] [--jobs N]
    python bench/callgrind_share.py --off-path [--calls N] [--filter TEXT] [--jobs N]

For each function, runs N calls under `valgrind --tool=callgrind` and the same
script with no calls, and attributes the difference in instructions by shared
object: the module's own shared object against everything else (the interpreter,
json, cryptography and its OpenSSL). The same is counted for the rendering in
bench/reference.py. Instruction counts do not depend on the machine's load: the
module's own column repeats exactly from run to run of one build, while the
whole-program totals move a little (up to 0.2 % between two runs; bench/README.md).

--ideal counts display_time's everyday calls against ideal_display_time, the least
a built-in can do for them in the calling form the module takes (the vector form before
3.9, the tuple-and-dictionary form from 3.9; bench/floor/velloran_floor.c, built on
demand by bench/build_floor.py): instructions per call of the whole program, the
calling loop included, and module / ideal.

--off-path counts the cases of bench.py's OFF_PATH, display_time over other unit
tables and amounts, against the plain loop of bench.py (idiomatic) over the same
table: instructions per call of the whole program, and loop / module.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402
import build_floor  # noqa: E402

# (function, call); display_time with the everyday inputs.
CASES = [
    ("display_time", "f(3661)"),
    ("display_time", "f(694861, None)"),
    ("display_time", "f(59)"),
    ("display_time", "f(0)"),
    ("display_time", "f(-1, None)"),
    ("display_time", "f(90.5)"),
    ("display_time", "f(seconds=3661, granularity=3)"),
    ("get_password_hash", 'f("correct horse battery staple")'),
    ("gen_auth_token", "f(TOKEN_DATA, KEY32, IV)"),
    ("decrypt_auth_token", "f(TOKEN, KEY32, IV)"),
]

# The script each callgrind run executes: argv[1] calls of EXPR, after SETUP has
# bound `f` (and the names EXPR reads) from argv[2], the implementation, and
# argv[3], the case.
SCRIPT = """
import sys
sys.path.insert(0, %(here)r)
%(setup)s
def run(calls):
    for _ in range(calls):
        %(expr)s
run(5)          # warm-up: first-call costs of the interpreter and the package
run(int(sys.argv[1]))
"""

# argv[3]: the function's name; "module" or "python".
RENDERING_SETUP = """
import velloran
import reference
KEY32 = bytes(range(32)); IV = bytes(range(100, 116))
TOKEN_DATA = {"user_id": 42, "exp": 1700000000, "roles": ["admin", "ops"]}
TOKEN = velloran.gen_auth_token(TOKEN_DATA, KEY32, IV)
f = getattr(velloran if sys.argv[2] == "module" else reference, sys.argv[3])
"""

# "module" or "ideal"; both import both, so that only the calls differ.
IDEAL_SETUP = """
import velloran
import build_floor
ideal = build_floor.same_form_ideal(build_floor.load())
f = velloran.display_time if sys.argv[2] == "module" else ideal
"""

# argv[3]: the table's name in bench.TABLES; "module" or "loop".
OFF_PATH_SETUP = """
import velloran
import bench
globals().update(bench.NAMES)
table = bench.TABLES[sys.argv[3]]
if sys.argv[2] == "module":
    velloran.intervals = table
    f = velloran.display_time
else:
    f = bench.idiomatic(table)
"""


def instructions_by_object(setup, expr, calls, implementation, case):
    """{shared object: instructions} of one callgrind run."""
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "calls.py")
        with open(script, "w") as out:
            out.write(SCRIPT % {"here": HERE, "setup": setup, "expr": expr})
        profile = os.path.join(folder, "callgrind.out")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
             sys.executable, script, str(calls), implementation, case],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        return read_profile(profile)


def read_profile(profile):
    """{shared object: instructions} of a callgrind profile, its self costs read
    straight from the file (whose `summary:` they add up to)."""
    names = {}
    totals = {}
    shared_object = None
    after_calls = False
    with open(profile) as lines:
        for line in lines:
            if line[:1].isdigit() or line[:1] in "+-*":
                # The cost line after calls= is the call's inclusive cost, not the
                # caller's own.
                if not after_calls:
                    totals[shared_object] = totals.get(shared_object, 0) + int(line.split()[1])
                after_calls = False
            elif line.startswith(("ob=", "cob=")):
                # "(id) name" names an object, "(id)" alone refers to one named
                # before; cob= names the callee's, ob= sets whose costs follow.
                key, _, value = line.rstrip("\n").partition("=")
                ident, _, name = value.partition(" ")
                if name:
                    names[ident] = name
                if key == "ob":
                    shared_object = names[ident]
            elif line.startswith("calls="):
                after_calls = True
            elif line.startswith("summary:"):
                summary = int(line.split()[1])
    if sum(totals.values()) != summary:
        raise SystemExit("{}: the costs read add up to {}, its summary says {}".format(
            profile, sum(totals.values()), summary))
    return totals


def per_call(setup, expr, calls, implementation, case):
    """(all instructions, the module's own) per call."""
    with_calls = instructions_by_object(setup, expr, calls, implementation, case)
    without = instructions_by_object(setup, expr, 0, implementation, case)
    delta = {obj: with_calls.get(obj, 0) - without.get(obj, 0) for obj in with_calls}
    own = sum(v for obj, v in delta.items() if "velloran" in os.path.basename(obj))
    return sum(delta.values()) / calls, own / calls


def measured(runs, args):
    """per_call of each (setup, expr, implementation, case) of `runs`, in order,
    with --jobs callgrind runs at a time."""
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        yield from pool.map(lambda run: per_call(run[0], run[1], args.calls, run[2], run[3]),
                            runs)


def chosen(cases, args, text):
    """The cases whose text, as their table prints it, contains --filter's; none is an
    error."""
    cases = [case for case in cases if args.filter in text(case)]
    if not cases:
        raise SystemExit("no case's text contains {!r}".format(args.filter))
    return cases


def rendering_table(args):
    cases = chosen(CASES, args, lambda case: case[0] + case[1][1:])
    print("{:<49} module instr/call  own code  share  python instr/call  ratio".format("call"))
    implementations = ["module"] + ([] if args.module_only else ["python"])
    results = measured([(RENDERING_SETUP, expr, implementation, name)
                        for name, expr in cases for implementation in implementations], args)
    for name, expr in cases:
        total, own = next(results)
        line = "{:<49} {:>18,.0f} {:>9,.0f} {:>5.1f} %".format(
            name + expr[1:], total, own, 100 * own / total)
        if not args.module_only:
            python_total, _ = next(results)
            line += " {:>18,.0f} {:>6.2f}x".format(python_total, python_total / total)
        print(line, flush=True)


def ideal_table(args):
    ideal = build_floor.same_form_ideal(build_floor.load())  # built here: the runs only load it
    cases = chosen([expr for name, expr in CASES if name == "display_time"], args,
                   lambda expr: "display_time" + expr[1:])
    for expr in cases:
        args_src = expr[2:-1]
        bench.check(expr, [("module", bench.call(bench.velloran.display_time, args_src)),
                           ("ideal", bench.call(ideal, args_src))])
    print("{:<41} module instr/call  ideal instr/call  module/ideal".format("call"))
    results = measured([(IDEAL_SETUP, expr, implementation, "display_time")
                        for expr in cases for implementation in ("module", "ideal")], args)
    for expr in cases:
        (module, _), (ideal_total, _) = next(results), next(results)
        print("{:<41} {:>18,.0f} {:>17,.0f} {:>12.2f}x".format(
            "display_time" + expr[1:], module, ideal_total, module / ideal_total), flush=True)


def off_path_table(args):
    cases = chosen(bench.OFF_PATH, args, lambda case: "{} {}".format(*case))
    saved = bench.velloran.intervals
    for table_name, args_src in cases:
        table = bench.TABLES[table_name]
        bench.velloran.intervals = table
        try:
            bench.check("{} over {}".format(args_src, table_name),
                        [("loop", bench.call(bench.idiomatic(table), args_src)),
                         ("module", bench.call(bench.velloran.display_time, args_src))])
        finally:
            bench.velloran.intervals = saved
    print("intervals  amount           loop instr/call  module instr/call  loop/module")
    results = measured([(OFF_PATH_SETUP, "f({})".format(args_src), implementation, table_name)
                        for table_name, args_src in cases
                        for implementation in ("loop", "module")], args)
    for table_name, args_src in cases:
        (loop, _), (module, _) = next(results), next(results)
        print("{:<10} {:<15} {:>16,.0f} {:>18,.0f} {:>11.2f}x".format(
            table_name, args_src, loop, module, loop / module), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--jobs", type=int, default=1,
                        help="callgrind runs at a time (default 1; counts do not change)")
    parser.add_argument("--filter", default="",
                        help="only the cases whose text, as the table prints it, contains TEXT")
    parser.add_argument("--module-only", action="store_true",
                        help="leave out the pure-Python rendering")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--ideal", action="store_true",
                      help="display_time's everyday calls against the ideal built-in")
    mode.add_argument("--off-path", action="store_true",
                      help="bench.py's off-path cases against the plain loop")
    args = parser.parse_args()
    if args.ideal:
        ideal_table(args)
    elif args.off_path:
        off_path_table(args)
    else:
        rendering_table(args)


if __name__ == "__main__":
    main()
