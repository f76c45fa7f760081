// RC4 stream cipher over a 256-byte state (the permutation set up from the key).
#pragma once

// Key schedule: sets up the 256-byte state from the key, repeated cyclically. A null or
// empty key leaves the identity permutation.
void rc4_init(unsigned char io_state[256], const unsigned char* in_pKey, int in_iKeyLen);
// XORs in_iLen bytes in place with the keystream of the state. Every call starts the
// keystream afresh (indices at 0, the state itself left unchanged), so the same call twice
// restores the data.
void rc4_crypt(const unsigned char in_state[256], unsigned char* io_pData, int in_iLen);
