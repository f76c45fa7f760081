// One-way verifier of the last login's password, kept in the configuration block in
// place of the password: enough to tell whether a later login gives the same password
// (the cached login), useless for recovering it. PBKDF2-HMAC-SHA256 with a random salt
// from the system; the text fits the block's 64-byte field:
//   "P1$" <Base64 of 12 salt bytes> "$" <Base64 of 30 derived bytes>   (60 characters)
#pragma once

#include <cstddef>
#include <cstdint>

#define TBX_D_MPI_MON_PWDV_TEXT_SIZE 64
#define TBX_D_MPI_MON_PWDV_ITERATIONS 600000

// Writes the verifier of the password (a NUL-terminated text) into out_sVerifier, which
// holds in_iSize bytes (at least 61). 1, or 0 (bad arguments, no random bytes, crypto
// failure: out_sVerifier is then an empty text when it can hold one).
int TBX_F_MPI_MON_PWDV_MakeVerifier(const char* in_sPwd, char* out_sVerifier, int in_iSize);
// 1 when the password gives the verifier; 0 for another password, an empty or malformed
// verifier, or a null argument. The derived bytes are compared in constant time.
int TBX_F_MPI_MON_PWDV_CheckVerifier(const char* in_sVerifier, const char* in_sPwd);
// 1 when the text has the verifier's form (it need not match any password).
int TBX_F_MPI_MON_PWDV_IsVerifier(const char* in_sText);

// The key that seals a user's device parameter cache (which holds the devices' passwords):
// PBKDF2-HMAC-SHA256 of the account password, salted with the user id, 32 bytes. Only a
// login that knows the password can open the cache. 1, or 0 (null argument, crypto failure).
#define TBX_D_MPI_MON_PWDV_CACHE_KEY_SIZE 32
int TBX_F_MPI_MON_PWDV_MakeCacheKey(const char* in_sUserId, const char* in_sPwd, unsigned char* out_pKey);

// PBKDF2-HMAC-SHA256 of a password (any bytes) and salt over the given rounds, in_iKeyLen
// bytes into out_pKey. 1, or 0 for a null argument or no rounds.
int TBX_F_MPI_MON_PWDV_Pbkdf2Sha256(const void* in_pPwd, size_t in_iPwdLen, const unsigned char* in_pSalt,
                                    size_t in_iSaltLen, uint32_t in_dwRounds, unsigned char* out_pKey,
                                    size_t in_iKeyLen);
