"""algorithms.AES: holds and checks the key, as the real class does."""
from cryptography.utils import _check_byteslike


class CipherAlgorithm:
    pass


class AES(CipherAlgorithm):
    name = "AES"
    block_size = 128
    # 512 is for AES-256-XTS in the real package; CBC refuses it when the cipher is made.
    key_sizes = frozenset([128, 192, 256, 512])

    def __init__(self, key):
        _check_byteslike("key", key)
        if len(key) * 8 not in self.key_sizes:
            raise ValueError("Invalid key size ({}) for {}.".format(len(key) * 8, self.name))
        self.key = key

    @property
    def key_size(self):
        return len(self.key) * 8
