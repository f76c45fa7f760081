// The configuration file: one record of the client's settings, its password field a verifier.
#include "TBX_MPI_MON_MnLocalStore.h"

#include "TBX_MPI_MON_PwdVerifier.h"
#include "TBX_SYS_ByteOrder.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>

using namespace tbxbo;
using namespace tbxmnld;

// Returns 1 only after the file was read, had exactly the record size and the expected leading
// version, and was decoded; a failed rewrite of a migrated password is logged but still returns 1.
int TBX_F_MPI_MON_MNLD_DM_ReadConfigData(_TBX_S_MPI_MON_CLIENT_CFG_DATA* out_pCfg) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ReadConfigData";
    if (out_pCfg == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    DataBuf buf;
    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME, &head, &buf.p, &buf.cap,
                                           &buf.len) != 1) {
        return 0;
    }
    // The record's first 32 bits hold its version, so a record of another length or version is
    // refused before the parser ever sees it.
    if (buf.len != TBX_D_MPI_MON_CLIENT_CFG_SIZE || Get32(buf.p) != TBX_D_MPI_MON_CLIENT_CFG_VER) {
        Log(std::string(kFn) + " dwCfgVer error.");
        return 0;
    }
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg;
    TBX_F_MPI_MON_CLIENT_CFG_Read(buf.p, buf.len, &cfg);
    // The raw record may hold a plain password, so it is wiped as soon as it is decoded, before
    // either return below.
    OPENSSL_cleanse(buf.p, static_cast<size_t>(buf.len));
    if (cfg.sUserPwdVerifier[0] != '\0' && TBX_F_MPI_MON_PWDV_IsVerifier(cfg.sUserPwdVerifier) != 1) {
        // Written by an older client that kept the password itself: keep only its
        // verifier, on disk too.
        char verifier[TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE];
        // If no verifier can be made, the field ends up empty, so the password is dropped rather
        // than kept.
        if (TBX_F_MPI_MON_PWDV_MakeVerifier(cfg.sUserPwdVerifier, verifier, sizeof verifier) != 1) {
            verifier[0] = '\0';
        }
        OPENSSL_cleanse(cfg.sUserPwdVerifier, sizeof cfg.sUserPwdVerifier);
        memcpy(cfg.sUserPwdVerifier, verifier, sizeof verifier);
        // If this rewrite fails, the caller still gets the migrated block, and the next read finds
        // the old field on disk and migrates it again.
        if (TBX_F_MPI_MON_MNLD_DM_WriteConfigData(&cfg) != 1) {
            Log(std::string(kFn) + " TBX_F_MPI_MON_MNLD_DM_WriteConfigData fail.");
        }
    }
    *out_pCfg = cfg;
    // The stack copy may hold the verifier, so it is wiped once it has been handed over.
    OPENSSL_cleanse(&cfg, sizeof cfg);
    return 1;
}

// An empty field passes the check; strnlen is bounded by the field size, so an unterminated field
// is still measured inside it.
int TBX_F_MPI_MON_MNLD_DM_WriteConfigData(const _TBX_S_MPI_MON_CLIENT_CFG_DATA* in_pCfg) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_WriteConfigData";
    if (in_pCfg == nullptr) {
        return 0;
    }
    if (strnlen(in_pCfg->sUserPwdVerifier, sizeof in_pCfg->sUserPwdVerifier) != 0 &&
        TBX_F_MPI_MON_PWDV_IsVerifier(in_pCfg->sUserPwdVerifier) != 1) {
        Log(std::string(kFn) + " sUserPwdVerifier error.");
        return 0;
    }
    unsigned char rec[TBX_D_MPI_MON_CLIENT_CFG_SIZE];
    TBX_F_MPI_MON_CLIENT_CFG_Write(in_pCfg, rec, sizeof rec);
    // Stamped after CLIENT_CFG_Write overwrites the first four bytes, so the stored record always
    // carries the current version whatever the block held; it is then saved with head version V5
    // and count 0.
    Put32(rec, TBX_D_MPI_MON_CLIENT_CFG_VER);
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME,
                                               TBX_D_MPI_MON_MNLD_FILE_VER_V5, 0, rec, sizeof rec);
}
