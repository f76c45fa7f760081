// The per-user caches: the node cache and the device parameter cache, sealed or (from an older
// client) unsealed.
#include "TBX_MPI_MON_MnLocalStore.h"

#include "TBX_SYS_Random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tbxmnld;

// Builds "<prefix>_<user>.dat": prefix "p" and user "u1" give "p_u1.dat" with n = 8, which needs
// in_iSize of at least 9 for the terminator. The output is emptied first, so every failure leaves
// an empty string; an empty user id, a name that does not fit and one the file-name check rejects
// all return 0.
int TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(const char* in_sPrefix, const char* in_sUserId, char* out_sName,
                                           int in_iSize) {
    if (out_sName == nullptr || in_iSize <= 0) {
        return 0;
    }
    out_sName[0] = '\0';
    if (in_sPrefix == nullptr || in_sUserId == nullptr || in_sUserId[0] == '\0') {
        return 0;
    }
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE * 2];
    const int n = snprintf(name, sizeof name, "%s_%s.dat", in_sPrefix, in_sUserId);
    // snprintf returns the full length even when it truncates, so n at or above either buffer size
    // means the name did not fit.
    if (n < 0 || n >= in_iSize || static_cast<size_t>(n) >= sizeof name ||
        TBX_F_MPI_MON_SFI_CheckFileName(name) != 1) {
        return 0;
    }
    memcpy(out_sName, name, static_cast<size_t>(n) + 1);
    return 1;
}

namespace {

// A 12-byte GCM nonce and a 16-byte tag; together they add 28 bytes to every sealed cache.
constexpr int kSealNonceLen = 12;
constexpr int kSealTagLen = 16;

// The records of a cache as one block: count records of size bytes, each written by put.
template <typename T>
bool RecordsToData(const T* in_pRecs, int in_iCount, int in_iSize,
                   int (*in_pfnWrite)(const T*, unsigned char*, int), std::vector<unsigned char>* out_pData) {
    // The total size is checked in 64 bits before allocating, so a large count cannot wrap; a
    // count of 0 gives empty data, and a null array is refused only when records are expected.
    if (in_iCount < 0 || (in_iCount > 0 && in_pRecs == nullptr) ||
        static_cast<int64_t>(in_iCount) * in_iSize > INT_MAX / 2) {
        return false;
    }
    // Zero-filled, so bytes a writer leaves untouched are zero.
    out_pData->assign(static_cast<size_t>(in_iCount) * static_cast<size_t>(in_iSize), 0);
    for (int i = 0; i < in_iCount; ++i) {
        in_pfnWrite(&in_pRecs[i], out_pData->data() + static_cast<size_t>(i) * static_cast<size_t>(in_iSize),
                    in_iSize);
    }
    return true;
}

// The whole records of a cache's plain data as a new array (none for no records).
template <typename T>
int RecordsFromData(const char* fn, const unsigned char* in_pData, int in_iLen, int in_iSize,
                    int (*in_pfnRead)(const unsigned char*, int, T*), T** out_ppRecs, int* out_piCount) {
    // Only whole records are read: with 100-byte records, 250 bytes give 2 and the last 50 are
    // dropped. No records returns 1 with the outputs as the caller set them.
    const int count = in_iLen / in_iSize;
    if (count == 0) {
        return 1;
    }
    // The array comes from calloc, so callers hand it back through ReleaseUserCacheBuf, which
    // frees it.
    auto* recs = static_cast<T*>(calloc(static_cast<size_t>(count), sizeof(T)));
    if (recs == nullptr) {
        Log(std::string(fn) + " malloc fail.");
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        in_pfnRead(in_pData + static_cast<size_t>(i) * static_cast<size_t>(in_iSize), in_iSize, &recs[i]);
    }
    *out_ppRecs = recs;
    *out_piCount = count;
    return 1;
}

bool ParamsToData(const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams, int in_iCount,
                  std::vector<unsigned char>* out_pData) {
    return RecordsToData(in_pParams, in_iCount, TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE,
                         TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Write, out_pData);
}

// The log name is that of the public reader, as both the plain and the keyed paths end here.
int ParamsFromData(const unsigned char* in_pData, int in_iLen,
                   _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams, int* out_piCount) {
    return RecordsFromData("TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache", in_pData, in_iLen,
                           TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE, TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Read,
                           out_ppParams, out_piCount);
}

// The cipher library frees its tables in an exit handler of its own, and the client's threads can
// still seal a cache while the process ends: it is started before main without that handler, so
// its tables last until the process is gone.
const bool g_bCryptoKeptToTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

struct CipherCtx {
    // The context may be null when allocation fails; Seal and Open test it before use, and freeing
    // a null context does nothing.
    EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

// nonce | AES-256-GCM ciphertext | tag.
bool Seal(const unsigned char* in_pKey, const std::vector<unsigned char>& in_plain,
          std::vector<unsigned char>* out_pSealed) {
    // GCM does not pad, so the ciphertext is exactly as long as the plain data: 300 bytes seal to
    // 12 + 300 + 16 = 328. Sizing the output once lets the tag be written straight after the body.
    out_pSealed->assign(kSealNonceLen + in_plain.size() + kSealTagLen, 0);
    unsigned char* nonce = out_pSealed->data();
    unsigned char* body = nonce + kSealNonceLen;
    CipherCtx ctx;
    int len = 0;
    int tail = 0;
    // A fresh random nonce is drawn for each seal and stored in front; the key must be 32 bytes
    // for AES-256. A failed step anywhere returns false.
    return ctx.p != nullptr && TBX_F_SYS_RandomBytes(nonce, kSealNonceLen) == 1 &&
           EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, in_pKey, nonce) == 1 &&
           EVP_EncryptUpdate(ctx.p, body, &len, in_plain.data(), static_cast<int>(in_plain.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.p, body + len, &tail) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kSealTagLen, body + in_plain.size()) == 1;
}

bool Open(const unsigned char* in_pKey, const unsigned char* in_pSealed, int in_iLen,
          std::vector<unsigned char>* out_pPlain) {
    // Anything shorter than nonce plus tag cannot be a sealed cache; exactly 28 bytes opens to
    // empty data.
    if (in_iLen < kSealNonceLen + kSealTagLen) {
        return false;
    }
    const int bodyLen = in_iLen - kSealNonceLen - kSealTagLen;
    out_pPlain->assign(static_cast<size_t>(bodyLen), 0);
    unsigned char tag[kSealTagLen];
    // The tag is the last 16 bytes; the nonce is read from the first 12 as the IV.
    memcpy(tag, in_pSealed + kSealNonceLen + bodyLen, kSealTagLen);
    CipherCtx ctx;
    int len = 0;
    int tail = 0;
    // The tag must be set before the final step, which is where GCM checks it, so a wrong key or
    // an altered file fails there.
    const bool ok =
        ctx.p != nullptr && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, in_pKey, in_pSealed) == 1 &&
        EVP_DecryptUpdate(ctx.p, out_pPlain->data(), &len, in_pSealed + kSealNonceLen, bodyLen) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kSealTagLen, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.p, out_pPlain->data() + len, &tail) == 1;
    if (!ok) {
        // On failure the decrypted bytes are wiped, so no unauthenticated data reaches the caller.
        OPENSSL_cleanse(out_pPlain->data(), out_pPlain->size());
    }
    return ok;
}

// The one reader of the device parameter cache. A cache written unsealed (by an older client
// or the plain writer) is taken as it is; a sealed one is opened with the key, and only by
// the keyed reader (in_bKeyed) - the plain reader refuses it.
int ReadDevParamCache(const char* fn, bool in_bKeyed, const char* in_sUserId, const unsigned char* in_pKey,
                      _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams, int* out_piCount) {
    // The outputs are cleared at once, so every later failure returns no array and a count of 0.
    if (out_ppParams == nullptr || out_piCount == nullptr) {
        return 0;
    }
    *out_ppParams = nullptr;
    *out_piCount = 0;
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
    if (TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX, in_sUserId, name,
                                               sizeof name) != 1) {
        Log(std::string(fn) + " in_sUserId error.");
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    DataBuf buf;
    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(name, &head, &buf.p, &buf.cap, &buf.len) != 1) {
        return 0;
    }
    // Any version other than sealed is parsed as plain records, whichever reader asked.
    if (head.usVer != TBX_D_MPI_MON_MNLD_FILE_VER_SEALED) {
        // Sealed at the keyed reader's next save.
        return ParamsFromData(buf.p, buf.len, out_ppParams, out_piCount);
    }
    if (!in_bKeyed) {
        Log(std::string(fn) + " sealed cache without key fail.");
        return 0;
    }
    std::vector<unsigned char> plain;
    // A null key fails the same way as a wrong one.
    if (in_pKey == nullptr || !Open(in_pKey, buf.p, buf.len, &plain)) {
        Log(std::string(fn) + " open fail.");
        return 0;
    }
    const int ok = ParamsFromData(plain.data(), static_cast<int>(plain.size()), out_ppParams, out_piCount);
    // The plain copy is wiped once the records are parsed; from then on the data is held only in
    // the returned array.
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok;
}

} // namespace

// Writes the nodes unsealed under version V5 with the record count in the head; a count of 0
// writes an empty cache.
int TBX_F_MPI_MON_MNLD_DM_WriteUserNodeCache(const char* in_sUserId, const _TBX_S_MPI_MON_DEV_NODE* in_pNodes,
                                             int in_iCount) {
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
    std::vector<unsigned char> data;
    if (!RecordsToData(in_pNodes, in_iCount, TBX_D_MPI_MON_DEV_NODE_SIZE, TBX_F_MPI_MON_DEV_NODE_Write,
                       &data) ||
        TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_USER_NODE_FILE_PREFIX, in_sUserId, name,
                                               sizeof name) != 1) {
        Log("TBX_F_MPI_MON_MNLD_DM_WriteUserNodeCache param error.");
        return 0;
    }
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(name, TBX_D_MPI_MON_MNLD_FILE_VER_V5, in_iCount, data.data(),
                                               static_cast<int>(data.size()));
}

int TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache(const char* in_sUserId, _TBX_S_MPI_MON_DEV_NODE** out_ppNodes,
                                            int* out_piCount) {
    if (out_ppNodes == nullptr || out_piCount == nullptr) {
        return 0;
    }
    *out_ppNodes = nullptr;
    *out_piCount = 0;
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
    if (TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_USER_NODE_FILE_PREFIX, in_sUserId, name,
                                               sizeof name) != 1) {
        Log("TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache in_sUserId error.");
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    DataBuf buf;
    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(name, &head, &buf.p, &buf.cap, &buf.len) != 1) {
        return 0;
    }
    // No version check here: the data is parsed as node records and the count comes from the data
    // length, not from the head.
    return RecordsFromData("TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache", buf.p, buf.len,
                           TBX_D_MPI_MON_DEV_NODE_SIZE, TBX_F_MPI_MON_DEV_NODE_Read, out_ppNodes,
                           out_piCount);
}

// Shares its file name with the sealed writer, so the writer called last decides whether the cache
// on disk is sealed.
int TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCache(const char* in_sUserId,
                                                 const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams,
                                                 int in_iCount) {
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
    std::vector<unsigned char> data;
    if (!ParamsToData(in_pParams, in_iCount, &data) ||
        TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX, in_sUserId, name,
                                               sizeof name) != 1) {
        Log("TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCache param error.");
        return 0;
    }
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(name, TBX_D_MPI_MON_MNLD_FILE_VER_V5, in_iCount, data.data(),
                                               static_cast<int>(data.size()));
}

int TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache(const char* in_sUserId,
                                                _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams,
                                                int* out_piCount) {
    return ReadDevParamCache("TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache", false, in_sUserId, nullptr,
                             out_ppParams, out_piCount);
}

int TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCacheSealed(const char* in_sUserId, const unsigned char* in_pKey,
                                                       const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams,
                                                       int in_iCount) {
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
    std::vector<unsigned char> plain;
    // A null key, bad records or a bad user id fail before anything is sealed or written.
    if (in_pKey == nullptr || !ParamsToData(in_pParams, in_iCount, &plain) ||
        TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX, in_sUserId, name,
                                               sizeof name) != 1) {
        Log("TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCacheSealed param error.");
        return 0;
    }
    std::vector<unsigned char> sealed;
    const bool ok = Seal(in_pKey, plain, &sealed);
    // The plain copy is wiped whether or not sealing worked.
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok) {
        Log("TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCacheSealed seal fail.");
        return 0;
    }
    // The head's count is the record count while the data is 28 bytes longer than the records, so
    // a reader must open it before parsing.
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(name, TBX_D_MPI_MON_MNLD_FILE_VER_SEALED, in_iCount,
                                               sealed.data(), static_cast<int>(sealed.size()));
}

int TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed(const char* in_sUserId, const unsigned char* in_pKey,
                                                      _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams,
                                                      int* out_piCount) {
    return ReadDevParamCache("TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed", true, in_sUserId, in_pKey,
                             out_ppParams, out_piCount);
}

// Releases arrays returned by the cache readers; free of a null pointer does nothing, so an empty
// result may be passed as well.
void TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(void* in_pBuf) {
    free(in_pBuf);
}
