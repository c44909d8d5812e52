"""get_password_hash: SHA-256 of the password's UTF-8 bytes as lower-case hex."""
import hashlib
import sys

import pytest

import velloran

from module_helpers import module_entries, module_globals_restored

# Calls in any other form than one positional argument: test_arguments.py.


@pytest.fixture(autouse=True)
def restore_globals():
    with module_globals_restored("hashes", "_backend"):
        yield


@pytest.mark.parametrize(
    "password, digest",
    [
        # FIPS 180-4 examples
        ("abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
        (
            "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
        ),
        ("", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
    ],
)
def test_published_digests(password, digest):
    assert velloran.get_password_hash(password) == digest


@pytest.mark.parametrize(
    "password",
    [
        "password",
        "Password",
        "password ",
        "p\u00e4ssw\u00f6rd",
        "caf\u00e9",  # precomposed
        "cafe\u0301",  # combining accent
        "\u65e5\u672c\u8a9e",
        "\U0001F511 key",
        "nul\x00inside",
        "x" * 1000,
    ],
)
def test_matches_sha256_of_utf8_bytes(password):
    result = velloran.get_password_hash(password)
    assert type(result) is str
    assert result == hashlib.sha256(password.encode("utf-8")).hexdigest()


class Password(str):
    pass


@pytest.mark.parametrize("make", [str, Password], ids=["str", "str-subclass"])
@pytest.mark.parametrize("text", ["p\u00e4ssw\u00f6rd" * 1000, "\U0001F511" * 1000, "ascii" * 1000])
def test_the_password_object_is_left_as_it_was(make, text):
    # No UTF-8 copy may stay behind inside the caller's text: a second plain copy of
    # the password that its owner cannot wipe.
    password = make(text)
    size = sys.getsizeof(password)
    velloran.get_password_hash(password)
    assert sys.getsizeof(password) == size
    assert velloran.get_password_hash(password) == hashlib.sha256(text.encode("utf-8")).hexdigest()


def test_str_subclass_is_hashed_by_its_characters():
    class Secret(str):
        def encode(self, *args, **kwargs):
            raise AssertionError("encode override must not be used")

        def __str__(self):
            return "something else"

    result = velloran.get_password_hash(Secret("hunter2"))
    assert result == hashlib.sha256(b"hunter2").hexdigest()
    assert type(result) is str


@pytest.mark.parametrize(
    "password, error",
    [
        (b"hunter2", TypeError),
        (bytearray(b"hunter2"), TypeError),
        (None, TypeError),
        (1, TypeError),
        ("\ud800", UnicodeEncodeError),
    ],
)
def test_refused_passwords(password, error):
    with pytest.raises(error) as excinfo:
        velloran.get_password_hash(password)
    assert module_entries(excinfo) == ["velloran.get_password_hash"]


class Untouchable:
    """A password that fails the test if anything looks at it."""

    def __getattribute__(self, name):
        raise AssertionError("password examined: " + name)


@pytest.mark.parametrize("name", ["hashes", "_backend"])
def test_missing_name_is_reported_before_the_password_is_used(name):
    delattr(velloran, name)
    with pytest.raises(NameError) as excinfo:
        velloran.get_password_hash(Untouchable())
    assert str(excinfo.value) == "name '%s' is not defined" % name
    assert module_entries(excinfo) == ["velloran.get_password_hash"]


def test_hashing_steps_run_in_order_through_rebound_names():
    log = []
    algorithm = object()
    backend = velloran._backend

    class Finalized:
        def hex(self, *args):
            log.append(("hex", args))
            return "digest-text"

    class Digest:
        def __getattribute__(self, name):
            log.append(("digest." + name,))
            return object.__getattribute__(self, name)

        def update(self, *args):
            log.append(("update", args))

        def finalize(self, *args):
            log.append(("finalize", args))
            return Finalized()

    class Hashes:
        def __getattribute__(self, name):
            log.append(("hashes." + name,))
            return object.__getattribute__(self, name)

        def SHA256(self, *args, **kwargs):
            log.append(("SHA256", args, kwargs))
            return algorithm

        def Hash(self, *args, **kwargs):
            log.append(("Hash", args, kwargs))
            return Digest()

    velloran.hashes = Hashes()
    assert velloran.get_password_hash("p\u00e4ss") == "digest-text"

    assert log == [
        ("hashes.Hash",),
        ("hashes.SHA256",),
        ("SHA256", (), {}),
        ("Hash", (algorithm,), {"backend": backend}),
        ("digest.update",),
        ("update", (bytearray(b"p\xc3\xa4ss"),)),
        ("digest.finalize",),
        ("finalize", ()),
        ("hex", ()),
    ]
    assert type(log[5][1][0]) is bytearray

    # a password that is not text fails only once the hash object exists
    del log[:]
    with pytest.raises(TypeError):
        velloran.get_password_hash(None)
    assert log[-2:] == [("Hash", (algorithm,), {"backend": backend}), ("digest.update",)]
