// The configuration steps of a client record's creation on fuzzed configuration files:
// read (only a whole record of version 258 counts), reset when saved for another entry
// server, and, with the special-server flag (bit 1 of byte 0), no read and missing servers
// taken from the entry server. Bit 0 of byte 0 sets the image's flag and checksum right so
// the record itself is reached. Afterwards the block always belongs to the record's entry
// server and holds terminated texts and counts within their arrays.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PwdVerifier.h"
#include "TBX_SYS_ByteOrder.h"
#include "filestore_fuzz.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fsfuzz::Check;

_TBX_S_MPI_MON_CLIENT_DATA* g_client = nullptr;

void CheckText(const char* p, size_t size) {
    Check(strnlen(p, size) < size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(fsfuzz::Host, nullptr);
    g_client = new _TBX_S_MPI_MON_CLIENT_DATA();
    Check(TBX_F_MPI_MON_CLT_PR_InitData(g_client) == 1);
    tbxbo::CopyText(g_client->sEntrySrvAddr, sizeof g_client->sEntrySrvAddr, "127.0.0.1");
    g_client->usEntrySrvPort = 18300;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    fsfuzz::g_files.clear();
    std::vector<uint8_t> file(data + 1, data + size);
    // A password left in the record would be turned into a verifier, which is slow on
    // purpose; the fuzzer need not go there.
    if (file.size() >= 32 + 248 + 1 && file[32 + 248] != 0) {
        return 0;
    }
    fsfuzz::Seal(file, TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE, (data[0] & 1) != 0);
    fsfuzz::g_files[TBX_D_MPI_MON_MNLD_CFG_FILE_NAME] = file;
    const int32_t special = (data[0] & 2) != 0 ? 1 : 0;
    g_client->stCfg = _TBX_S_MPI_MON_CLIENT_CFG_DATA{};
    g_client->dwIfReadCfg = 0;
    TBX_F_MPI_MON_CLT_PR_LoadConfig(g_client, special);
    const _TBX_S_MPI_MON_CLIENT_CFG_DATA& cfg = g_client->stCfg;
    if (g_client->dwIfReadCfg != 0) {
        Check(special == 0 && file.size() == 32 + TBX_D_MPI_MON_CLIENT_CFG_SIZE);
    }
    Check(strcmp(cfg.sEntrySrvAddr, "127.0.0.1") == 0 && cfg.usEntrySrvPort == 18300);
    if (special != 0) {
        Check(cfg.sTransSrvAddr[0] != '\0' && cfg.usTransSrvPort != 0);
        Check(cfg.sAuthSrvAddr[0] != '\0' && cfg.usAuthSrvPort != 0);
    }
    CheckText(cfg.sTransSrvAddr, sizeof cfg.sTransSrvAddr);
    CheckText(cfg.sAuthSrvAddr, sizeof cfg.sAuthSrvAddr);
    CheckText(cfg.sBusText, sizeof cfg.sBusText);
    CheckText(cfg.sUserId, sizeof cfg.sUserId);
    CheckText(cfg.sUserPwdVerifier, sizeof cfg.sUserPwdVerifier);
    CheckText(cfg.sClientId, sizeof cfg.sClientId);
    CheckText(cfg.stPrInParam.sClientToken, sizeof cfg.stPrInParam.sClientToken);
    Check(cfg.stPrOutParam.iPopNum >= 0 && cfg.stPrOutParam.iPopNum <= 64);
    return 0;
}
