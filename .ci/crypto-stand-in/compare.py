"""Holds the stand-in (this folder's `cryptography`) against the real package over the
token and digest tables, so that the stand-in cannot drift from what it replaces.

Run with an interpreter that has velloran and the real `cryptography` installed (CI: a
GIL CPython 3.13): it runs itself twice, once with the real package and once with the
stand-in first on sys.path, each time calling the module's three crypto functions, and
the package's own calls directly, over every case below, and compares the outcomes:
equal bytes or texts, or the same exception type and text.

    python .ci/crypto-stand-in/compare.py
"""
import json
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The stand-in package, in a folder of its own so that this script's does not bring it in.
STAND_IN_PATH = os.path.join(HERE, "src")

KEY = bytes(range(32))
IV = bytes(range(100, 116))
OTHER_IV = bytes(range(200, 216))

# What tests/test_tokens.py fills and seals: each length of JSON text at the edges.
TOKEN_DATA = [0, {}, None, "a" * 61, "a" * 62, "a" * 63, "a" * 126, "\u20ac" * 20,
              "\U0001F600" * 16, {"user": "\u00e9lise", "roles": ["admin", "ops"], "n": 7},
              {"sub": "x" * 100}, list(range(200))]
# Keys and IVs that the package refuses, and must refuse alike.
BAD_KEYS = [b"short", b"", bytes(15), bytes(33), bytes(64), "k" * 16, None, 16]
BAD_IVS = [b"short", b"", bytes(15), bytes(17), "i" * 16, None]
# The passwords of tests/test_digest.py and some more.
PASSWORDS = ["abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "",
             "password", "Password", "password ", "p\u00e4ssw\u00f6rd", "caf\u00e9",
             "cafe\u0301", "\u65e5\u672c\u8a9e", "\U0001F511 key", "nul\x00inside", "x" * 1000,
             "y" * 55, "y" * 56, "y" * 64, b"bytes", None, "\ud800"]


def cases():
    """(case id, function of no arguments) for every case."""
    import velloran
    from cryptography.exceptions import AlreadyFinalized  # noqa: F401 - must exist
    from cryptography.hazmat.backends import default_backend
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    seal, unseal = velloran.gen_auth_token, velloran.decrypt_auth_token
    for password in PASSWORDS:
        yield "digest %r" % (password,), lambda p=password: velloran.get_password_hash(p)

    for size in (16, 24, 32):
        key = KEY[:size]
        for data in TOKEN_DATA:
            name = "AES-%d %r" % (size * 8, data)
            yield "seal " + name, lambda k=key, d=data: seal(d, k, IV)
            yield "open " + name, lambda k=key, d=data: unseal(seal(d, k, IV), k, IV)
            yield "open with another IV " + name, lambda k=key, d=data: unseal(
                seal(d, k, IV), k, OTHER_IV)
        yield "seal bytearray key, memoryview iv AES-%d" % (size * 8), lambda k=key: seal(
            {"a": 1}, bytearray(k), memoryview(IV))
        yield "open bytearray data AES-%d" % (size * 8), lambda k=key: unseal(
            bytearray(seal({"a": 1}, k, IV)), memoryview(k), bytearray(IV))

    for func in (seal, unseal):
        first = {} if func is seal else bytes(64)
        for key in BAD_KEYS:
            yield "%s key %r" % (func.__name__, key), lambda f=func, a=first, k=key: f(a, k, IV)
            yield "%s key %r, iv b'short'" % (func.__name__, key), (
                lambda f=func, a=first, k=key: f(a, k, b"short"))
        for iv in BAD_IVS:
            yield "%s iv %r" % (func.__name__, iv), lambda f=func, a=first, i=iv: f(a, KEY, i)

    token = seal({"sub": "x" * 100}, KEY, IV)
    for label, data in [("47 bytes", token[:47]), ("48 bytes", token[:48]), ("empty", b""),
                        ("17 bytes", token[:17]), ("str", "x" * 64), ("None", None),
                        ("int", 64), ("strided memoryview", memoryview(token)[::2])]:
        yield "open data " + label, lambda d=data: unseal(d, KEY, IV)

    # The package's own calls, in the forms the module makes them and a few more.
    backend = default_backend()
    rng = random.Random(1)
    for n in range(60):
        key = bytes(rng.randrange(256) for _ in range(rng.choice((16, 24, 32))))
        iv = bytes(rng.randrange(256) for _ in range(16))
        plain = bytes(rng.randrange(256) for _ in range(16 * rng.randrange(1, 9)))

        def crypt(key=key, iv=iv, plain=plain):
            cipher = Cipher(algorithms.AES(key), modes.CBC(iv), backend=backend)
            encryptor, decryptor = cipher.encryptor(), cipher.decryptor()
            # In pieces that do not fall on block edges.
            sealed = encryptor.update(plain[:5]) + encryptor.update(plain[5:]) + encryptor.finalize()
            return sealed, decryptor.update(sealed) + decryptor.finalize()

        yield "AES-CBC random %d" % n, crypt

        def digest(plain=plain):
            h = hashes.Hash(hashes.SHA256(), backend=backend)
            h.update(plain[:7])
            h.update(bytearray(plain[7:]))
            return h.finalize()

        yield "SHA-256 random %d" % n, digest

    def finalized_twice(make):
        context = make()
        context.finalize()
        return context.finalize()

    cipher = Cipher(algorithms.AES(KEY), modes.CBC(IV), backend=backend)
    yield "cipher context finalized twice", lambda: finalized_twice(cipher.encryptor)
    yield "hash finalized twice", lambda: finalized_twice(lambda: hashes.Hash(hashes.SHA256()))
    yield "Cipher of no algorithm", lambda: Cipher(object(), modes.CBC(IV))
    yield "Hash of no algorithm", lambda: hashes.Hash(object())
    yield "hash update str", lambda: hashes.Hash(hashes.SHA256()).update("text")
    yield "encryptor update after rest", lambda: finalized_twice(
        lambda: _with_update(cipher.encryptor(), bytes(20)))
    yield "AES key_size", lambda: algorithms.AES(bytearray(24)).key_size


def _with_update(context, data):
    context.update(data)
    return context


def outcome(func):
    try:
        return ["returned", repr(func())]
    except Exception as exc:  # noqa: BLE001 - the exception is the outcome compared
        return ["raised", type(exc).__module__, type(exc).__qualname__, str(exc)]


def outcomes(stand_in):
    import cryptography
    import velloran

    assert getattr(cryptography, "STAND_IN", False) == stand_in, cryptography.__file__
    assert velloran.Cipher.__module__.startswith("cryptography."), velloran.Cipher
    print(json.dumps({"version": cryptography.__version__, "file": cryptography.__file__,
                      "outcomes": [[name, outcome(func)] for name, func in cases()]}))


def run(stand_in):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    if stand_in:
        env["PYTHONPATH"] = STAND_IN_PATH
    proc = subprocess.run([sys.executable, "-W", "error", __file__, "--outcomes",
                           "stand-in" if stand_in else "real"],
                          stdout=subprocess.PIPE, env=env, cwd=HERE, check=True)
    return json.loads(proc.stdout)


def main():
    if sys.argv[1:2] == ["--outcomes"]:
        outcomes(sys.argv[2] == "stand-in")
        return 0
    real, stand_in = run(False), run(True)
    print("real:     cryptography %s from %s" % (real["version"], real["file"]))
    print("stand-in: cryptography %s from %s" % (stand_in["version"], stand_in["file"]))
    names = [name for name, _ in real["outcomes"]]
    assert names == [name for name, _ in stand_in["outcomes"]], "the two runs made other cases"
    differ = [(name, a, b) for (name, a), (_, b) in zip(real["outcomes"], stand_in["outcomes"])
              if a != b]
    raised = sum(1 for _, a in real["outcomes"] if a[0] == "raised")
    for name, a, b in differ:
        print("DIFFERS: %s\n    real:     %r\n    stand-in: %r" % (name, a, b))
    print("%d cases (%d of them errors): %d agree, %d differ"
          % (len(names), raised, len(names) - len(differ), len(differ)))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
