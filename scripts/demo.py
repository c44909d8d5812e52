"""A short tour of velloran's four functions."""
import json
import os

import velloran

print("display_time")
CALLS = [
    ("59", (59,), {}),
    ("3661", (3661,), {}),
    ("3661, 3", (3661, 3), {}),
    ("694861, None", (694861, None), {}),
    ("90.5", (90.5,), {}),
    ("-1", (-1,), {}),
    ("10**20", (10**20,), {}),
    ("seconds=61, granularity=1", (), {"seconds": 61, "granularity": 1}),
]
for shown, args, kwargs in CALLS:
    text = velloran.display_time(*args, **kwargs)
    print("  display_time(%s)%s -> %r" % (shown, " " * (26 - len(shown)), text))

print("\nget_password_hash")
for password in ["", "correct horse battery staple", "pässwörd"]:
    print("  %-32r -> %s" % (password, velloran.get_password_hash(password)))

print("\ngen_auth_token / decrypt_auth_token (AES-256-CBC)")
key, iv = os.urandom(32), os.urandom(16)
claims = {"user_id": 42, "exp": 1700000000, "roles": ["admin", "ops"], "name": "Zoë"}
token = velloran.gen_auth_token(claims, key, iv)
print("  claims          :", claims)
print("  token (%d bytes): %s..." % (len(token), token.hex()[:48]))
plain = velloran.decrypt_auth_token(token, key, iv)
print("  decrypted       : %r" % plain)
print("  read back       :", json.loads(plain.decode("utf-8")))
