// The readers of the typed login reply and of the typed list replies on untrusted bytes.
// Byte 0 picks the reader (login reply, device list with its plain head, bare device
// records with the count of byte 1, announcements, recipes, curricula, the configuration
// table); the rest is the reply. Whatever is accepted holds terminated texts, permission
// counts within their arrays and exactly the count announced; a refused reply allocates
// nothing.
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_PrLogin.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Aborts on any broken condition so the fuzzer records it as a crash.
void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

// A text must end inside its N-byte field; strnlen stops at N, so a result of N means no
// terminator was written.
template <size_t N> void CheckText(const char (&text)[N]) {
    Check(strnlen(text, N) < N);
}

// With a count of zero a null array is allowed; otherwise every record's three texts must end in
// their fields and iPopNum must lie between 0 and TBX_D_MPI_MON_POP_MAX.
void CheckRecords(const _TBX_S_MPI_MON_UDMK_DEV_RECORD* records, int count) {
    Check(count == 0 || records != nullptr);
    for (int i = 0; i < count; ++i) {
        CheckText(records[i].sNodeName);
        CheckText(records[i].sDevId);
        CheckText(records[i].sConnParam);
        Check(records[i].iPopNum >= 0 && records[i].iPopNum <= TBX_D_MPI_MON_POP_MAX);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Seven readers share the input; byte 1 (0 to 255) is the announced entry count for the
    // readers that take one, cases 2 to 5.
    const int kind = data[0] % 7;
    // Byte 1 gives the announced count (0 to 255); cases 2 to 5 check exactly that many entries
    // when the reader accepts.
    const int count = data[1];
    const unsigned char* body = data + 2;
    const int len = static_cast<int>(size - 2);
    switch (kind) {
    case 0: {
        _TBX_S_MPI_MON_UDMK_LOGIN_RESP resp;
        int n = -1;
        _TBX_S_MPI_MON_UDMK_DEV_RECORD* records = nullptr;
        // n starts at -1, so on refusal the reader itself must have written 0 and left records
        // null; on acceptance n must equal the count the reply announces.
        if (TBX_F_MPI_MON_PR_UDMK_ParserUserLoginRespBody(body, len, &resp, &n, &records) == 1) {
            Check(n == resp.iDevNodeNum && n >= 0);
            CheckText(resp.sNewVerNo);
            CheckText(resp.sRedirectAddr);
            CheckText(resp.sSrvVerNo);
            Check(resp.iPopNum >= 0 && resp.iPopNum <= TBX_D_MPI_MON_POP_MAX);
            CheckRecords(records, n);
        } else {
            Check(records == nullptr && n == 0);
        }
        TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(records);
        break;
    }
    case 1: {
        int n = -1;
        _TBX_S_MPI_MON_UDMK_DEV_RECORD* records = nullptr;
        // Passed a null head argument; on refusal only the records pointer is checked, not n.
        if (TBX_F_MPI_MON_PR_ReadDevListV1(body, len, nullptr, &n, &records) == 1) {
            CheckRecords(records, n);
        } else {
            Check(records == nullptr);
        }
        TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(records);
        break;
    }
    case 2: {
        _TBX_S_MPI_MON_UDMK_DEV_RECORD* records = nullptr;
        // Accepted means all count entries, as given by byte 1, were filled.
        if (TBX_F_MPI_MON_PR_UDMK_ParserDevListRespBody(body, len, count, &records) == 1) {
            CheckRecords(records, count);
        }
        TBX_F_MPI_MON_PR_UDMK_ReleaseDevRecords(records);
        break;
    }
    case 3: {
        _TBX_S_MPI_MON_ANNO_MSG* msgs = nullptr;
        // The array is freed whatever the result; on refusal it stays null and free does nothing.
        if (TBX_F_MPI_MON_PR_ParserAnnoRespBody(body, len, count, &msgs) == 1) {
            for (int i = 0; i < count; ++i) {
                CheckText(msgs[i].sMsgId);
                CheckText(msgs[i].sMsgTime);
                CheckText(msgs[i].sMsgTitle);
                CheckText(msgs[i].sMsgContent);
            }
        }
        free(msgs);
        break;
    }
    case 4: {
        _TBX_S_MPI_MON_KDG_RECIPES* recipes = nullptr;
        if (TBX_F_MPI_MON_PR_KDG_ParserRecipesRespBody(body, len, count, &recipes) == 1) {
            for (int i = 0; i < count; ++i) {
                CheckText(recipes[i].sRtName);
                CheckText(recipes[i].sMenuText);
            }
        }
        free(recipes);
        break;
    }
    case 5: {
        _TBX_S_MPI_MON_KDG_CURRICULUM* lessons = nullptr;
        if (TBX_F_MPI_MON_PR_KDG_ParserCurriculumRespBody(body, len, count, &lessons) == 1) {
            for (int i = 0; i < count; ++i) {
                CheckText(lessons[i].sCtName);
                CheckText(lessons[i].sCurriContent);
            }
        }
        free(lessons);
        break;
    }
    default: {
        _TBX_S_MPI_MON_CLIENT_CFG_PARAM* params = nullptr;
        int n = -1;
        // An accepted table must fit its entries plus a 4-byte head, e.g. two entries need 2 *
        // ENTRY_SIZE + 4 bytes; the 64-bit product cannot overflow for large n.
        if (TBX_F_MPI_MON_PR_ParserConfig(body, len, &params, &n) == 1) {
            Check(static_cast<int64_t>(n) * TBX_D_MPI_MON_CLIENT_CFG_ENTRY_SIZE + 4 <= len);
            for (int i = 0; i < n; ++i) {
                CheckText(params[i].sName);
                CheckText(params[i].sValue);
            }
        }
        free(params);
        break;
    }
    }
    return 0;
}
