"""Pure-Python rendering of velloran's four functions.

This is the yardstick the native module is measured and cross-checked against;
it is not part of the package.  Each function makes the same calls, in the same
order, as the native one, and reads its module-level names (``intervals``,
``json``, ``Cipher``, ``algorithms``, ``modes``, ``hashes``, ``_backend``) as
plain globals.  By default those globals are this file's own, set up exactly
like the native module's namespace; ``bind(namespace)`` returns copies of the
functions that read them from another namespace instead, for instance the
native module's own ``vars(velloran)``, so that both see the same bindings.

The argument binding is Python's own, so argument-error texts differ from the
native module's; everything past the binding raises the same exception types
with the same texts.
"""
import builtins
import json  # read by gen_auth_token as a module global
import operator
import sys
import types

from cryptography.hazmat.backends import default_backend
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

__all__ = ["display_time", "get_password_hash", "gen_auth_token", "decrypt_auth_token", "bind"]

_backend = default_backend()

intervals = (
    ("weeks", 604800),
    ("days", 86400),
    ("hours", 3600),
    ("minutes", 60),
    ("seconds", 1),
)


def _define():
    # The helpers are closure variables, so that a copy of the public functions
    # made against another namespace still finds them; every name the functions
    # read as a global comes from that namespace (then its builtins).
    ssize_min = -sys.maxsize - 1
    ssize_max = sys.maxsize
    # The built-ins the functions call are the interpreter's own, as the native module's
    # are: a host binding such as ``velloran.len = ...`` changes neither.
    bytearray, iter, len, next, tuple, type = (
        builtins.bytearray, builtins.iter, builtins.len, builtins.next, builtins.tuple,
        builtins.type)

    def unpack_pair(row):
        # Explicit iteration: the native module's texts for a bad row are not
        # the ones Python 3's own tuple unpacking gives.
        items = iter(row)
        try:
            name = next(items)
        except StopIteration:
            raise ValueError("need more than 0 values to unpack") from None
        try:
            count = next(items)
        except StopIteration:
            raise ValueError("need more than 1 value to unpack") from None
        try:
            next(items)
        except StopIteration:
            return name, count
        raise ValueError("too many values to unpack (expected 2)")

    def stop_position(granularity):
        # Slicing alone would clip a huge int; the native module converts to a
        # Py_ssize_t (PyNumber_AsSsize_t) and refuses one that does not fit.
        if granularity is None:
            return None
        stop = operator.index(granularity)
        if not ssize_min <= stop <= ssize_max:
            raise OverflowError("cannot fit '{}' into an index-sized integer".format(
                type(granularity).__name__))
        return stop

    def display_time(seconds, granularity=2):
        result = []
        for row in intervals:
            # An exact pair unpacks the plain way; anything else the way the
            # native module does it, with its texts.
            name, count = row if type(row) is tuple and len(row) == 2 else unpack_pair(row)
            value = seconds // count
            if value:
                seconds -= value * count
                if value == 1:
                    name = name.rstrip("s")
                result.append("{} {}".format(value, name))
        return ", ".join(result[:stop_position(granularity)])

    def get_password_hash(password):
        digest = hashes.Hash(hashes.SHA256(), backend=_backend)
        digest.update(bytearray(password, "utf-8"))
        return digest.finalize().hex()

    def gen_auth_token(token_data, key, iv):
        cipher = Cipher(algorithms.AES(key), modes.CBC(iv), backend=_backend)
        encryptor = cipher.encryptor()
        data = json.dumps(token_data, ensure_ascii=False).encode("utf-8")
        pad = 64 - len(data) % 64
        pad = b" " * pad
        data += pad
        return encryptor.update(data) + encryptor.finalize()

    def decrypt_auth_token(data, key, iv):
        cipher = Cipher(algorithms.AES(key), modes.CBC(iv), backend=_backend)
        decryptor = cipher.decryptor()
        return decryptor.update(data) + decryptor.finalize()

    return display_time, get_password_hash, gen_auth_token, decrypt_auth_token


display_time, get_password_hash, gen_auth_token, decrypt_auth_token = _define()
_FUNCTIONS = (display_time, get_password_hash, gen_auth_token, decrypt_auth_token)


def bind(namespace):
    """Return the four functions reading their globals from `namespace`.

    `namespace` is a module or a dict; a dict without ``__builtins__`` gets the
    builtins module set, so that names missing from it fall back to builtins as
    the native lookup does.  The functions see every later change to it.
    """
    if isinstance(namespace, types.ModuleType):
        namespace = vars(namespace)
    namespace.setdefault("__builtins__", builtins)
    return types.SimpleNamespace(**{
        f.__name__: types.FunctionType(f.__code__, namespace, f.__name__, f.__defaults__, f.__closure__)
        for f in _FUNCTIONS
    })
