import json as json
from typing import Any, Dict, Iterable, Optional, Protocol, Tuple

from cryptography.hazmat.backends import default_backend as default_backend
from cryptography.hazmat.primitives import hashes as hashes
from cryptography.hazmat.primitives.ciphers import (
    Cipher as Cipher,
    algorithms as algorithms,
    modes as modes,
)

class _SupportsIndex(Protocol):
    def __index__(self) -> int: ...

# Unit rows (plural name, seconds per unit), largest first. Import binds a tuple of
# five pairs; a host may rebind it to any iterable of such pairs.
intervals: Iterable[Tuple[str, int]]

# The object that default_backend() returned at import.
_backend: Any

__test__: Dict[str, Any]

def display_time(seconds: float, granularity: Optional[_SupportsIndex] = 2) -> str: ...
def get_password_hash(password: str, /) -> str: ...
def gen_auth_token(token_data: Any, key: bytes, iv: bytes) -> bytes: ...
def decrypt_auth_token(data: bytes, key: bytes, iv: bytes) -> bytes: ...
