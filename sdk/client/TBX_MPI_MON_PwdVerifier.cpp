/*
 * Builds and checks the "P1$salt$key" verifier text and derives password-based keys with
 * PBKDF2-HMAC-SHA256. MakeVerifier draws a random salt, derives 30 bytes through Pbkdf2Sha256 and
 * Base64-encodes both parts. CheckVerifier takes the verifier apart with Parse, derives again with
 * the stored salt and compares the results in constant time. MakeCacheKey derives 32 bytes through
 * the same function, using a labelled salt built from the user id. Pbkdf2Sha256 prepares the HMAC
 * inner and outer states once and reuses them for every round.
 */
#include "TBX_MPI_MON_PwdVerifier.h"

#include "TBX_BST_Base64.h"
#include "TBX_SYS_Random.h"

// The SHA-256 block functions: a derivation runs its 600 000 rounds on two states kept on the
// stack, where the general interface copies (and allocates) three contexts per round.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>
#include <sys/types.h>

namespace {

constexpr char kPrefix[] = "P1$";
constexpr int kPrefixLen = 3;
constexpr int kSaltLen = 12;
constexpr int kSaltTextLen = 16; // Base64 of 12 bytes
constexpr int kKeyLen = 30;
constexpr int kKeyTextLen = 40; // Base64 of 30 bytes
// 3 + 16 + 1 + 40 = 60. Because 12 and 30 are multiples of 3, both Base64 parts come without '='
// padding, which is why Parse can reject '='.
constexpr int kTextLen = kPrefixLen + kSaltTextLen + 1 + kKeyTextLen;

// Only the password's bytes up to its terminator take part; the derivation must yield exactly
// kKeyLen bytes.
bool Derive(const char* pwd, const unsigned char* salt, unsigned char* key) {
    return TBX_F_MPI_MON_PWDV_Pbkdf2Sha256(pwd, strlen(pwd), salt, kSaltLen, TBX_D_MPI_MON_PWDV_ITERATIONS,
                                           key, kKeyLen) == 1;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Splits a verifier text into salt and derived bytes.
bool Parse(const char* text, unsigned char* salt, unsigned char* key) {
    // With strnlen capped at 61, only texts of exactly 60 characters pass; the '$' separator must
    // sit at index 19.
    if (text == nullptr || strnlen(text, kTextLen + 1) != static_cast<size_t>(kTextLen) ||
        memcmp(text, kPrefix, kPrefixLen) != 0 || text[kPrefixLen + kSaltTextLen] != '$') {
        return false;
    }
    for (int i = kPrefixLen; i < kTextLen; ++i) {
        // Index 19 is the '$'. Every other character from index 3 on must be a Base64 letter, so a
        // padded or otherwise altered text is refused before decoding.
        if (i != kPrefixLen + kSaltTextLen && !IsBase64Char(text[i])) {
            return false;
        }
    }
    char saltText[kSaltTextLen + 1];
    memcpy(saltText, text + kPrefixLen, kSaltTextLen);
    saltText[kSaltTextLen] = '\0';
    // The 31 bytes of out hold the 30 key bytes and are reused for the salt, which must decode to
    // exactly 12.
    char out[kKeyLen + 1];
    if (TBX_F_BST_Base64DecodeEx(out, sizeof out, saltText) != kSaltLen) {
        return false;
    }
    memcpy(salt, out, kSaltLen);
    // The key text runs from index 20 to the text's terminator, so it is decoded in place without
    // a copy.
    if (TBX_F_BST_Base64DecodeEx(out, sizeof out, text + kPrefixLen + kSaltTextLen + 1) != kKeyLen) {
        return false;
    }
    memcpy(key, out, kKeyLen);
    return true;
}

} // namespace

int TBX_F_MPI_MON_PWDV_MakeVerifier(const char* in_sPwd, char* out_sVerifier, int in_iSize) {
    // The output is emptied first, so every later failure leaves an empty text.
    if (out_sVerifier != nullptr && in_iSize > 0) {
        out_sVerifier[0] = '\0';
    }
    // The output must hold 60 characters plus the terminator, so 61 bytes at least.
    if (in_sPwd == nullptr || out_sVerifier == nullptr || in_iSize < kTextLen + 1) {
        return 0;
    }
    unsigned char salt[kSaltLen];
    if (TBX_F_SYS_RandomBytes(salt, sizeof salt) != 1) {
        return 0;
    }
    unsigned char key[kKeyLen];
    if (!Derive(in_sPwd, salt, key)) {
        return 0;
    }
    char text[kTextLen + 1];
    memcpy(text, kPrefix, kPrefixLen);
    // part has room for the 40-character key text and a terminator, which also covers the
    // 16-character salt text.
    char part[kKeyTextLen + 1];
    Base64encode(part, reinterpret_cast<const char*>(salt), kSaltLen);
    memcpy(text + kPrefixLen, part, kSaltTextLen);
    text[kPrefixLen + kSaltTextLen] = '$';
    Base64encode(part, reinterpret_cast<const char*>(key), kKeyLen);
    memcpy(text + kPrefixLen + kSaltTextLen + 1, part, kKeyTextLen);
    text[kTextLen] = '\0';
    OPENSSL_cleanse(key, sizeof key);
    // The terminator is copied along with the 60 characters.
    memcpy(out_sVerifier, text, kTextLen + 1);
    return 1;
}

int TBX_F_MPI_MON_PWDV_CheckVerifier(const char* in_sVerifier, const char* in_sPwd) {
    unsigned char salt[kSaltLen];
    unsigned char want[kKeyLen];
    if (in_sPwd == nullptr || !Parse(in_sVerifier, salt, want)) {
        return 0;
    }
    unsigned char got[kKeyLen];
    if (!Derive(in_sPwd, salt, got)) {
        return 0;
    }
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    const bool same = CRYPTO_memcmp(got, want, kKeyLen) == 0;
    OPENSSL_cleanse(got, sizeof got);
    return same ? 1 : 0;
}

int TBX_F_MPI_MON_PWDV_IsVerifier(const char* in_sText) {
    unsigned char salt[kSaltLen];
    unsigned char key[kKeyLen];
    return Parse(in_sText, salt, key) ? 1 : 0;
}

int TBX_F_MPI_MON_PWDV_MakeCacheKey(const char* in_sUserId, const char* in_sPwd, unsigned char* out_pKey) {
    if (in_sUserId == nullptr || in_sPwd == nullptr || out_pKey == nullptr) {
        return 0;
    }
    // A salt of its own, apart from the verifier's, so the key never equals stored bytes.
    unsigned char salt[64];
    // The label is 23 bytes, so at most 41 bytes of the user id fit the 64-byte salt, and longer
    // ids are cut there. For user "alice" the salt is "device parameter cache:alice" (28 bytes).
    const char label[] = "device parameter cache:";
    const size_t labelLen = sizeof label - 1;
    const size_t userLen = strnlen(in_sUserId, sizeof salt - labelLen);
    memcpy(salt, label, labelLen);
    memcpy(salt + labelLen, in_sUserId, userLen);
    if (TBX_F_MPI_MON_PWDV_Pbkdf2Sha256(in_sPwd, strlen(in_sPwd), salt, labelLen + userLen,
                                        TBX_D_MPI_MON_PWDV_ITERATIONS, out_pKey,
                                        TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE) != 1) {
        // On failure the key buffer is zeroed, so a partly written key is never left behind.
        OPENSSL_cleanse(out_pKey, TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE);
        return 0;
    }
    return 1;
}

int TBX_F_MPI_MON_PWDV_Pbkdf2Sha256(const void* in_pPwd, size_t in_iPwdLen, const unsigned char* in_pSalt,
                                    size_t in_iSaltLen, uint32_t in_dwRounds, unsigned char* out_pKey,
                                    size_t in_iKeyLen) {
    // A null pointer is accepted only with length 0, so an empty password or salt needs no buffer.
    if ((in_pPwd == nullptr && in_iPwdLen != 0) || (in_pSalt == nullptr && in_iSaltLen != 0) ||
        out_pKey == nullptr || in_dwRounds == 0) {
        return 0;
    }
    // HMAC's key: a password longer than a block is hashed first.
    unsigned char block[SHA256_CBLOCK] = {};
    // HMAC takes keys of up to one block (64 bytes) as they are, zero-padded. A longer password is
    // first reduced to its 32-byte SHA-256 digest.
    if (in_iPwdLen > sizeof block) {
        SHA256_CTX c;
        SHA256_Init(&c);
        SHA256_Update(&c, in_pPwd, in_iPwdLen);
        SHA256_Final(block, &c);
        OPENSSL_cleanse(&c, sizeof c);
    } else if (in_iPwdLen > 0) {
        memcpy(block, in_pPwd, in_iPwdLen);
    }
    // The inner and outer states after the padded key, made once for all rounds.
    SHA256_CTX inner;
    SHA256_CTX outer;
    unsigned char pad[SHA256_CBLOCK];
    // The inner pad is the key block XOR 0x36 and the outer pad the key block XOR 0x5c. Hashing
    // each pad once here saves re-hashing the key block in every round.
    for (size_t i = 0; i < sizeof pad; ++i) {
        pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
    }
    SHA256_Init(&inner);
    SHA256_Update(&inner, pad, sizeof pad);
    for (size_t i = 0; i < sizeof pad; ++i) {
        pad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
    }
    SHA256_Init(&outer);
    SHA256_Update(&outer, pad, sizeof pad);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);

    // Each MAC starts from copies of the prepared states, so it only hashes the message and then
    // the 32-byte inner digest. The optional second part carries the block index in the first
    // round.
    auto mac = [&](const unsigned char* a, size_t aLen, const unsigned char* b, size_t bLen,
                   unsigned char* out) {
        SHA256_CTX c = inner;
        SHA256_Update(&c, a, aLen);
        if (bLen > 0) {
            SHA256_Update(&c, b, bLen);
        }
        unsigned char mid[SHA256_DIGEST_LENGTH];
        SHA256_Final(mid, &c);
        c = outer;
        SHA256_Update(&c, mid, sizeof mid);
        SHA256_Final(out, &c);
        OPENSSL_cleanse(&c, sizeof c);
        OPENSSL_cleanse(mid, sizeof mid);
    };

    unsigned char u[SHA256_DIGEST_LENGTH];
    unsigned char t[SHA256_DIGEST_LENGTH];
    size_t done = 0;
    // Block indices start at 1 and enter the first MAC as 4 big-endian bytes. Each block yields 32
    // bytes, so the 30-byte verifier key and the 32-byte cache key each need one block, while 40
    // bytes would take two.
    for (uint32_t index = 1; done < in_iKeyLen; ++index) {
        const unsigned char be[4] = {
            static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
            static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
        mac(in_pSalt, in_iSaltLen, be, sizeof be, u);
        memcpy(t, u, sizeof t);
        // T is U1 XOR U2 XOR … XOR Uc, so 600 000 rounds make 599 999 further MACs per block.
        for (uint32_t r = 1; r < in_dwRounds; ++r) {
            // u is both input and output: it is fully hashed into the inner state before the final
            // digest overwrites it.
            mac(u, sizeof u, nullptr, 0, u);
            for (size_t i = 0; i < sizeof t; ++i) {
                t[i] ^= u[i];
            }
        }
        // The last block is cut to the bytes still missing: for a 40-byte key, 32 then 8.
        const size_t n = in_iKeyLen - done < sizeof t ? in_iKeyLen - done : sizeof t;
        memcpy(out_pKey + done, t, n);
        done += n;
    }
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    return 1;
}
