"""The AES block cipher (FIPS 197) in plain Python: key expansion, and one 16-byte block
encrypted or decrypted. The state is the block's 16 bytes in order, column by column
(byte r + 4c is row r of column c)."""


def _times2(a):
    """a * x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1."""
    a <<= 1
    return a ^ 0x11B if a & 0x100 else a


def _multiply(a, b):
    product = 0
    while b:
        if b & 1:
            product ^= a
        a, b = _times2(a), b >> 1
    return product


def _inverse(a):
    """a^254 = a^-1 in GF(2^8), and 0 for 0."""
    result, power, exponent = 1, a, 254
    while exponent:
        if exponent & 1:
            result = _multiply(result, power)
        power, exponent = _multiply(power, power), exponent >> 1
    return result if a else 0


def _rotate(byte, n):
    return ((byte << n) | (byte >> (8 - n))) & 0xFF


def _substitute(a):
    """The S-box: the inverse, then the affine map of FIPS 197 section 5.1.1."""
    b = _inverse(a)
    return b ^ _rotate(b, 1) ^ _rotate(b, 2) ^ _rotate(b, 3) ^ _rotate(b, 4) ^ 0x63


SBOX = [_substitute(a) for a in range(256)]
INV_SBOX = [0] * 256
for _a, _s in enumerate(SBOX):
    INV_SBOX[_s] = _a
# Multiplication tables for (Inv)MixColumns.
MUL = {n: [_multiply(a, n) for a in range(256)] for n in (2, 3, 9, 11, 13, 14)}

# Where ShiftRows takes each byte of the new state from: row r moves r columns left.
SHIFT = [r + 4 * ((c + r) % 4) for c in range(4) for r in range(4)]
INV_SHIFT = [SHIFT.index(i) for i in range(16)]


def expand_key(key):
    """The round keys, Nr + 1 lists of 16 bytes, for a key of 16, 24 or 32 bytes."""
    nk = len(key) // 4
    rounds = nk + 6
    words = [list(key[4 * i:4 * i + 4]) for i in range(nk)]
    rcon = 1
    for i in range(nk, 4 * (rounds + 1)):
        word = list(words[i - 1])
        if i % nk == 0:
            word = [SBOX[b] for b in word[1:] + word[:1]]
            word[0] ^= rcon
            rcon = _times2(rcon)
        elif nk > 6 and i % nk == 4:
            word = [SBOX[b] for b in word]
        words.append([a ^ b for a, b in zip(words[i - nk], word)])
    return [sum(words[4 * r:4 * r + 4], []) for r in range(rounds + 1)]


def _add(state, round_key):
    return [a ^ b for a, b in zip(state, round_key)]


def _mix(state, m0, m1, m2, m3):
    """Each column times the circulant matrix whose first row is (m0, m1, m2, m3)."""
    out = []
    for c in range(0, 16, 4):
        col = state[c:c + 4]
        for r in range(4):
            # Row r of the matrix is the first row rotated right by r.
            out.append(m0[col[r]] ^ m1[col[(r + 1) % 4]] ^ m2[col[(r + 2) % 4]]
                       ^ m3[col[(r + 3) % 4]])
    return out


_ONE = list(range(256))


def encrypt_block(round_keys, block):
    state = _add(list(block), round_keys[0])
    for r in range(1, len(round_keys)):
        state = [SBOX[state[i]] for i in SHIFT]
        if r < len(round_keys) - 1:
            state = _mix(state, MUL[2], MUL[3], _ONE, _ONE)
        state = _add(state, round_keys[r])
    return bytes(state)


def decrypt_block(round_keys, block):
    state = _add(list(block), round_keys[-1])
    for r in range(len(round_keys) - 2, -1, -1):
        state = [INV_SBOX[state[i]] for i in INV_SHIFT]
        state = _add(state, round_keys[r])
        if r > 0:
            state = _mix(state, MUL[14], MUL[11], MUL[13], MUL[9])
    return bytes(state)
