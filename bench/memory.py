"""Leak check: call each velloran function many times and report memory growth.

    python bench/memory.py [--calls N] [--traced-calls M] [--filter TEXT]

For each function (successful calls and a failing call of each) it warms up,
then reports the growth over N calls (default one million) of
- sys.getallocatedblocks(): live blocks of the object allocator;
- RSS: resident set size of the process (Linux /proc, else peak RSS);
and, over M further calls (default N/10, as tracing slows calls down a lot),
- tracemalloc: bytes held by Python's allocators.
A function that leaks an object per call shows about N blocks of growth; a few
blocks, a few hundred traced bytes (tracemalloc's own) or a few pages of RSS
are noise.  The whole run takes a few minutes.
"""
import argparse
import gc
import os
import sys
import time
import tracemalloc

import velloran

KEY = bytes(range(32))
IV = bytes(range(16))
TOKEN_DATA = {"user_id": 42, "exp": 1700000000, "roles": ["admin", "ops"]}
TOKEN = velloran.gen_auth_token(TOKEN_DATA, KEY, IV)


def rss_bytes():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, AttributeError):
        import resource
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        return peak if sys.platform == "darwin" else peak * 1024


def expect_error(func, *args, **kwargs):
    def call():
        try:
            func(*args, **kwargs)
        except Exception:  # noqa: BLE001 - the failure path is what is measured
            return
        raise AssertionError("call did not fail")
    return call


CASES = [
    ("display_time(3661)", lambda: velloran.display_time(3661)),
    ("display_time(-1, None)", lambda: velloran.display_time(-1, None)),
    ("display_time(10**20)", lambda: velloran.display_time(100000000000000000000)),
    ("display_time(90.5)", lambda: velloran.display_time(90.5)),
    ("display_time(seconds=61, granularity=1)",
     lambda: velloran.display_time(seconds=61, granularity=1)),
    ("display_time(1, 2.0) fails", expect_error(velloran.display_time, 1, 2.0)),
    ("display_time(1, unit=1) fails", expect_error(velloran.display_time, 1, unit=1)),
    ("get_password_hash('correct horse')", lambda: velloran.get_password_hash("correct horse")),
    ("get_password_hash(b'x') fails", expect_error(velloran.get_password_hash, b"x")),
    ("gen_auth_token(dict, key, iv)", lambda: velloran.gen_auth_token(TOKEN_DATA, KEY, IV)),
    ("gen_auth_token({1j}, key, iv) fails", expect_error(velloran.gen_auth_token, {1j}, KEY, IV)),
    ("decrypt_auth_token(token, key, iv)", lambda: velloran.decrypt_auth_token(TOKEN, KEY, IV)),
    ("decrypt_auth_token(data=..) fails",
     expect_error(velloran.decrypt_auth_token, data=TOKEN, iv=IV)),
]


def measure(call, calls, traced_calls):
    """Growth of (blocks, RSS) over `calls` calls, then of traced bytes over `traced_calls`."""
    for _ in range(1000):
        call()
    gc.collect()
    blocks0, rss0 = sys.getallocatedblocks(), rss_bytes()
    started = time.perf_counter()
    for _ in range(calls):
        call()
    elapsed = time.perf_counter() - started
    gc.collect()
    blocks, rss = sys.getallocatedblocks() - blocks0, rss_bytes() - rss0
    traced = None
    if traced_calls:
        tracemalloc.start()
        traced0 = tracemalloc.get_traced_memory()[0]
        for _ in range(traced_calls):
            call()
        gc.collect()
        traced = tracemalloc.get_traced_memory()[0] - traced0
        tracemalloc.stop()
    return blocks, rss, traced, elapsed


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=1000000, help="calls per case (default 1e6)")
    parser.add_argument("--traced-calls", type=int, default=None,
                        help="calls per case under tracemalloc (default calls/10, 0: none)")
    parser.add_argument("--filter", default="", help="only cases whose label contains TEXT")
    options = parser.parse_args(argv)
    traced_calls = options.calls // 10 if options.traced_calls is None else options.traced_calls

    print("{} calls per case ({} under tracemalloc); Python {}".format(
        options.calls, traced_calls, sys.version.split()[0]))
    header = "{:<42} {:>10} {:>12} {:>14} {:>8}".format(
        "case", "blocks", "RSS bytes", "traced bytes", "seconds")
    print(header)
    print("-" * len(header))
    for label, call in CASES:
        if options.filter not in label:
            continue
        blocks, rss, traced, elapsed = measure(call, options.calls, traced_calls)
        print("{:<42} {:>+10} {:>+12} {:>14} {:>8.1f}".format(
            label, blocks, rss, "-" if traced is None else "{:+d}".format(traced), elapsed),
            flush=True)


if __name__ == "__main__":
    main()
