"""Typed use of velloran.

Checked with ``mypy --strict`` against the installed type stubs and also run as a
script, so the example has to be both well-typed and true.
"""
import hashlib
import json
from decimal import Decimal
from fractions import Fraction
from typing import Iterable, Optional, Tuple

import velloran

KEY = bytes(range(32))
IV = bytes(range(16))


class Parts:
    """A granularity given through the index protocol rather than as an int."""

    def __index__(self) -> int:
        return 3


def describe(seconds: float, parts: Optional[int] = 2) -> str:
    return velloran.display_time(seconds, parts)


def durations() -> None:
    assert describe(3661) == "1 hour, 1 minute"
    assert describe(90.5, None) == "1.0 minute, 30.0 seconds"
    assert velloran.display_time(seconds=61, granularity=1) == "1 minute"
    assert velloran.display_time(3661, Parts()) == "1 hour, 1 minute, 1 second"
    assert velloran.display_time(3661, True) == "1 hour"
    # Any number with //, * and - against the int counts.
    assert velloran.display_time(Decimal("3661.5"), None) == "1 hour, 1 minute, 1 second"
    assert velloran.display_time(Fraction(183, 2)) == "1 minute, 31 seconds"

    rows: Iterable[Tuple[str, int]] = velloran.intervals
    assert ("hours", 3600) in tuple(rows)
    try:
        velloran.intervals = [("hours", 3600), ("minutes", 60)]
        assert velloran.display_time(90061) == "25 hours, 1 minute"
    finally:
        velloran.intervals = rows


def digests() -> None:
    digest: str = velloran.get_password_hash("pässword")
    assert digest == hashlib.sha256("pässword".encode("utf-8")).hexdigest()

    # The crypto names the module binds carry the crypto package's own types.
    h = velloran.hashes.Hash(velloran.hashes.SHA256(), backend=velloran._backend)
    h.update(b"")
    assert h.finalize().hex() == velloran.get_password_hash("")


def tokens() -> None:
    claims = {"user": "ada", "roles": ["admin"]}
    token: bytes = velloran.gen_auth_token(claims, KEY, IV)
    plain: bytes = velloran.decrypt_auth_token(token, KEY, IV)
    assert len(token) % 64 == 0
    assert json.loads(plain.decode("utf-8")) == claims
    # bytearray and memoryview serve as key, IV and token as well as bytes do.
    assert velloran.gen_auth_token(claims, bytearray(KEY), memoryview(IV)) == token
    view = memoryview(bytearray(token))
    assert velloran.decrypt_auth_token(view, memoryview(KEY), bytearray(IV)) == plain

    cipher = velloran.Cipher(
        velloran.algorithms.AES(KEY), velloran.modes.CBC(IV), backend=velloran._backend
    )
    decryptor = cipher.decryptor()
    assert decryptor.update(token) + decryptor.finalize() == plain
    assert velloran.json.loads(plain) == claims


def _rejected_by_the_stubs() -> None:
    """Never called: each line is a call the stubs must refuse.

    ``--strict`` reports an unused ``type: ignore``, so a stub that let one of these
    through fails the check.
    """
    velloran.display_time("90")  # type: ignore[arg-type]
    velloran.display_time(90j)  # type: ignore[arg-type]
    velloran.display_time(90, 2.5)  # type: ignore[arg-type]
    velloran.display_time(90, granularity="2")  # type: ignore[arg-type]
    velloran.display_time(90, 2, 3)  # type: ignore[call-arg]
    velloran.get_password_hash(password="x")  # type: ignore[call-arg]
    velloran.get_password_hash(b"x")  # type: ignore[arg-type]
    velloran.gen_auth_token({}, "key", IV)  # type: ignore[arg-type]
    velloran.gen_auth_token({}, KEY)  # type: ignore[call-arg]
    velloran.decrypt_auth_token("token", KEY, IV)  # type: ignore[arg-type]
    text: str = velloran.gen_auth_token({}, KEY, IV)  # type: ignore[assignment]
    velloran.intervals = [("hours", "3600")]  # type: ignore[list-item]


if __name__ == "__main__":
    durations()
    digests()
    tokens()
    print("usage example ran")
