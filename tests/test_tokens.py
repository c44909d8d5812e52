"""gen_auth_token / decrypt_auth_token: JSON text, space fill to 64 bytes, AES-CBC."""
import json
import shutil
import subprocess
import sys
import types

import pytest
from cryptography.hazmat.backends import default_backend
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import velloran

from module_helpers import IV, KEY, OTHER_IV, module_entries, module_globals_restored

REBINDABLE = ("Cipher", "algorithms", "modes", "_backend", "json")


@pytest.fixture(autouse=True)
def restore_globals():
    with module_globals_restored(*REBINDABLE):
        yield


def aes_cbc(key, iv):
    return Cipher(algorithms.AES(key), modes.CBC(iv), backend=default_backend())


def blocks(data):
    return [data[i:i + 16] for i in range(0, len(data), 16)]


# ---------------------------------------------------------------- sealing


@pytest.mark.parametrize(
    "token_data, length, fill",
    [
        (0, 1, 63),
        ({}, 2, 62),
        (None, 4, 60),
        ("a" * 61, 63, 1),
        ("a" * 62, 64, 64),
        ("a" * 63, 65, 63),
        ("a" * 126, 128, 64),
        # bytes, not characters, decide the fill
        ("\u20ac" * 20, 62, 2),
        ("\U0001F600" * 16, 66, 62),
    ],
)
def test_fill_reaches_next_multiple_of_64(token_data, length, fill):
    text = json.dumps(token_data, ensure_ascii=False).encode("utf-8")
    assert len(text) == length

    token = velloran.gen_auth_token(token_data, KEY, IV)
    assert type(token) is bytes
    assert len(token) == length + fill

    plain = velloran.decrypt_auth_token(token, KEY, IV)
    assert type(plain) is bytes
    assert plain == text + b" " * fill


@pytest.mark.parametrize("key_size", [16, 24, 32])
def test_round_trip_matches_aes_cbc(key_size):
    key = KEY[:key_size]
    token_data = {"user": "\u00e9lise", "roles": ["admin", "ops"], "n": 7, "ok": True}
    expected_plain = ('{"user": "\u00e9lise", "roles": ["admin", "ops"], "n": 7, "ok": true}'
                      .encode("utf-8"))
    expected_plain += b" " * (64 - len(expected_plain) % 64)

    token = velloran.gen_auth_token(token_data, key, IV)

    encryptor = aes_cbc(key, IV).encryptor()
    assert token == encryptor.update(expected_plain) + encryptor.finalize()
    assert velloran.decrypt_auth_token(token, key, IV) == expected_plain


def test_sealing_is_deterministic_and_another_iv_changes_every_block():
    token_data = {"sub": "x" * 100}
    first = velloran.gen_auth_token(token_data, KEY, IV)
    assert velloran.gen_auth_token(token_data, KEY, IV) == first

    other = velloran.gen_auth_token(token_data, KEY, OTHER_IV)
    assert len(other) == len(first) == 128
    assert all(a != b for a, b in zip(blocks(first), blocks(other)))


def test_dictionary_order_is_kept():
    forward = velloran.gen_auth_token({"a": 1, "b": 2}, KEY, IV)
    backward = velloran.gen_auth_token({"b": 2, "a": 1}, KEY, IV)
    assert forward != backward
    assert velloran.decrypt_auth_token(backward, KEY, IV).startswith(b'{"b": 2, "a": 1}')


@pytest.mark.skipif(shutil.which("openssl") is None, reason="openssl command not available")
def test_token_matches_openssl_command_line():
    token = velloran.gen_auth_token({"user": "\u00f1", "n": 1}, KEY, IV)
    plain = b'{"user": "\xc3\xb1", "n": 1}'
    plain += b" " * (64 - len(plain))
    proc = subprocess.run(
        ["openssl", "enc", "-aes-256-cbc", "-nopad", "-K", KEY.hex(), "-iv", IV.hex()],
        input=plain,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=True,
    )
    assert proc.stdout == token


# ---------------------------------------------------------------- opening

NIST_IV = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
NIST_PLAIN = bytes.fromhex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710"
)


@pytest.mark.parametrize(
    "key, cipher_text",
    [
        pytest.param(  # NIST SP 800-38A F.2.1, CBC-AES128
            "2b7e151628aed2a6abf7158809cf4f3c",
            "7649abac8119b246cee98e9b12e9197d"
            "5086cb9b507219ee95db113a917678b2"
            "73bed6b8e3c1743b7116e69e22229516"
            "3ff1caa1681fac09120eca307586e1a7",
            id="aes128",
        ),
        pytest.param(  # NIST SP 800-38A F.2.3, CBC-AES192
            "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
            "4f021db243bc633d7178183a9fa071e8"
            "b4d9ada9ad7dedf4e5e738763f69145a"
            "571b242012fb7ae07fa9baac3df102e0"
            "08b0e27988598881d920a9e64f5615cd",
            id="aes192",
        ),
        pytest.param(  # NIST SP 800-38A F.2.5, CBC-AES256
            "603deb1015ca71be2b73aef0857d7781"
            "1f352c073b6108d72d9810a30914dff4",
            "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
            "9cfc4e967edb808d679f777bc6702c7d"
            "39f23369a9d9bacfa530e26304231461"
            "b2eb05e2c39be9fcda6c19078c6a9d1b",
            id="aes256",
        ),
    ],
)
def test_published_cbc_vectors(key, cipher_text):
    key = bytes.fromhex(key)
    cipher_text = bytes.fromhex(cipher_text)
    decryptor = aes_cbc(key, NIST_IV).decryptor()
    assert decryptor.update(cipher_text) + decryptor.finalize() == NIST_PLAIN  # vector typed right

    assert velloran.decrypt_auth_token(cipher_text, key, NIST_IV) == NIST_PLAIN


def test_wrong_key_or_iv_gives_other_bytes_without_error():
    token = velloran.gen_auth_token({"sub": "x" * 100}, KEY, IV)
    plain = velloran.decrypt_auth_token(token, KEY, IV)

    wrong_key = velloran.decrypt_auth_token(token, KEY[::-1], IV)
    assert len(wrong_key) == len(plain) and wrong_key != plain

    # CBC: the IV only enters the first block, XORed into it
    wrong_iv = velloran.decrypt_auth_token(token, KEY, OTHER_IV)
    assert wrong_iv[16:] == plain[16:]
    assert wrong_iv[:16] == bytes(p ^ a ^ b for p, a, b in zip(plain, IV, OTHER_IV))


def test_cipher_text_length_is_the_packages_business():
    token = velloran.gen_auth_token(0, KEY, IV)
    assert velloran.decrypt_auth_token(token[:48], KEY, IV) == b"0" + b" " * 47

    with pytest.raises(ValueError) as excinfo:
        velloran.decrypt_auth_token(token[:47], KEY, IV)
    assert module_entries(excinfo) == ["velloran.decrypt_auth_token"]


# ---------------------------------------------------------------- failures


@pytest.mark.parametrize("func", [velloran.gen_auth_token, velloran.decrypt_auth_token])
@pytest.mark.parametrize(
    "key, iv, error, text",
    [
        (b"short", IV, ValueError, "key size"),
        ("k" * 16, IV, TypeError, None),
        (KEY, b"short", ValueError, "IV"),
        (KEY, "i" * 16, TypeError, None),
    ],
)
def test_refused_key_or_iv(func, key, iv, error, text):
    with pytest.raises(error, match=text) as excinfo:
        func(b"\0" * 64 if func is velloran.decrypt_auth_token else {}, key, iv)
    assert module_entries(excinfo) == ["velloran." + func.__name__]


@pytest.fixture
def log():
    """Collects what the stubs below were asked to do."""
    return []


@pytest.fixture
def spy_cipher(log):
    """Rebinds Cipher to a wrapper that records the cipher object and its contexts."""
    real = velloran.Cipher

    class Spy:
        def __init__(self, cipher):
            self.cipher = cipher

        def encryptor(self):
            log.append("encryptor")
            return self.cipher.encryptor()

        def decryptor(self):
            log.append("decryptor")
            return self.cipher.decryptor()

    def make(*args, **kwargs):
        log.append("Cipher")
        return Spy(real(*args, **kwargs))

    velloran.Cipher = make


def test_refused_key_wins_and_nothing_after_it_runs(log):
    class Modes:
        def CBC(self, iv):
            log.append("CBC")

    class Json:
        def dumps(self, *args, **kwargs):
            log.append("dumps")

    velloran.modes = Modes()
    velloran.json = Json()
    with pytest.raises(ValueError, match="key size") as excinfo:
        velloran.gen_auth_token({1, 2}, b"short", b"bad iv")
    assert log == []
    assert module_entries(excinfo) == ["velloran.gen_auth_token"]


def test_unserialisable_data_fails_after_the_encryptor_was_made(log, spy_cipher):
    with pytest.raises(TypeError, match="not JSON serializable") as excinfo:
        velloran.gen_auth_token({"roles": {"admin"}}, KEY, IV)
    assert log == ["Cipher", "encryptor"]
    assert module_entries(excinfo) == ["velloran.gen_auth_token"]


def test_self_containing_data_is_jsons_error():
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match="[Cc]ircular") as excinfo:
        velloran.gen_auth_token(loop, KEY, IV)
    assert module_entries(excinfo) == ["velloran.gen_auth_token"]


def test_lone_surrogate_cannot_be_encoded():
    with pytest.raises(UnicodeEncodeError) as excinfo:
        velloran.gen_auth_token({"name": "\ud800"}, KEY, IV)
    assert module_entries(excinfo) == ["velloran.gen_auth_token"]


def test_without_json_only_sealing_fails(log, spy_cipher):
    token = velloran.gen_auth_token([1], KEY, IV)
    del velloran.json
    del log[:]

    with pytest.raises(NameError) as excinfo:
        velloran.gen_auth_token([1], KEY, IV)
    assert str(excinfo.value) == "name 'json' is not defined"
    assert log == ["Cipher", "encryptor"]
    assert module_entries(excinfo) == ["velloran.gen_auth_token"]

    assert velloran.decrypt_auth_token(token, KEY, IV) == b"[1]" + b" " * 61


@pytest.mark.parametrize("func", [velloran.gen_auth_token, velloran.decrypt_auth_token])
@pytest.mark.parametrize("name", ["Cipher", "algorithms", "modes", "_backend"])
def test_missing_crypto_name(func, name):
    delattr(velloran, name)
    with pytest.raises(NameError) as excinfo:
        func(b"\0" * 64, KEY, IV)
    assert str(excinfo.value) == "name '%s' is not defined" % name
    assert module_entries(excinfo) == ["velloran." + func.__name__]


@pytest.fixture
def stubs(log):
    """Rebinds every crypto and json name to stubs that record their calls."""
    alg, mode, backend = object(), object(), object()

    class Context:
        def __init__(self, kind):
            self.kind = kind

        def update(self, data):
            log.append((self.kind + ".update", data))
            return b"U"

        def finalize(self):
            log.append((self.kind + ".finalize",))
            return b"F"

    class CipherObject:
        def encryptor(self):
            return Context("encryptor")

        def decryptor(self):
            return Context("decryptor")

    class Algorithms:
        def AES(self, *args, **kwargs):
            log.append(("AES", args, kwargs))
            return alg

    class Modes:
        def CBC(self, *args, **kwargs):
            log.append(("CBC", args, kwargs))
            return mode

    class Json:
        def dumps(self, *args, **kwargs):
            log.append(("dumps", args, kwargs))
            return "\u00e9"

    def cipher(*args, **kwargs):
        log.append(("Cipher", args, kwargs))
        return CipherObject()

    velloran.Cipher = cipher
    velloran.algorithms = Algorithms()
    velloran.modes = Modes()
    velloran._backend = backend
    velloran.json = Json()
    return alg, mode, backend


def test_sealing_uses_the_names_bound_at_call_time(log, stubs):
    alg, mode, backend = stubs
    token_data, key, iv = {"k": "v"}, object(), object()

    assert velloran.gen_auth_token(token_data, key, iv) == b"UF"
    assert log == [
        ("AES", (key,), {}),
        ("CBC", (iv,), {}),
        ("Cipher", (alg, mode), {"backend": backend}),
        ("dumps", (token_data,), {"ensure_ascii": False}),
        ("encryptor.update", b"\xc3\xa9" + b" " * 62),
        ("encryptor.finalize",),
    ]


def test_opening_uses_the_names_bound_at_call_time(log, stubs):
    alg, mode, backend = stubs
    data, key, iv = object(), object(), object()

    assert velloran.decrypt_auth_token(data, key, iv) == b"UF"
    assert log == [
        ("AES", (key,), {}),
        ("CBC", (iv,), {}),
        ("Cipher", (alg, mode), {"backend": backend}),
        ("decryptor.update", data),
        ("decryptor.finalize",),
    ]
    assert log[3][1] is data


@pytest.mark.parametrize("text", ["\u00e9lise" * 1000, '"ascii"' * 1000])
def test_the_text_json_returns_is_left_as_it_was(text):
    # A host-bound json may hand back a text it keeps: no UTF-8 copy may stay in it.
    velloran.json = types.SimpleNamespace(dumps=lambda value, ensure_ascii: text)
    size = sys.getsizeof(text)
    token = velloran.gen_auth_token(None, KEY, IV)
    assert sys.getsizeof(text) == size
    plain = velloran.decrypt_auth_token(token, KEY, IV)
    assert plain.rstrip(b" ") == text.encode("utf-8").rstrip(b" ")
