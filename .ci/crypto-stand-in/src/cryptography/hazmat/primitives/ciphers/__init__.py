"""Cipher with algorithms.AES and modes.CBC, the only ones the stand-in has."""
from cryptography.hazmat.primitives.ciphers import algorithms, modes
from cryptography.hazmat.primitives.ciphers.base import Cipher

__all__ = ["Cipher", "algorithms", "modes"]
