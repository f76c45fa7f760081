// MD5 message digest (RFC 1321) with its hexadecimal text helpers and the 8-character
// fold that devices of one protocol expect as a login password.
//
// Digests are secrets in the sense of the log rule: never write one into a log line.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5_CTX {
    uint32_t state[4];        // A, B, C, D
    uint64_t count;           // number of bits taken in so far
    unsigned char buffer[64]; // bytes of the block being filled
};

void MD5Init(MD5_CTX* io_pCtx);
void MD5Update(MD5_CTX* io_pCtx, const unsigned char* in_pData, size_t in_nLen);
// Pads, writes the 16-byte digest and wipes the context.
void MD5Final(unsigned char out_digest[16], MD5_CTX* io_pCtx);
// One 64-byte block into the four state words.
void MD5Transform(uint32_t io_state[4], const unsigned char in_block[64]);

// The 16-byte digest of in_nLen bytes.
void MDString(const char* in_pData, size_t in_nLen, unsigned char out_digest[16]);

// MD5 of the text (up to its terminating zero) as 32 lower-case hexadecimal characters and
// a terminating zero: out_sHex needs 33 bytes.
void TBX_TOOLS_MD5_EncodeString(char* out_sHex, const char* in_sText);
// The same text form, through CvtHex.
void md5_packages_string(char* out_sHex, const char* in_sText);
// 32 lower-case hexadecimal characters of the digest and a terminating zero (33 bytes).
void CvtHex(const unsigned char in_digest[16], char* out_sHex);
// The lower-case hexadecimal digit of the low 4 bits of in_c.
char int2hex(int in_c);

// The 8-character fold of the text's digest: for i = 0..7 the sum of digest bytes 2i and
// 2i+1 modulo 62 picks one of 0-9, A-Z, a-z. Writes exactly 8 characters and no
// terminating zero: pass a zeroed buffer of at least 9 bytes.
void TBX_TOOLS_MD5_MD5Encrypt(char* out_sFold, const char* in_sText);

// MD5 over one identifier byte, the data and a fixed 16-byte constant of this program;
// returns 16 (the digest size).
int MD5_enc(unsigned char in_byId, const unsigned char* in_pData, size_t in_nLen,
            unsigned char out_digest[16]);

// Digest response: hex(MD5(a1)) ":" nonce ":" hex(MD5(a2)), hashed and written as 32
// lower-case hexadecimal characters and a terminating zero (33 bytes). The nonce must be
// exactly 32 characters. Returns 32, or 0 (nothing written) for a null argument or a nonce
// of another length.
int MD5_DigestResponse(const unsigned char* in_pA1, size_t in_nA1Len, const unsigned char* in_pA2,
                       size_t in_nA2Len, const char* in_sNonce, char* out_sHex);
