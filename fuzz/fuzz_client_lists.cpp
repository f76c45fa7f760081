// The device-list replies and the per-user cache files as they refill a client record's
// lists, on untrusted bytes. Byte 0 picks the input: a V3 node list reply (merged into a
// list holding a few nodes), a parameter list reply, a V4 node list reply, a device list
// reply with its plain head and typed records (both lists replaced as after a login), the
// node cache file, the parameter cache file (byte 1 bit 0 sets flag and checksum right
// first). The lists then hold exactly what was accepted, with terminated texts and counts
// within their arrays.
#include "TBX_MPI_MON_MnLocalDevSave.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "client_record_fuzz.h"
#include "filestore_fuzz.h"

#include <cstdint>
#include <vector>

namespace {

using clientfuzz::Check;

clientfuzz::FuzzRecord* g_record = nullptr;

void FixedList(_TBX_S_MPI_MON_CLIENT_DATA* c, int kind, const unsigned char* body, int len) {
    const int size =
        kind == 0 ? TBX_D_SMP_COM_BODY_MONA_DEV_NODE_V3_SIZE
                  : (kind == 1 ? TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE : TBX_D_MPI_MON_DEV_NODE_V4_SIZE);
    int count = -1;
    const unsigned char* records = nullptr;
    if (TBX_F_MPI_MON_PR_ReadFixedList(body, len, size, &count, &records) != 1) {
        return;
    }
    Check(count >= 0 && 8 + static_cast<int64_t>(count) * size == len);
    if (kind == 0) {
        // Some nodes to merge into: one the reply may name, one it may not.
        _TBX_S_MPI_MON_DEV_NODE n{};
        n.dwNodeId = 1;
        TBX_F_MPI_MON_CLT_PR_DevList_AddNode(c, &n);
        n.dwNodeId = 0x7FFFFFFF;
        TBX_F_MPI_MON_CLT_PR_DevList_AddNode(c, &n);
        if (TBX_F_MPI_MON_CLT_PR_DevList_UpdateDevListByDownDataV3(c, records, count) == 1) {
            Check(clientfuzz::CheckDevList(c) <= count);
        }
    } else if (kind == 1) {
        std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM> params(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            Check(TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Read(records + static_cast<size_t>(i) * size, size,
                                                         &params[static_cast<size_t>(i)]) == 1);
        }
        const int ok = TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(c, count, params.data());
        const int held = clientfuzz::CheckParamList(c);
        Check(ok == 1 ? held == count : held < count);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_record = new clientfuzz::FuzzRecord();
    TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(fsfuzz::Host, nullptr);
    snprintf(g_record->get()->sUserId, sizeof g_record->get()->sUserId, "%s", "fuzz");
    atexit([] { delete g_record; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_record == nullptr) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    if (size < 2) {
        return 0;
    }
    _TBX_S_MPI_MON_CLIENT_DATA* c = g_record->get();
    g_record->Reset();
    const int kind = data[0] % 6;
    const unsigned char* body = data + 2;
    const int len = static_cast<int>(size - 2);
    if (kind <= 2) {
        FixedList(c, kind, body, len);
    } else if (kind == 3) {
        int count = 0;
        _TBX_S_MPI_MON_UDMK_DEV_RECORD* records = nullptr;
        if (TBX_F_MPI_MON_PR_ReadDevListV1(body, len, nullptr, &count, &records) == 1) {
            if (TBX_F_MPI_MON_PR_UDMK_SaveDevNodeList(c, count, records) == 1) {
                Check(clientfuzz::CheckDevList(c) == count);
            }
            TBX_F_MPI_MON_PR_UDMK_SaveDevParamList(c, count, records);
            Check(clientfuzz::CheckParamList(c) <= count);
        }
        TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(records);
    } else {
        std::vector<uint8_t> file(body, body + len);
        fsfuzz::Seal(file, TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE, (data[1] & 1) != 0);
        fsfuzz::g_files.clear();
        const char* name =
            kind == 4 ? "tbx_mpi_mon_v5_user_node_fuzz.dat" : "tbx_mpi_mon_v5_dev_param_fuzz.dat";
        fsfuzz::g_files[name] = file;
        if (kind == 4) {
            TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevList(c);
            clientfuzz::CheckDevList(c);
        } else {
            TBX_F_MPI_MON_CLT_PR_LocalData_DownLocalDevParamList(c);
            clientfuzz::CheckParamList(c);
        }
    }
    return 0;
}
