"""velloran's test-only stand-in for the `cryptography` package.

It offers only what velloran calls: `default_backend`, `hashes.Hash` with `hashes.SHA256`
(through hashlib), and `Cipher` with `algorithms.AES` and `modes.CBC` (AES in pure Python,
for correctness, not speed), with the real package's checks and error texts for what
the module passes on (key, IV and data). CI installs it only where the real package has
no build (.ci/free-threaded.sh, free-threaded CPython), and compares it with the real
package in the same run (.ci/crypto-stand-in/compare.py).
"""
__version__ = "51.0.1+velloran.stand.in"
STAND_IN = True
