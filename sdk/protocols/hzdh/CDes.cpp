/*
 * Implements the DES block cipher on arrays that hold one bit per byte. The three departures from
 * the standard listed in CDes.h are each chosen by a bit of m_uStandard, and a process-wide login
 * key serves DesEncrypt. Encryption and Decryption go through Run, which expands the key with
 * SetKey and SetSubKey into one or two sets of 16 round keys. Run then passes each 8-byte block
 * through DES, three times (encipher, decipher, encipher) when the key is longer than 8 bytes. DES
 * works on bits: ByteToBit, the table permutations of Transform, the Feistel rounds built on
 * F_func and S_func, then BitToByte. Transform and RotateL share the scratch m_Tmp, so one CDes
 * object serves one call at a time; the login key is shared under g_keyMutex.
 */
#include "CDes.h"

#include <climits>
#include <cstring>
#include <mutex>

namespace {

// Tables of the Data Encryption Standard, 1-based bit positions.
const unsigned char kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                               62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                               57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                               61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// kIPR is the inverse of kIP: applying kIP and then kIPR with Transform puts every bit back where
// it was.
const unsigned char kIPR[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// kE widens the 32-bit right half to 48 bits by repeating the edge bits of each group of four,
// with positions 32 and 1 wrapping around, so it matches the 48-bit round key.
const unsigned char kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                              12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                              22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                              2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// kPC1 drops every eighth key bit (positions 8, 16, ... 64), leaving 56; in the devices'
// least-significant-first bit order these are the top bits of each key byte, so key bytes that
// differ only in bit 7 give the same subkeys.
const unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const unsigned char kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// kShift sums to 28, so after the 16 rounds each 28-bit half has turned once round and is back
// where it started.
const unsigned char kShift[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Eight S-boxes of 4 rows by 16 columns of 4-bit values, indexed kS[box][row][column] by S_func.
const unsigned char kS[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// The login key the devices require; the setting starts with it.
constexpr char kDefaultLoginKey[] = "QwzTrplBxnGu";

// g_keyMutex guards both g_loginKey and g_loginKeyLen; g_loginKey is meaningful only for its first
// g_loginKeyLen bytes.
std::mutex g_keyMutex;
unsigned char g_loginKey[TBX_D_DES_KEY_MAX];
int g_loginKeyLen = -1; // below 0: the default

} // namespace

CDes::CDes(unsigned in_uStandard)
    : m_SubKey{}, m_bTriple(false), m_Tmp{}, m_Key{}, m_uStandard(in_uStandard) {}

// Bit i comes from byte i/8. With TBX_D_DES_STD_BITS it is bit 7 - i%8 (most significant first),
// otherwise bit i%8. Example: byte 0x01 gives bit 0 true in the devices' order and bit 7 true in
// the standard one.
void CDes::ByteToBit(bool* out_pBits, const unsigned char* in_pBytes, int in_iBits) const {
    const bool msbFirst = (m_uStandard & TBX_D_DES_STD_BITS) != 0;
    for (int i = 0; i < in_iBits; ++i) {
        const int shift = msbFirst ? 7 - (i & 7) : (i & 7);
        out_pBits[i] = ((in_pBytes[i >> 3] >> shift) & 1) != 0;
    }
}

void CDes::BitToByte(unsigned char* out_pBytes, const bool* in_pBits, int in_iBits) const {
    const bool msbFirst = (m_uStandard & TBX_D_DES_STD_BITS) != 0;
    // The output is cleared first because the loop only ORs bits in; in_iBits is 64 here, a
    // multiple of 8, so every byte written is cleared.
    std::memset(out_pBytes, 0, static_cast<size_t>(in_iBits / 8));
    for (int i = 0; i < in_iBits; ++i) {
        const int shift = msbFirst ? 7 - (i & 7) : (i & 7);
        out_pBytes[i >> 3] = static_cast<unsigned char>(out_pBytes[i >> 3] | (in_pBits[i] << shift));
    }
}

// Sets out_pOut[i] = in_pIn[table[i] - 1] for each i. The result is built in m_Tmp first, so
// out_pOut may be in_pIn, as every caller passes it. in_iCount must not exceed 256, the size of
// m_Tmp.
void CDes::Transform(bool* out_pOut, const bool* in_pIn, const unsigned char* in_pTable, int in_iCount) {
    for (int i = 0; i < in_iCount; ++i) {
        m_Tmp[i] = in_pIn[in_pTable[i] - 1];
    }
    std::memcpy(out_pOut, m_Tmp, static_cast<size_t>(in_iCount) * sizeof(bool));
}

void CDes::Xor(bool* io_pA, const bool* in_pB, int in_iCount) {
    for (int i = 0; i < in_iCount; ++i) {
        // The bits are bools, so XOR is inequality.
        io_pA[i] = io_pA[i] != in_pB[i];
    }
}

// Rotates the first in_iCount bits left by in_iShift. The leading in_iShift bits are saved in
// m_Tmp, the rest move down with memmove because the ranges overlap, and the saved bits go to the
// end. Example: 1,0,0,0 rotated by 1 becomes 0,0,0,1.
void CDes::RotateL(bool* io_pBits, int in_iCount, int in_iShift) {
    std::memcpy(m_Tmp, io_pBits, static_cast<size_t>(in_iShift) * sizeof(bool));
    std::memmove(io_pBits, io_pBits + in_iShift, static_cast<size_t>(in_iCount - in_iShift) * sizeof(bool));
    std::memcpy(io_pBits + in_iCount - in_iShift, m_Tmp, static_cast<size_t>(in_iShift) * sizeof(bool));
}

void CDes::S_func(bool* out_pOut32, const bool* in_pIn48) {
    const bool msbFirst = (m_uStandard & TBX_D_DES_STD_SBOX) != 0;
    for (int g = 0; g < 8; ++g) {
        const bool* b = in_pIn48 + 6 * g;
        // Each 6-bit group picks its row from the outer bits 0 and 5 and its column from bits 1-4;
        // only the output bit order below depends on the switch.
        const int row = (b[0] << 1) | b[5];
        const int col = (b[1] << 3) | (b[2] << 2) | (b[3] << 1) | b[4];
        const int v = kS[g][row][col];
        for (int k = 0; k < 4; ++k) {
            // A value of 8 (binary 1000) comes out as 1,0,0,0 with TBX_D_DES_STD_SBOX and as
            // 0,0,0,1 in the devices' order.
            out_pOut32[4 * g + k] = ((v >> (msbFirst ? 3 - k : k)) & 1) != 0;
        }
    }
}

// One round function: expand R to 48 bits, mix in the round key, substitute down to 32 bits into
// io_pR32, then permute in place with kP. The caller does the XOR with the other half.
void CDes::F_func(bool* io_pR32, const bool* in_pSubKey48) {
    bool expanded[48];
    Transform(expanded, io_pR32, kE, 48);
    Xor(expanded, in_pSubKey48, 48);
    S_func(io_pR32, expanded);
    Transform(io_pR32, io_pR32, kP, 32);
}

// Fills m_SubKey[in_iSet] from 8 key bytes: 56 bits remain after kPC1, and each 28-bit half is
// rotated by kShift[r] before round r. kPC2 then takes 48 bits of the current state as round key
// r. The rotations accumulate from round to round, so the loop order matters.
void CDes::SetSubKey(int in_iSet, const unsigned char* in_pKey8) {
    bool k[64];
    ByteToBit(k, in_pKey8, 64);
    Transform(k, k, kPC1, 56);
    for (int r = 0; r < 16; ++r) {
        RotateL(k, 28, kShift[r]);
        RotateL(k + 28, 28, kShift[r]);
        Transform(m_SubKey[in_iSet][r], k, kPC2, 48);
    }
}

void CDes::SetKey(const unsigned char* in_pKey, int in_iKeyLen) {
    // A negative length counts as an empty key, which leaves m_Key all zero.
    const int len = in_iKeyLen < 0 ? 0 : in_iKeyLen;
    // Clearing first zero-pads short keys. A 5-byte key becomes bytes 0-4 followed by zeros, and
    // for triple DES a 12-byte key makes the second DES key bytes 8-11 followed by four zero
    // bytes.
    std::memset(m_Key, 0, sizeof(m_Key));
    std::memcpy(m_Key, in_pKey, static_cast<size_t>(len < TBX_D_DES_KEY_MAX ? len : TBX_D_DES_KEY_MAX));
    SetSubKey(0, m_Key);
    // Triple DES is chosen from the given length, not the copied one, so any length above 8, even
    // one above TBX_D_DES_KEY_MAX, selects it.
    m_bTriple = len > 8;
    if (m_bTriple) {
        // Set 1 is rebuilt only for long keys; Run reads it only when m_bTriple is set.
        SetSubKey(1, m_Key + 8);
    }
}

void CDes::DES(unsigned char* out_pOut8, const unsigned char* in_pIn8, int in_iSet, bool in_bDecipher) {
    bool m[64];
    bool t[32];
    bool* L = m;
    bool* R = m + 32;
    // Enciphering with the switch exchanges the halves after the last round, as the standard does;
    // the devices' variant leaves them as the last round left them. Deciphering undoes that
    // exchange first, then runs the rounds backwards.
    const bool swap = (m_uStandard & TBX_D_DES_STD_SWAP) != 0;
    ByteToBit(m, in_pIn8, 64);
    Transform(m, m, kIP, 64);
    if (!in_bDecipher) {
        for (int r = 0; r < 16; ++r) {
            // Round r: R becomes F(R, K_r) XOR L, and L takes the old R, which is saved in t
            // because F_func overwrites R in place.
            std::memcpy(t, R, sizeof(t));
            F_func(R, m_SubKey[in_iSet][r]);
            Xor(R, L, 32);
            std::memcpy(L, t, sizeof(t));
        }
        if (swap) {
            std::memcpy(t, L, sizeof(t));
            std::memcpy(L, R, sizeof(t));
            std::memcpy(R, t, sizeof(t));
        }
    } else {
        if (swap) {
            std::memcpy(t, L, sizeof(t));
            std::memcpy(L, R, sizeof(t));
            std::memcpy(R, t, sizeof(t));
        }
        for (int r = 15; r >= 0; --r) {
            // The inverse round, with the keys in reverse order: from L_r and R_r it rebuilds
            // R_{r-1} = L_r and L_{r-1} = R_r XOR F(L_r, K_r).
            std::memcpy(t, L, sizeof(t));
            F_func(L, m_SubKey[in_iSet][r]);
            Xor(L, R, 32);
            std::memcpy(R, t, sizeof(t));
        }
    }
    Transform(m, m, kIPR, 64);
    BitToByte(out_pOut8, m, 64);
}

int CDes::Run(unsigned char* out_pOut, const unsigned char* in_pIn, long in_lLen,
              const unsigned char* in_pKey, int in_iKeyLen, long* out_plOutLen, bool in_bDecipher) {
    // The upper bound keeps in_lLen + 7 from overflowing below; on any failure nothing is written,
    // not even *out_plOutLen.
    if (!out_pOut || !in_pIn || !in_pKey || in_lLen < 1 || in_lLen > LONG_MAX - 7) {
        return 0;
    }
    // Rounds up to whole blocks: 13 bytes give n = 16, two blocks, the second built from 5 input
    // bytes and 3 zero bytes.
    const long n = (in_lLen + 7) / 8 * 8;
    SetKey(in_pKey, in_iKeyLen);
    // Each block is enciphered on its own (electronic codebook), so equal 8-byte input blocks give
    // equal output blocks under one key.
    for (long at = 0; at < n; at += 8) {
        // The last block is read into a zeroed block: nothing past the input is touched.
        unsigned char block[8] = {0};
        std::memcpy(block, in_pIn + at, static_cast<size_t>(in_lLen - at < 8 ? in_lLen - at : 8));
        // The block is copied out of the input before out is written, so out_pOut may equal
        // in_pIn.
        unsigned char* out = out_pOut + at;
        DES(out, block, 0, in_bDecipher);
        if (m_bTriple) {
            // Triple DES enciphers with set 0, deciphers with set 1 and enciphers with set 0. For
            // Decryption the three steps flip to decipher, encipher, decipher, which undoes them
            // in reverse order.
            DES(out, out, 1, !in_bDecipher);
            DES(out, out, 0, in_bDecipher);
        }
    }
    if (out_plOutLen) {
        *out_plOutLen = n;
    }
    return 1;
}

int CDes::Encryption(unsigned char* out_pOut, const unsigned char* in_pIn, long in_lLen,
                     const unsigned char* in_pKey, int in_iKeyLen, long* out_plOutLen) {
    return Run(out_pOut, in_pIn, in_lLen, in_pKey, in_iKeyLen, out_plOutLen, false);
}

int CDes::Decryption(unsigned char* out_pOut, const unsigned char* in_pIn, long in_lLen,
                     const unsigned char* in_pKey, int in_iKeyLen) {
    return Run(out_pOut, in_pIn, in_lLen, in_pKey, in_iKeyLen, nullptr, true);
}

int TBX_F_PVM_DP_HZDH_SetLoginKey(const unsigned char* in_pKey, int in_iKeyLen) {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    // A null key switches back to kDefaultLoginKey and ignores in_iKeyLen; the stored bytes stay
    // as they were.
    if (!in_pKey) {
        g_loginKeyLen = -1;
        return 1;
    }
    if (in_iKeyLen < 1) {
        return 0;
    }
    // Longer keys are cut, so a 20-byte key keeps only its first TBX_D_DES_KEY_MAX (16) bytes.
    g_loginKeyLen = in_iKeyLen < TBX_D_DES_KEY_MAX ? in_iKeyLen : TBX_D_DES_KEY_MAX;
    std::memcpy(g_loginKey, in_pKey, static_cast<size_t>(g_loginKeyLen));
    return 1;
}

int DesEncrypt(unsigned char* out_pOut, const unsigned char* in_pIn, long in_lLen, long* out_plOutLen) {
    unsigned char key[TBX_D_DES_KEY_MAX];
    int keyLen = 0;
    {
        // The key is copied under the lock and the cipher runs without it, so a concurrent
        // SetLoginKey cannot change the key halfway through and the lock is not held for the whole
        // encryption.
        std::lock_guard<std::mutex> lock(g_keyMutex);
        if (g_loginKeyLen < 0) {
            // sizeof counts the terminating zero, hence the - 1.
            keyLen = static_cast<int>(sizeof(kDefaultLoginKey) - 1);
            std::memcpy(key, kDefaultLoginKey, static_cast<size_t>(keyLen));
        } else {
            keyLen = g_loginKeyLen;
            std::memcpy(key, g_loginKey, static_cast<size_t>(keyLen));
        }
    }
    // The default switches select the devices' variant of the cipher.
    CDes des;
    const int ok = des.Encryption(out_pOut, in_pIn, in_lLen, key, keyLen, out_plOutLen);
    // The local copy of the key is wiped before returning, whatever the result.
    std::memset(key, 0, sizeof(key));
    return ok;
}
