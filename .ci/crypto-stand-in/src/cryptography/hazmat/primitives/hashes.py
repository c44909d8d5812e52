"""hashes.Hash and hashes.SHA256, through hashlib."""
import hashlib

from cryptography.exceptions import AlreadyFinalized
from cryptography.utils import _buffer_bytes


class HashAlgorithm:
    pass


class SHA256(HashAlgorithm):
    name = "sha256"
    digest_size = 32
    block_size = 64


class Hash:
    def __init__(self, algorithm, backend=None):
        if not isinstance(algorithm, HashAlgorithm):
            raise TypeError("Expected instance of hashes.HashAlgorithm.")
        self.algorithm = algorithm
        self._hash = hashlib.new(algorithm.name)

    def update(self, data):
        if self._hash is None:
            raise AlreadyFinalized("Context was already finalized.")
        self._hash.update(_buffer_bytes(data))

    def finalize(self):
        if self._hash is None:
            raise AlreadyFinalized("Context was already finalized.")
        digest, self._hash = self._hash.digest(), None
        return digest
