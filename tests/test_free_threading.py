"""All four functions from many threads at once while the unit table changes under them:
a stress test for free-threaded interpreters, which runs (shorter) on every build.

Ten threads: eight workers that call the four functions and check every result, one
that rebinds `velloran.intervals` between fresh tuple and list tables (each freed
once the next one is bound, possibly while a call still walks it) and to one shared
list, and one that replaces that list's rows in place, one row at a time and all at
once, changing its length too. A call must give the text of one table the binding
actually held, or of one state the shared list actually passed through: never a mix,
a crash or another thread's result. test_threads.py covers deleted and rebound names
(json, intervals); this file covers tables changing under the calls and, on a
free-threaded build, that the module runs without the GIL.

VELLORAN_STRESS_SECONDS sets how long the threads run (default 1.5 s);
.ci/free-threaded.sh runs this file longer on CPython 3.13t, and under ThreadSanitizer.
"""
import hashlib
import itertools
import os
import sys
import sysconfig
import threading
import time

import pytest

import velloran

from module_helpers import IV, KEY, module_globals_restored, reference, switching_often

WORKERS = 8
RUN_SECONDS = float(os.environ.get("VELLORAN_STRESS_SECONDS", "1.5"))
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))

SECONDS = 90061  # 1 day, 1 hour, 1 minute and 1 second
GRANULARITIES = (None, 2, -1)

LONG = (("hours", 3600), ("minutes", 60), ("seconds", 1))
SHORT = (("hrs", 3600), ("mins", 60), ("secs", 1))
DAYS = (("days", 86400),) + LONG


def shared_list_states():
    """Every state the in-place writer below takes the shared list through."""
    states = [LONG]
    for target, source in ((SHORT, LONG), (LONG, SHORT)):
        for i in range(len(target)):
            states.append(target[:i + 1] + source[i + 1:])
    return states + [DAYS]


def texts(tables):
    """{granularity: the texts the tables give for SECONDS}."""
    return {g: {reference.bind({"intervals": t}).display_time(SECONDS, g) for t in tables}
            for g in GRANULARITIES}


# What a call may return: the text of any table that was bound, or of any state of the
# shared list; a state that only the shared list passes through proves the in-place
# writer was met.
EXPECTED = texts([LONG, SHORT, DAYS] + shared_list_states())
ONLY_IN_PLACE = set(texts(shared_list_states())[None]) - set(texts([LONG, SHORT, DAYS])[None])


def fresh(rows, kind):
    """A new table of new rows: nothing of it is shared with an earlier binding."""
    return kind((name, count) for name, count in rows)


def rebinder(stop, shared):
    while not stop.is_set():
        for table in (fresh(LONG, tuple), fresh(SHORT, list), shared, fresh(DAYS, tuple),
                      fresh(LONG, list), shared, fresh(SHORT, tuple)):
            velloran.intervals = table
            time.sleep(0)


def in_place_writer(stop, shared):
    while not stop.is_set():
        for target in (SHORT, LONG):
            for i, row in enumerate(target):
                shared[i] = row
        shared[:] = DAYS
        shared[:] = LONG


class Work:
    """One worker's passwords and token values, with their digests, tokens and plain
    texts made beforehand by the pure-Python rendering; no other worker uses them."""

    def __init__(self, number):
        self.passwords = ["password {} {} \u00e9".format(number, i) for i in range(5)]
        self.digests = [hashlib.sha256(p.encode("utf-8")).hexdigest() for p in self.passwords]
        self.token_data = [{"worker": number, "n": i, "text": "zo\u00eb"} for i in range(5)]
        self.tokens = [reference.gen_auth_token(d, KEY, IV) for d in self.token_data]
        self.plains = [reference.decrypt_auth_token(t, KEY, IV) for t in self.tokens]
        self.texts = set()  # the display texts met
        self.rounds = 0


def worker(work):
    """Calls the four functions until stopped, and checks each result."""
    while not work.stop.is_set():
        i = work.rounds % 5
        for granularity in GRANULARITIES:
            text = velloran.display_time(SECONDS, granularity)
            assert text in EXPECTED[granularity], (granularity, text)
            work.texts.add(text)
        digest = velloran.get_password_hash(work.passwords[i])
        assert digest == work.digests[i], (work.passwords[i], digest)
        token = velloran.gen_auth_token(work.token_data[i], KEY, IV)
        assert token == work.tokens[i], (work.token_data[i], token)
        plain = velloran.decrypt_auth_token(work.tokens[i], KEY, IV)
        assert plain == work.plains[i], (work.tokens[i], plain)
        work.rounds += 1


def met(works):
    """Whether every worker ran a whole round, and calls met the text of each table
    and of a state that only the shared list passes through."""
    seen = set().union(*(work.texts for work in works))
    return (all(work.rounds for work in works),
            texts([LONG])[None] <= seen, texts([SHORT])[None] <= seen,
            texts([DAYS])[None] <= seen, bool(ONLY_IN_PLACE & seen))


def test_four_functions_while_tables_change(restored_intervals):
    shared = list(LONG)
    stop = threading.Event()
    start = threading.Barrier(WORKERS + 3)
    failures = []

    def run(name, target, *args):
        try:
            start.wait(60)
            target(*args)
        except BaseException as exc:  # noqa: BLE001 - reported by the main thread
            failures.append((name, exc))
            stop.set()

    works = [Work(n) for n in range(WORKERS)]
    for work in works:
        work.stop = stop
    threads = [threading.Thread(target=run, args=("worker %d" % n, worker, work))
               for n, work in enumerate(works)]
    threads.append(threading.Thread(target=run, args=("rebinder", rebinder, stop, shared)))
    threads.append(threading.Thread(target=run, args=("in-place writer", in_place_writer,
                                                      stop, shared)))
    for thread in threads:
        thread.start()
    start.wait(60)
    # RUN_SECONDS at least, and on until every worker has run and every kind of table
    # was met (a loaded machine may need longer), within a bound.
    deadline = time.monotonic() + RUN_SECONDS + 60
    stop.wait(RUN_SECONDS)
    while not stop.is_set() and not all(met(works)) and time.monotonic() < deadline:
        stop.wait(0.05)
    stop.set()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads)
    if failures:
        name, exc = failures[0]
        raise AssertionError("{} failed ({} failures in all)".format(name, len(failures))) \
            from exc
    rounds = [work.rounds for work in works]
    assert all(rounds), rounds  # every worker ran whole rounds
    seen = set().union(*(work.texts for work in works))
    assert all(met(works)), sorted(seen)


@pytest.fixture
def restored_intervals():
    with module_globals_restored("intervals"), switching_often():
        yield


@pytest.mark.skipif(not FREE_THREADED, reason="only a free-threaded build runs without the GIL")
def test_the_import_keeps_the_gil_off(python):
    # A fresh interpreter, whatever PYTHON_GIL this one runs under; warnings are errors,
    # so a module that turned the GIL back on would fail the import with its warning.
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}
    output = python(
        """
        import sys
        assert not sys._is_gil_enabled(), "the GIL is on before the import"
        import velloran
        assert not sys._is_gil_enabled(), "the import turned the GIL on"
        assert velloran.display_time(3661) == "1 hour, 1 minute"
        print("gil off")
        """,
        "-W", "error", env=env)
    assert output == "gil off\n"
    assert sys.version_info[:2] >= (3, 13)


def test_list_rows_replaced_in_place_are_read_whole(restored_intervals):
    """A list table of list rows (what json.loads gives) whose rows another thread
    replaces in place, name and count at once: each row is read whole, so a call gives
    the text of some state of every row, never a row torn between two."""
    states = ((["hours", 3600], ["days", 86400]), (["minutes", 60], ["mins", 60]),
              (["seconds", 1], ["secs", 1]))
    expected = texts([tuple(map(tuple, rows)) for rows in itertools.product(*states)])
    table = [list(first) for first, _ in states]
    velloran.intervals = table
    stop = threading.Event()
    flips = [0]
    failures = []

    def flipper():
        while not stop.is_set():
            for row, pair in zip(table, states):
                row[:] = pair[1] if row == pair[0] else pair[0]
            flips[0] += 1

    def caller():
        try:
            while not stop.is_set():
                for granularity in GRANULARITIES:
                    text = velloran.display_time(SECONDS, granularity)
                    assert text in expected[granularity], (granularity, text)
        except BaseException as exc:  # noqa: BLE001 - reported by the main thread
            failures.append(exc)
            stop.set()

    threads = [threading.Thread(target=flipper)] + [threading.Thread(target=caller)
                                                    for _ in range(4)]
    for thread in threads:
        thread.start()
    stop.wait(RUN_SECONDS / 2)
    stop.set()
    for thread in threads:
        thread.join(60)
    assert not failures, failures[0]
    assert flips[0] > 0
