"""Calls per second of each function from 1 and from 2 threads, in one process.

    python bench/threads.py [--seconds S] [--repeats N] [--filter TEXT]

Meant for a free-threaded interpreter (3.13t) with the GIL off, where two threads
calling the module should get about twice the calls of one; on a GIL build the ratio
stays near 1 or below. Each function is called with the same arguments as bench.py's
everyday cases, its result checked once first; then, N times (default 5), for 1 thread
and for 2 threads in turn, every thread calls it in batches of BATCH calls until S
seconds (default 1) have passed since all started together, and the calls of all
threads are added up. Each count is the best of its N: a busy spell of the machine only
ever lowers a count, and taking turns lets it weigh on both alike.
Each thread calls through a functools.partial it made itself, so that the loop shares
no reference count between threads: a function object or module that both threads'
bytecode loads is increfed by both, which on 3.13t alone held the control to 0.85x.
The goal is at least 1.8x for display_time on 2 cores. On a loaded machine the figures
still move, and the ratio with them; the first row, a built-in that shares nothing,
shows what two threads could get at the time.

Where the real cryptography has no build (3.13t) the token and digest functions run on
the stand-in of .ci/crypto-stand-in, whose AES is pure Python: their figures then time
the stand-in more than the module, and the header says which package is in use.
"""
import argparse
import functools
import hashlib
import json
import os
import platform
import sys
import sysconfig
import threading
import time

import velloran

KEY32 = bytes(range(32))
IV = bytes(range(100, 116))
TOKEN_DATA = {"user_id": 42, "exp": 1700000000, "roles": ["admin", "ops"]}
TOKEN = velloran.gen_auth_token(TOKEN_DATA, KEY32, IV)
PLAIN = json.dumps(TOKEN_DATA, ensure_ascii=False).encode("utf-8")
PLAIN += b" " * (64 - len(PLAIN) % 64)
PASSWORD = "correct horse battery staple"
DIGEST = hashlib.sha256(PASSWORD.encode("utf-8")).hexdigest()
BATCH = 100

# name, function, arguments, expected result. The control is a built-in that shares
# nothing between threads: its ratio is what the machine gives two threads at the time.
CASES = [
    ("control: len()", len, (PASSWORD,), len(PASSWORD)),
    ("display_time", velloran.display_time, (3661,), "1 hour, 1 minute"),
    ("display_time(granularity=None)", velloran.display_time, (694861, None),
     "1 week, 1 day, 1 hour, 1 minute, 1 second"),
    ("get_password_hash", velloran.get_password_hash, (PASSWORD,), DIGEST),
    ("gen_auth_token", velloran.gen_auth_token, (TOKEN_DATA, KEY32, IV), TOKEN),
    ("decrypt_auth_token", velloran.decrypt_auth_token, (TOKEN, KEY32, IV), PLAIN),
]


def calls_per_second(func, args, threads, seconds):
    """Calls per second of func(*args) from `threads` threads together."""
    start = threading.Barrier(threads + 1)
    counts = [0] * threads

    def loop(index):
        call = functools.partial(func, *args)  # this thread's own
        start.wait()
        deadline = begun[0] + seconds
        n = 0
        while time.perf_counter() < deadline:
            for _ in range(BATCH):
                call()
            n += BATCH
        counts[index] = n

    begun = [0.0]
    workers = [threading.Thread(target=loop, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    begun[0] = time.perf_counter()
    start.wait()
    for worker in workers:
        worker.join()
    return sum(counts) / (time.perf_counter() - begun[0])


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=1.0,
                        help="how long each measurement runs (default 1)")
    parser.add_argument("--repeats", type=int, default=5,
                        help="measurements of each count, the best kept (default 5)")
    parser.add_argument("--filter", default="", help="only the functions whose name has TEXT")
    options = parser.parse_args(argv)

    import cryptography

    free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
    gil = sys._is_gil_enabled() if hasattr(sys, "_is_gil_enabled") else True
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("%s %s%s on %s, %d cores; GIL %s; cryptography %s" % (
        platform.python_implementation(), platform.python_version(),
        "t" if free_threaded else "", platform.machine(), cores,
        "enabled" if gil else "disabled", cryptography.__version__))
    print("%-32s %14s %14s %7s" % ("function", "1 thread /s", "2 threads /s", "ratio"))
    for name, func, args, expected in CASES:
        if options.filter not in name:
            continue
        result = func(*args)
        assert result == expected, (name, result)
        one = two = 0.0
        for _ in range(options.repeats):
            one = max(one, calls_per_second(func, args, 1, options.seconds))
            two = max(two, calls_per_second(func, args, 2, options.seconds))
        print("%-32s %14.0f %14.0f %6.2fx" % (name, one, two, two / one))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
