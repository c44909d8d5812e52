"""Cipher(algorithm, mode, backend=None) and its CBC encryption and decryption contexts."""
from cryptography.exceptions import AlreadyFinalized
from cryptography.hazmat.primitives.ciphers import _aes
from cryptography.hazmat.primitives.ciphers.algorithms import CipherAlgorithm
from cryptography.hazmat.primitives.ciphers.modes import Mode
from cryptography.utils import _buffer_bytes

BLOCK = 16


class Cipher:
    def __init__(self, algorithm, mode, backend=None):
        if not isinstance(algorithm, CipherAlgorithm):
            raise TypeError("Expected interface of CipherAlgorithm.")
        assert isinstance(mode, Mode)  # as the real package does
        mode.validate_for_algorithm(algorithm)
        self.algorithm = algorithm
        self.mode = mode

    def encryptor(self):
        return _CBCContext(self, decrypt=False)

    def decryptor(self):
        return _CBCContext(self, decrypt=True)


class _CBCContext:
    """Whole blocks go through at each update; a rest is kept for the next one, and
    finalize() refuses one left over, as a cipher without padding does."""

    def __init__(self, cipher, decrypt):
        self._round_keys = _aes.expand_key(_buffer_bytes(cipher.algorithm.key))
        self._chain = _buffer_bytes(cipher.mode.initialization_vector)
        self._decrypt = decrypt
        self._rest = b""
        self._finalized = False

    def update(self, data):
        if self._finalized:
            raise AlreadyFinalized("Context was already finalized.")
        data = self._rest + _buffer_bytes(data)
        whole = len(data) - len(data) % BLOCK
        self._rest = data[whole:]
        out = []
        for start in range(0, whole, BLOCK):
            block = data[start:start + BLOCK]
            if self._decrypt:
                out.append(_xor(_aes.decrypt_block(self._round_keys, block), self._chain))
                self._chain = block
            else:
                self._chain = _aes.encrypt_block(self._round_keys, _xor(block, self._chain))
                out.append(self._chain)
        return b"".join(out)

    def finalize(self):
        if self._finalized:
            raise AlreadyFinalized("Context was already finalized.")
        if self._rest:
            raise ValueError(
                "The length of the provided data is not a multiple of the block length.")
        self._finalized = True
        return b""


def _xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))
