"""Instructions per call of velloran and of the pure-Python rendering, by callgrind.

    python bench/callgrind_share.py [--calls N] [--filter TEXT] [--module-only]

For each function, runs N calls under `valgrind --tool=callgrind` and the same
script with no calls, and attributes the difference in instructions by shared
object: the module's own shared object against everything else (the interpreter,
json, cryptography and its OpenSSL). The same is counted for the rendering in
bench/reference.py. Instruction counts do not depend on the machine's load: the
module's own column repeats exactly from run to run, while the whole-program totals move
by up to about 2 % (bench/README.md).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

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

SCRIPT = """
import sys, velloran
sys.path.insert(0, %r)
import reference
KEY32 = bytes(range(32)); IV = bytes(range(100, 116))
TOKEN_DATA = {"user_id": 42, "exp": 1700000000, "roles": ["admin", "ops"]}
TOKEN = velloran.gen_auth_token(TOKEN_DATA, KEY32, IV)
f = getattr(velloran if sys.argv[3] == "module" else reference, sys.argv[1])
def run(calls):
    for _ in range(calls):
        %s
%s(5)          # warm-up: first-call costs of the interpreter and the package
run(int(sys.argv[2]))
"""



def instructions_by_object(expr, name, calls, implementation):
    """{shared object: instructions} of one callgrind run."""
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "calls.py")
        with open(script, "w") as out:
            out.write(SCRIPT % (os.path.dirname(os.path.abspath(__file__)), expr, "run"))
        profile = os.path.join(folder, "callgrind.out")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
             sys.executable, script, name, str(calls), implementation],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        report = subprocess.run(
            ["callgrind_annotate", "--threshold=100", "--inclusive=no", profile],
            check=True, capture_output=True, text=True,
        ).stdout
    totals = {}
    for line in report.splitlines():
        match = re.match(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?\S.*\[(.+)\]\s*$", line)
        if match:
            count = int(match.group(1).replace(",", ""))
            shared_object = match.group(2)
            totals[shared_object] = totals.get(shared_object, 0) + count
    return totals


def per_call(name, expr, calls, implementation):
    """(all instructions, the module's own) per call."""
    with_calls = instructions_by_object(expr, name, calls, implementation)
    without = instructions_by_object(expr, name, 0, implementation)
    delta = {obj: with_calls.get(obj, 0) - without.get(obj, 0) for obj in with_calls}
    own = sum(v for obj, v in delta.items() if "velloran" in os.path.basename(obj))
    return sum(delta.values()) / calls, own / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--filter", default="", help="only calls whose text contains TEXT")
    parser.add_argument("--module-only", action="store_true",
                        help="leave out the pure-Python rendering")
    args = parser.parse_args()
    print("call                                         module instr/call  own code  share"
          "  python instr/call  ratio")
    for name, expr in CASES:
        label = name + expr[1:]
        if args.filter not in label:
            continue
        total, own = per_call(name, expr, args.calls, "module")
        line = "{:<44} {:>18,.0f} {:>9,.0f} {:>5.1f} %".format(label, total, own, 100 * own / total)
        if not args.module_only:
            python_total, _ = per_call(name, expr, args.calls, "python")
            line += " {:>18,.0f} {:>6.2f}x".format(python_total, python_total / total)
        print(line, flush=True)


if __name__ == "__main__":
    main()
