// The configuration file, the two per-user caches and the older image readers on fuzzed
// store files, served through the store's host seam. Whatever reads must hold terminated
// texts and counts within their arrays, and must write back and read again unchanged.
//
// Input: byte 0 picks the file (configuration, node cache, parameter cache, old images),
// byte 1 bit 0 sets flag and checksum right before masking; the rest is the file,
// unmasked.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PwdVerifier.h"
#include "filestore_fuzz.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fsfuzz::Check;
using fsfuzz::g_files;
using fsfuzz::Host;

// A text is well formed only if a NUL lies inside its field; strnlen returns the full size when
// none does.
void CheckText(const char* p, size_t size) {
    Check(strnlen(p, size) < size);
}

// Two records are compared through their written images. The buffer has the fixed record size, and
// a writer that refuses a record stops the run.
std::vector<uint8_t> CfgBytes(const _TBX_S_MPI_MON_CLIENT_CFG_DATA& c) {
    std::vector<uint8_t> b(TBX_D_MPI_MON_CLIENT_CFG_SIZE);
    Check(TBX_F_MPI_MON_CLIENT_CFG_Write(&c, b.data(), static_cast<int>(b.size())) == 1);
    return b;
}

// Decodes the raw file record first, checks its texts and count, checks a write-and-read round
// trip, and only then runs the whole configuration read and write path on the same file.
void Config() {
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    unsigned char* data = nullptr;
    int cap = 0;
    int len = 0;
    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME, &head, &data, &cap, &len) != 1) {
        // data starts null, so freeing it is harmless when the reader left nothing allocated.
        free(data);
        return;
    }
    _TBX_S_MPI_MON_CLIENT_CFG_DATA c;
    const int decoded = TBX_F_MPI_MON_CLIENT_CFG_Read(data, len, &c);
    free(data);
    if (decoded != 1) {
        // Decoding may fail only on data shorter than a full record; a full-size record must
        // always decode.
        Check(len < TBX_D_MPI_MON_CLIENT_CFG_SIZE);
        return;
    }
    CheckText(c.sEntrySrvAddr, sizeof c.sEntrySrvAddr);
    CheckText(c.sUserPwdVerifier, sizeof c.sUserPwdVerifier);
    CheckText(c.stPrInParam.sClientToken, sizeof c.stPrInParam.sClientToken);
    Check(c.stPrOutParam.iPopNum >= 0 && c.stPrOutParam.iPopNum <= 64);
    // A record read and written again reads back the same.
    _TBX_S_MPI_MON_CLIENT_CFG_DATA again;
    // bytes is the image of the first decoding; every later read below must reproduce it exactly.
    const std::vector<uint8_t> bytes = CfgBytes(c);
    Check(TBX_F_MPI_MON_CLIENT_CFG_Read(bytes.data(), static_cast<int>(bytes.size()), &again) == 1);
    Check(CfgBytes(again) == bytes);
    // The whole configuration read, except for a field that still holds a password:
    // turning that into a verifier is deliberately slow.
    if (c.sUserPwdVerifier[0] != '\0' && TBX_F_MPI_MON_PWDV_IsVerifier(c.sUserPwdVerifier) != 1) {
        return;
    }
    _TBX_S_MPI_MON_CLIENT_CFG_DATA full;
    if (TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&full) == 1) {
        // The whole read succeeds only for a record of exactly full size at the current version.
        // It must then agree with the raw decoding.
        Check(len == TBX_D_MPI_MON_CLIENT_CFG_SIZE && full.dwCfgVer == TBX_D_MPI_MON_CLIENT_CFG_VER);
        Check(CfgBytes(full) == bytes);
        // Writing the configuration and reading it again must give the same image, so the store's
        // write path keeps what its read path returns.
        Check(TBX_F_MPI_MON_MNLD_DM_WriteConfigData(&full) == 1);
        _TBX_S_MPI_MON_CLIENT_CFG_DATA reread;
        Check(TBX_F_MPI_MON_MNLD_DM_ReadConfigData(&reread) == 1);
        Check(CfgBytes(reread) == bytes);
    }
}

void NodeCache() {
    _TBX_S_MPI_MON_DEV_NODE* nodes = nullptr;
    int count = 0;
    // The user name must match the "_fuzz.dat" file placed in LLVMFuzzerTestOneInput; on success
    // nodes holds count entries.
    if (TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache("fuzz", &nodes, &count) == 1) {
        for (int i = 0; i < count; ++i) {
            CheckText(nodes[i].sNodeName, sizeof nodes[i].sNodeName);
            CheckText(nodes[i].sDevId, sizeof nodes[i].sDevId);
            Check(nodes[i].iPopNum >= 0 && nodes[i].iPopNum <= 64);
        }
        Check(TBX_F_MPI_MON_MNLD_DM_WriteUserNodeCache("fuzz", nodes, count) == 1);
        _TBX_S_MPI_MON_DEV_NODE* again = nullptr;
        int againCount = 0;
        Check(TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache("fuzz", &again, &againCount) == 1);
        Check(againCount == count);
        for (int i = 0; i < count; ++i) {
            // Nodes are compared by their written images, so a field lost in the cache write shows
            // up here.
            uint8_t a[TBX_D_MPI_MON_DEV_NODE_SIZE];
            uint8_t b[TBX_D_MPI_MON_DEV_NODE_SIZE];
            TBX_F_MPI_MON_DEV_NODE_Write(&nodes[i], a, sizeof a);
            TBX_F_MPI_MON_DEV_NODE_Write(&again[i], b, sizeof b);
            Check(memcmp(a, b, sizeof a) == 0);
        }
        TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(again);
    }
    // Released even when the read failed, since nodes may have been set before the failure.
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(nodes);
}

void ParamCache() {
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* params = nullptr;
    int count = 0;
    // Same scheme as the node cache, for the per-user device parameter file of user "fuzz".
    if (TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache("fuzz", &params, &count) == 1) {
        for (int i = 0; i < count; ++i) {
            CheckText(params[i].sDevId, sizeof params[i].sDevId);
            CheckText(params[i].sConnParam, sizeof params[i].sConnParam);
        }
        Check(TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCache("fuzz", params, count) == 1);
        _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* again = nullptr;
        int againCount = 0;
        Check(TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache("fuzz", &again, &againCount) == 1);
        Check(againCount == count);
        for (int i = 0; i < count; ++i) {
            uint8_t a[TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE];
            uint8_t b[TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE];
            TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Write(&params[i], a, sizeof a);
            TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Write(&again[i], b, sizeof b);
            Check(memcmp(a, b, sizeof a) == 0);
        }
        TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(again);
    }
    TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(params);
}

// Both old readers see the same masked file. The v3 reader strips a 12-byte head, so a 40-byte
// file gives 28 bytes of payload. The unversioned reader returns all 40 bytes.
void OldImages(size_t fileLen) {
    unsigned char* data = nullptr;
    int cap = 0;
    int len = 0;
    if (TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_FileData("old.dat", &data, &cap, &len) == 1) {
        Check(len == 0 || static_cast<size_t>(len) + 12 == fileLen);
    }
    // The buffer and capacity from the v3 read are handed to this reader, and the buffer is freed
    // once after both reads.
    if (TBX_F_MPI_MON_MNLD_DM_ReadOldVerFileData("old.dat", &data, &cap, &len) == 1) {
        Check(static_cast<size_t>(len) == fileLen);
    }
    free(data);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    // Store file access goes to Host, which serves the in-memory g_files map.
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(Host, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The selector byte and the flag byte must both be present.
    if (size < 2) {
        return 0;
    }
    // Files from the previous input must not leak into this one.
    g_files.clear();
    const int kind = data[0] % 4;
    std::vector<uint8_t> file(data + 2, data + size);
    // The old images are sealed with a 12-byte head and the others with 32. Bit 0 of byte 1
    // decides whether the checksum and flag are set correctly.
    const size_t hs = kind == 3 ? 12 : 32;
    fsfuzz::Seal(file, hs, (data[1] & 1) != 0);
    switch (kind) {
    case 0:
        g_files[TBX_D_MPI_MON_MNLD_CFG_FILE_NAME] = file;
        Config();
        break;
    case 1:
        // The file name is the prefix plus "_fuzz.dat", which the read for user "fuzz" looks for.
        g_files[std::string(TBX_D_MPI_MON_MNLD_USER_NODE_FILE_PREFIX) + "_fuzz.dat"] = file;
        NodeCache();
        break;
    case 2:
        g_files[std::string(TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX) + "_fuzz.dat"] = file;
        ParamCache();
        break;
    default:
        // The old readers get the masked bytes; the unversioned reader takes them as they are.
        g_files["old.dat"] = file;
        OldImages(file.size());
        break;
    }
    return 0;
}
