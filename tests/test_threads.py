"""Concurrent calls while another thread rebinds and deletes module attributes."""
import hashlib
import json
import threading
import time
import types

import pytest

import velloran

from module_helpers import (
    IV, KEY, Index, call_with_keywords, module_globals_restored, switching_often)

WORKERS = 8
RUN_SECONDS = 1.5

TOKEN_DATA = {"user": "zoë", "roles": ["admin", "ops"]}
PASSWORD = "correct horse battery staple"
PASSWORD_DIGEST = hashlib.sha256(PASSWORD.encode("utf-8")).hexdigest()

SHORT_INTERVALS = (("hrs", 3600), ("mins", 60), ("secs", 1))
DISPLAY_BY_TABLE = {
    "standard": "1 hour, 1 minute, 1 second",
    "short": "1 hr, 1 min, 1 sec",
}

PLAIN_JSON = json.dumps(TOKEN_DATA, ensure_ascii=False).encode("utf-8")
# A stand-in json module whose text is told apart from the real one's.
MARKED_JSON = types.SimpleNamespace(
    dumps=lambda value, ensure_ascii: "[" + json.dumps(value, ensure_ascii=ensure_ascii) + "]")
MARKED_PLAIN = b"[" + PLAIN_JSON + b"]"


@pytest.fixture
def restored_module():
    with module_globals_restored("intervals", "json"), switching_often():
        yield


def rebinder(stop, standard_intervals, real_json):
    while not stop.is_set():
        for intervals, json_module in ((SHORT_INTERVALS, MARKED_JSON),
                                       (standard_intervals, real_json),
                                       (None, None)):
            if intervals is None:
                del velloran.intervals
                del velloran.json
            else:
                velloran.intervals = intervals
                velloran.json = json_module
            time.sleep(0)


def worker(stop, failures, seen):
    try:
        while not stop.is_set():
            try:
                text = velloran.display_time(3661, None)
            except NameError as exc:
                assert str(exc) == "name 'intervals' is not defined"
                seen.add("intervals deleted")
            else:
                assert text in DISPLAY_BY_TABLE.values(), text
                seen.add(text)

            try:
                token = velloran.gen_auth_token(TOKEN_DATA, KEY, IV)
            except NameError as exc:
                assert str(exc) == "name 'json' is not defined"
                seen.add("json deleted")
            else:
                plain = velloran.decrypt_auth_token(token, KEY, IV)
                assert len(plain) % 64 == 0
                assert plain.rstrip(b" ") in (PLAIN_JSON, MARKED_PLAIN), plain
                seen.add(plain.rstrip(b" "))

            assert velloran.get_password_hash(PASSWORD) == PASSWORD_DIGEST
    except BaseException as exc:  # noqa: BLE001 - reported by the main thread
        failures.append(exc)
        stop.set()


def run_together(threads, stop, failures):
    """Runs the threads for RUN_SECONDS, or until one fails, and raises its failure."""
    for thread in threads:
        thread.start()
    stop.wait(RUN_SECONDS)
    stop.set()
    for thread in threads:
        thread.join(30)
    assert not any(thread.is_alive() for thread in threads)
    if failures:
        raise failures[0]


def test_calls_survive_concurrent_rebinding(restored_module):
    stop = threading.Event()
    failures = []
    seen = set()
    threads = [threading.Thread(target=worker, args=(stop, failures, seen)) for _ in range(WORKERS)]
    threads.append(threading.Thread(target=rebinder, args=(stop, velloran.intervals, velloran.json)))
    run_together(threads, stop, failures)
    # Every binding was actually met by some call.
    assert set(DISPLAY_BY_TABLE.values()) <= seen
    assert {PLAIN_JSON, MARKED_PLAIN} <= seen


def test_calls_read_a_keyword_dictionary_another_thread_changes(restored_module):
    # Only C code can share one keyword dictionary between calls; each value put in is
    # a fresh object, freed when the next replaces it.
    shared = {"seconds": 3661}
    stop = threading.Event()
    failures = []

    def changer():
        while not stop.is_set():
            shared["granularity"] = Index(1)
            shared["granularity"] = Index(3)
            del shared["granularity"]

    def caller():
        try:
            while not stop.is_set():
                text = call_with_keywords(velloran.display_time, (), shared)
                assert text in ("1 hour", "1 hour, 1 minute", "1 hour, 1 minute, 1 second"), text
        except BaseException as exc:  # noqa: BLE001 - reported by the main thread
            failures.append(exc)
            stop.set()

    threads = [threading.Thread(target=caller) for _ in range(WORKERS)]
    threads.append(threading.Thread(target=changer))
    run_together(threads, stop, failures)
