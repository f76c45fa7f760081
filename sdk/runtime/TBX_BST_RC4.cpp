/*
 * Implements the RC4 key schedule and keystream XOR over a caller-held 256-byte state. rc4_init
 * must run before rc4_crypt. rc4_crypt works on a local copy of the state, so one initialised
 * state can serve every buffer.
 */
#include "TBX_BST_RC4.h"

#include <cstring>

void rc4_init(unsigned char io_state[256], const unsigned char* in_pKey, int in_iKeyLen) {
    if (io_state == nullptr) {
        return;
    }
    for (int i = 0; i < 256; ++i) {
        io_state[i] = static_cast<unsigned char>(i);
    }
    if (in_pKey == nullptr || in_iKeyLen <= 0) {
        return;
    }
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + io_state[i] + in_pKey[i % in_iKeyLen]) & 0xff;
        const unsigned char t = io_state[i];
        io_state[i] = io_state[j];
        io_state[j] = t;
    }
}

void rc4_crypt(const unsigned char in_state[256], unsigned char* io_pData, int in_iLen) {
    if (in_state == nullptr || io_pData == nullptr || in_iLen <= 0) {
        return;
    }
    unsigned char s[256];
    memcpy(s, in_state, sizeof(s));
    unsigned i = 0;
    unsigned j = 0;
    for (int k = 0; k < in_iLen; ++k) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        const unsigned char t = s[i];
        s[i] = s[j];
        s[j] = t;
        io_pData[k] ^= s[(s[i] + s[j]) & 0xff];
    }
}
