#include "TBX_MPI_MON_PwdVerifier.h"

#include "TBX_BST_Base64.h"
#include "TBX_SYS_Random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <sys/types.h>

namespace {

constexpr char kPrefix[] = "P1$";
constexpr int kPrefixLen = 3;
constexpr int kSaltLen = 12;
constexpr int kSaltTextLen = 16; // Base64 of 12 bytes
constexpr int kKeyLen = 30;
constexpr int kKeyTextLen = 40; // Base64 of 30 bytes
constexpr int kTextLen = kPrefixLen + kSaltTextLen + 1 + kKeyTextLen;

bool Derive(const char* pwd, const unsigned char* salt, unsigned char* key) {
    return PKCS5_PBKDF2_HMAC(pwd, static_cast<int>(strlen(pwd)), salt, kSaltLen,
                             TBX_D_MPI_MON_PWDV_ITERATIONS, EVP_sha256(), kKeyLen, key) == 1;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Splits a verifier text into salt and derived bytes.
bool Parse(const char* text, unsigned char* salt, unsigned char* key) {
    if (text == nullptr || strnlen(text, kTextLen + 1) != static_cast<size_t>(kTextLen) ||
        memcmp(text, kPrefix, kPrefixLen) != 0 || text[kPrefixLen + kSaltTextLen] != '$') {
        return false;
    }
    for (int i = kPrefixLen; i < kTextLen; ++i) {
        if (i != kPrefixLen + kSaltTextLen && !IsBase64Char(text[i])) {
            return false;
        }
    }
    char saltText[kSaltTextLen + 1];
    memcpy(saltText, text + kPrefixLen, kSaltTextLen);
    saltText[kSaltTextLen] = '\0';
    char out[kKeyLen + 1];
    if (TBX_F_BST_Base64DecodeEx(out, sizeof out, saltText) != kSaltLen) {
        return false;
    }
    memcpy(salt, out, kSaltLen);
    if (TBX_F_BST_Base64DecodeEx(out, sizeof out, text + kPrefixLen + kSaltTextLen + 1) != kKeyLen) {
        return false;
    }
    memcpy(key, out, kKeyLen);
    return true;
}

} // namespace

int TBX_F_MPI_MON_PWDV_MakeVerifier(const char* in_sPwd, char* out_sVerifier, int in_iSize) {
    if (out_sVerifier != nullptr && in_iSize > 0) {
        out_sVerifier[0] = '\0';
    }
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
    char part[kKeyTextLen + 1];
    Base64encode(part, reinterpret_cast<const char*>(salt), kSaltLen);
    memcpy(text + kPrefixLen, part, kSaltTextLen);
    text[kPrefixLen + kSaltTextLen] = '$';
    Base64encode(part, reinterpret_cast<const char*>(key), kKeyLen);
    memcpy(text + kPrefixLen + kSaltTextLen + 1, part, kKeyTextLen);
    text[kTextLen] = '\0';
    OPENSSL_cleanse(key, sizeof key);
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
    const char label[] = "device parameter cache:";
    const size_t labelLen = sizeof label - 1;
    const size_t userLen = strnlen(in_sUserId, sizeof salt - labelLen);
    memcpy(salt, label, labelLen);
    memcpy(salt + labelLen, in_sUserId, userLen);
    if (PKCS5_PBKDF2_HMAC(in_sPwd, static_cast<int>(strlen(in_sPwd)), salt,
                          static_cast<int>(labelLen + userLen), TBX_D_MPI_MON_PWDV_ITERATIONS, EVP_sha256(),
                          TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE, out_pKey) != 1) {
        OPENSSL_cleanse(out_pKey, TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE);
        return 0;
    }
    return 1;
}
