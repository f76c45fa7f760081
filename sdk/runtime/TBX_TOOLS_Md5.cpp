/*
 * Computes MD5 digests and builds text forms on top of them. MD5Init sets the four state words,
 * MD5Update feeds bytes through a 64-byte buffer into MD5Transform one block at a time, and
 * MD5Final pads, writes the digest and wipes the context. MDString runs that sequence over one
 * buffer. The remaining functions hash and then reshape the digest: lower-case hex text, an
 * 8-character fold into 0-9A-Za-z, a hash wrapped with an id byte and a fixed tail, and a digest
 * response over two hashed parts and a nonce.
 */
#include "TBX_TOOLS_Md5.h"
#include "TBX_SYS_ByteOrder.h"

#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, one row per round; step i of a round uses column i % 4.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Constant appended by MD5_enc; only this program's own peers would ever check it.
constexpr unsigned char kEncTail[16] = {0x5c, 0x93, 0x2e, 0xa1, 0x47, 0xd8, 0x0b, 0x6f,
                                        0xe2, 0x19, 0x84, 0x3d, 0xc6, 0x70, 0xbb, 0x25};

// n here is always one of the kShift amounts, 4 to 23, so neither shift reaches 32.
inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Writes 33 bytes: two hex digits per digest byte, high nibble first, then a terminating zero at
// index 32.
void HexOf(const unsigned char in_digest[16], char* out_sHex) {
    for (int i = 0; i < 16; ++i) {
        out_sHex[2 * i] = int2hex(in_digest[i] >> 4);
        out_sHex[2 * i + 1] = int2hex(in_digest[i]);
    }
    out_sHex[32] = '\0';
}

} // namespace

void MD5Init(MD5_CTX* io_pCtx) {
    if (io_pCtx == nullptr) {
        return;
    }
    io_pCtx->state[0] = 0x67452301;
    io_pCtx->state[1] = 0xefcdab89;
    io_pCtx->state[2] = 0x98badcfe;
    io_pCtx->state[3] = 0x10325476;
    io_pCtx->count = 0;
    memset(io_pCtx->buffer, 0, sizeof(io_pCtx->buffer));
}

void MD5Transform(uint32_t io_state[4], const unsigned char in_block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // The 64-byte block becomes sixteen message words read through tbxbo::Get32.
        m[i] = tbxbo::Get32(in_block + 4 * i);
    }
    uint32_t a = io_state[0], b = io_state[1], c = io_state[2], d = io_state[3];
    // One step: a rotated sum of a, the round function, the sine constant and a message
    // word, then the words move round (a <- d <- c <- b).
    auto step = [&](uint32_t f, int i, int g, int shift) {
        const uint32_t next = b + Rotl(a + f + kSine[i] + m[g], shift);
        a = d;
        d = c;
        c = b;
        b = next;
    };
    for (int i = 0; i < 16; ++i) {
        step((b & c) | (~b & d), i, i, kShift[0][i % 4]);
    }
    for (int i = 16; i < 32; ++i) {
        // Round 2 reads message word (5i + 1) % 16: i = 16 gives 81 % 16 = 1, and i = 17 gives 86
        // % 16 = 6.
        step((d & b) | (~d & c), i, (5 * i + 1) % 16, kShift[1][i % 4]);
    }
    for (int i = 32; i < 48; ++i) {
        // Round 3 reads word (3i + 5) % 16, so i = 32 gives 101 % 16 = 5.
        step(b ^ c ^ d, i, (3 * i + 5) % 16, kShift[2][i % 4]);
    }
    for (int i = 48; i < 64; ++i) {
        // Round 4 reads word 7i % 16, so i = 48 gives 0 and i = 49 gives 343 % 16 = 7.
        step(c ^ (b | ~d), i, (7 * i) % 16, kShift[3][i % 4]);
    }
    // The block's result is added to the incoming state, not stored over it.
    io_state[0] += a;
    io_state[1] += b;
    io_state[2] += c;
    io_state[3] += d;
}

void MD5Update(MD5_CTX* io_pCtx, const unsigned char* in_pData, size_t in_nLen) {
    // A null pointer with a zero length is accepted as an empty update.
    if (io_pCtx == nullptr || (in_pData == nullptr && in_nLen > 0)) {
        return;
    }
    // count holds bits, so (count >> 3) & 63 is the number of bytes already waiting in buffer.
    size_t used = static_cast<size_t>((io_pCtx->count >> 3) & 63);
    // count grows before the data is consumed, so the next call's used is right even when this
    // call returns early.
    io_pCtx->count += static_cast<uint64_t>(in_nLen) << 3;
    size_t pos = 0;
    if (used > 0) {
        // Example: used = 60 and in_nLen = 10 take 4 bytes, complete and transform the buffer,
        // find no whole block in the remaining 6, and copy those 6 to the buffer start.
        size_t take = 64 - used;
        if (take > in_nLen) {
            take = in_nLen;
        }
        memcpy(io_pCtx->buffer + used, in_pData, take);
        pos = take;
        // Not enough to complete the block, so the bytes stay buffered until a later call.
        if (used + take < 64) {
            return;
        }
        MD5Transform(io_pCtx->state, io_pCtx->buffer);
    }
    for (; pos + 64 <= in_nLen; pos += 64) {
        MD5Transform(io_pCtx->state, in_pData + pos);
    }
    if (pos < in_nLen) {
        memcpy(io_pCtx->buffer, in_pData + pos, in_nLen - pos);
    }
}

void MD5Final(unsigned char out_digest[16], MD5_CTX* io_pCtx) {
    if (io_pCtx == nullptr || out_digest == nullptr) {
        return;
    }
    unsigned char bits[8];
    // The bit count is captured little-endian before padding, since the padding updates change
    // count.
    for (int i = 0; i < 8; ++i) {
        bits[i] = static_cast<unsigned char>(io_pCtx->count >> (8 * i));
    }
    // Pad with 0x80 and zeros to 56 bytes modulo 64, then the bit count.
    static const unsigned char kPad[64] = {0x80};
    const size_t used = static_cast<size_t>((io_pCtx->count >> 3) & 63);
    // Example: used = 10 pads 46 bytes to reach 56, and the 8 count bytes complete one block. used
    // = 60 pads 60 bytes to reach 120, so two blocks are transformed.
    const size_t padLen = used < 56 ? 56 - used : 120 - used;
    MD5Update(io_pCtx, kPad, padLen);
    MD5Update(io_pCtx, bits, 8);
    for (int i = 0; i < 4; ++i) {
        tbxbo::Put32(out_digest + 4 * i, io_pCtx->state[i]);
    }
    // Wiping leaves the context unusable until MD5Init runs again.
    memset(io_pCtx, 0, sizeof(*io_pCtx));
}

void MDString(const char* in_pData, size_t in_nLen, unsigned char out_digest[16]) {
    if (out_digest == nullptr) {
        return;
    }
    MD5_CTX ctx;
    MD5Init(&ctx);
    // A null text is hashed as empty input.
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(in_pData), in_pData == nullptr ? 0 : in_nLen);
    MD5Final(out_digest, &ctx);
}

char int2hex(int in_c) {
    // Masking keeps any int in 0..15, so the table index is always in range.
    return "0123456789abcdef"[in_c & 0x0f];
}

void CvtHex(const unsigned char in_digest[16], char* out_sHex) {
    if (in_digest == nullptr || out_sHex == nullptr) {
        return;
    }
    HexOf(in_digest, out_sHex);
}

void TBX_TOOLS_MD5_EncodeString(char* out_sHex, const char* in_sText) {
    if (out_sHex == nullptr) {
        return;
    }
    unsigned char digest[16];
    MDString(in_sText, in_sText == nullptr ? 0 : strlen(in_sText), digest);
    HexOf(digest, out_sHex);
}

void md5_packages_string(char* out_sHex, const char* in_sText) {
    if (out_sHex == nullptr) {
        return;
    }
    unsigned char digest[16];
    MDString(in_sText, in_sText == nullptr ? 0 : strlen(in_sText), digest);
    CvtHex(digest, out_sHex);
}

void TBX_TOOLS_MD5_MD5Encrypt(char* out_sFold, const char* in_sText) {
    if (out_sFold == nullptr) {
        return;
    }
    unsigned char d[16];
    MDString(in_sText, in_sText == nullptr ? 0 : strlen(in_sText), d);
    for (int i = 0; i < 8; ++i) {
        // Each pair sum is 0..510, and modulo 62 gives 0..61. For example 0x30 + 0x20 = 80 gives
        // 18, which maps to 'A' + 8 = 'I'.
        const int v = (static_cast<int>(d[2 * i]) + static_cast<int>(d[2 * i + 1])) % 62;
        char c;
        if (v <= 9) {
            c = static_cast<char>('0' + v);
        } else if (v <= 35) {
            c = static_cast<char>('A' + (v - 10));
        } else {
            c = static_cast<char>('a' + (v - 36));
        }
        // No terminating zero is written after the eighth character.
        out_sFold[i] = c;
    }
}

int MD5_enc(unsigned char in_byId, const unsigned char* in_pData, size_t in_nLen,
            unsigned char out_digest[16]) {
    if (out_digest == nullptr) {
        return 0;
    }
    MD5_CTX ctx;
    MD5Init(&ctx);
    // The id byte, the data and kEncTail are hashed as one continuous input, in that order.
    MD5Update(&ctx, &in_byId, 1);
    MD5Update(&ctx, in_pData, in_pData == nullptr ? 0 : in_nLen);
    MD5Update(&ctx, kEncTail, sizeof(kEncTail));
    MD5Final(out_digest, &ctx);
    return 16;
}

int MD5_DigestResponse(const unsigned char* in_pA1, size_t in_nA1Len, const unsigned char* in_pA2,
                       size_t in_nA2Len, const char* in_sNonce, char* out_sHex) {
    if (in_pA1 == nullptr || in_pA2 == nullptr || in_sNonce == nullptr || out_sHex == nullptr ||
        strnlen(in_sNonce, 33) != 32) {
        return 0;
    }
    // hex(a1) ':' nonce ':' hex(a2): 32 + 1 + 32 + 1 + 32 characters.
    char text[99];
    unsigned char digest[16];
    MDString(reinterpret_cast<const char*>(in_pA1), in_nA1Len, digest);
    // HexOf writes a zero at text[32], and the ':' overwrites it so the pieces join.
    HexOf(digest, text);
    text[32] = ':';
    memcpy(text + 33, in_sNonce, 32);
    text[65] = ':';
    MDString(reinterpret_cast<const char*>(in_pA2), in_nA2Len, digest);
    // This HexOf puts its zero at text[98], the last byte of text, and only the 98 characters
    // before it are hashed.
    HexOf(digest, text + 66);
    MDString(text, 98, digest);
    HexOf(digest, out_sHex);
    // Returns the number of hex characters written, not counting the zero.
    return 32;
}
