import json as json
import sys
from decimal import Decimal
from fractions import Fraction
from typing import Any, Dict, Iterable, Optional, Tuple, Union

from cryptography.hazmat.backends import default_backend as default_backend
from cryptography.hazmat.primitives import hashes as hashes
from cryptography.hazmat.primitives.ciphers import (
    Cipher as Cipher,
    algorithms as algorithms,
    modes as modes,
)

# typing has SupportsIndex from 3.8; checkers always know typing_extensions.
if sys.version_info >= (3, 8):
    from typing import SupportsIndex
else:
    from typing_extensions import SupportsIndex

# Unit rows (plural name, seconds per unit), largest first. Import binds a tuple of
# five pairs; a host may rebind it to any iterable of such pairs.
intervals: Iterable[Tuple[str, int]]

# The object that default_backend() returned at import.
_backend: Any

__test__: Dict[str, Any]

# key, iv and data go to the crypto package as they are: the types it declares for them.
_Bytes = Union[bytes, bytearray, memoryview]

# seconds: any number with //, * and - against int counts (an int passes as a float).
def display_time(
    seconds: Union[float, Decimal, Fraction], granularity: Optional[SupportsIndex] = 2
) -> str: ...

# Positional-only in the double-underscore form, which mypy reads on every Python
# (the "/" form needs Python 3.8 to parse).
def get_password_hash(__password: str) -> str: ...
def gen_auth_token(token_data: Any, key: _Bytes, iv: _Bytes) -> bytes: ...
def decrypt_auth_token(data: _Bytes, key: _Bytes, iv: _Bytes) -> bytes: ...
