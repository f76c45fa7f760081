#!/usr/bin/env python3
"""A second, independent reading of the devices' login cipher, on integers.

Standard DES is written here with bits numbered from the most significant bit of each byte.
The devices number bits from the least significant bit of each byte, which is the same as
standard DES run on bytes whose bit order is reversed (input, key and output). Their two other
points, S-box outputs laid out least significant bit first and no exchange of the halves before
the final permutation, are switches of the round code below.

Input lines: "FLAGS OP KEYHEX DATAHEX" with FLAGS a number (1: standard bit order, 2: standard
S-box output order, 4: halves exchanged, 7: standard DES), OP "e" or "d"; the data is padded
with zero bytes to a multiple of 8 and enciphered (or deciphered) block by block, triple DES
(encipher, decipher, encipher with the first 8 key bytes, the next 8 bytes zero-padded, the
first 8 again) for keys longer than 8 bytes. Output: one hex line per input line.
"""
import sys

IP = [58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
      64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
      61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7]
IP_INV = [IP.index(i) + 1 for i in range(1, 65)]
E = [32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
     16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1]
P = [16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
     2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25]
PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35, 27, 19, 11, 3,
       60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37,
       29, 21, 13, 5, 28, 20, 12, 4]
PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
       41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]
SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]
S = [
    "14 4 13 1 2 15 11 8 3 10 6 12 5 9 0 7 0 15 7 4 14 2 13 1 10 6 12 11 9 5 3 8 "
    "4 1 14 8 13 6 2 11 15 12 9 7 3 10 5 0 15 12 8 2 4 9 1 7 5 11 3 14 10 0 6 13",
    "15 1 8 14 6 11 3 4 9 7 2 13 12 0 5 10 3 13 4 7 15 2 8 14 12 0 1 10 6 9 11 5 "
    "0 14 7 11 10 4 13 1 5 8 12 6 9 3 2 15 13 8 10 1 3 15 4 2 11 6 7 12 0 5 14 9",
    "10 0 9 14 6 3 15 5 1 13 12 7 11 4 2 8 13 7 0 9 3 4 6 10 2 8 5 14 12 11 15 1 "
    "13 6 4 9 8 15 3 0 11 1 2 12 5 10 14 7 1 10 13 0 6 9 8 7 4 15 14 3 11 5 2 12",
    "7 13 14 3 0 6 9 10 1 2 8 5 11 12 4 15 13 8 11 5 6 15 0 3 4 7 2 12 1 10 14 9 "
    "10 6 9 0 12 11 7 13 15 1 3 14 5 2 8 4 3 15 0 6 10 1 13 8 9 4 5 11 12 7 2 14",
    "2 12 4 1 7 10 11 6 8 5 3 15 13 0 14 9 14 11 2 12 4 7 13 1 5 0 15 10 3 9 8 6 "
    "4 2 1 11 10 13 7 8 15 9 12 5 6 3 0 14 11 8 12 7 1 14 2 13 6 15 0 9 10 4 5 3",
    "12 1 10 15 9 2 6 8 0 13 3 4 14 7 5 11 10 15 4 2 7 12 9 5 6 1 13 14 0 11 3 8 "
    "9 14 15 5 2 8 12 3 7 0 4 10 1 13 11 6 4 3 2 12 9 5 15 10 11 14 1 7 6 0 8 13",
    "4 11 2 14 15 0 8 13 3 12 9 7 5 10 6 1 13 0 11 7 4 9 1 10 14 3 5 12 2 15 8 6 "
    "1 4 11 13 12 3 7 14 10 15 6 8 0 5 9 2 6 11 13 8 1 4 10 7 9 5 0 15 14 2 3 12",
    "13 2 8 4 6 15 11 1 10 9 3 14 5 0 12 7 1 15 13 8 10 3 7 4 12 5 6 11 0 14 9 2 "
    "7 11 4 1 9 12 14 2 0 6 10 13 15 3 5 8 2 1 14 7 4 10 8 13 15 12 9 0 3 5 6 11",
]
S = [[int(v) for v in box.split()] for box in S]

STD_BITS, STD_SBOX, STD_SWAP = 1, 2, 4


def permute(value, table, width):
    out = 0
    for pos in table:
        out = (out << 1) | ((value >> (width - pos)) & 1)
    return out


def rev_bits(data):
    return bytes(int('{:08b}'.format(b)[::-1], 2) for b in data)


def subkeys(key8):
    cd = permute(int.from_bytes(key8, 'big'), PC1, 64)
    c, d = cd >> 28, cd & 0xFFFFFFF
    keys = []
    for s in SHIFTS:
        c = ((c << s) | (c >> (28 - s))) & 0xFFFFFFF
        d = ((d << s) | (d >> (28 - s))) & 0xFFFFFFF
        keys.append(permute((c << 28) | d, PC2, 56))
    return keys


def f(r, k, flags):
    x = permute(r, E, 32) ^ k
    out = 0
    for g in range(8):
        six = (x >> (42 - 6 * g)) & 0x3F
        row = ((six >> 4) & 2) | (six & 1)
        col = (six >> 1) & 0xF
        v = S[g][16 * row + col]
        if not flags & STD_SBOX:
            v = int('{:04b}'.format(v)[::-1], 2)
        out = (out << 4) | v
    return permute(out, P, 32)


def block(data8, keys, decipher, flags):
    """Standard bit order inside; the caller reverses the bytes' bit order for the devices."""
    m = permute(int.from_bytes(data8, 'big'), IP, 64)
    left, right = m >> 32, m & 0xFFFFFFFF
    if not decipher:
        for k in keys:
            left, right = right, left ^ f(right, k, flags)
        pre = (right << 32) | left if flags & STD_SWAP else (left << 32) | right
    else:
        # Undo the rounds: the last round's output is (L16, R16) in the order the output holds.
        if flags & STD_SWAP:
            left, right = right, left
        for k in reversed(keys):
            left, right = right ^ f(left, k, flags), left
        pre = (left << 32) | right
    return permute(pre, IP_INV, 64).to_bytes(8, 'big')


def run(flags, op, key, data):
    triple = len(key) > 8
    if not flags & STD_BITS:
        key = rev_bits(key)
    key = (key + bytes(16))[:16]
    k1 = subkeys(key[:8])
    k2 = subkeys(key[8:16])
    data = data + bytes(-len(data) % 8)
    out = bytearray()
    for at in range(0, len(data), 8):
        b = data[at:at + 8]
        if not flags & STD_BITS:
            b = rev_bits(b)
        dec = op == 'd'
        b = block(b, k1, dec, flags)
        if triple:
            b = block(b, k2, not dec, flags)
            b = block(b, k1, dec, flags)
        if not flags & STD_BITS:
            b = rev_bits(b)
        out += b
    return out.hex()


# The worked example of the standard checks this reading before it is used.
if run(7, 'e', bytes.fromhex('133457799BBCDFF1'), bytes.fromhex('0123456789ABCDEF')) != '85e813540f0ab405':
    raise SystemExit('reference DES does not reproduce the standard example')

for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    flags, op, key_hex = int(parts[0]), parts[1], parts[2]
    data_hex = parts[3] if len(parts) > 3 else ''
    print(run(flags, op, bytes.fromhex(key_hex), bytes.fromhex(data_hex)))
