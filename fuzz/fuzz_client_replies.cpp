// The client's requests to the platform server with untrusted replies: byte 0 picks the
// request (account, rights, alarm log, arming, device tree, empowerment, lists, push
// settings, device records, login token and login); every call it makes to the server is
// answered by the next record of the input, taken by the call wrapper's dispatcher. A call
// the server refused must make the request fail; every text the request hands back ends
// within the buffer the interface gives it (the buffers are exactly that long, so a longer
// write is caught).
//
// Input: [request][records: result byte (below 0xF0: 0, else 0xF0 -> 1 ...), 16-bit
// little-endian length, that many reply bytes]. With no record left a call times out.
#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_MPI_MON_AccountMoreRequ.h"
#include "TBX_MPI_MON_AccountRequ.h"
#include "TBX_MPI_MON_AlarmLogRequ.h"
#include "TBX_MPI_MON_ArmRequ.h"
#include "TBX_MPI_MON_DevAddRequ.h"
#include "TBX_MPI_MON_DevTreeRequ.h"
#include "TBX_MPI_MON_EmpowerRequ.h"
#include "TBX_MPI_MON_ListRequ.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PrDevList.h"
#include "TBX_MPI_MON_PrDevRequ.h"
#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_PrUserQuery.h"
#include "TBX_MPI_MON_PushSetRequ.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_MPI_MON_VerInfoRequ.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "TBX_TOOLS_List.h"
#include "TBX_VP_COM_Server.h"
#include "client_record_fuzz.h"
// Last: its Check macro stands for the helpers' function from here on.
#include "fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Cursor over the records not yet read. calls counts only the calls that were answered: a timeout
// or a failed copy leaves it and firstResult unchanged, so the refused-call check in the test
// ignores them.
struct Replies {
    const uint8_t* p = nullptr;
    size_t n = 0;
    int calls = 0;
    uint32_t firstResult = 0;
};
// Reset for each input in the test, so each run reads only its own records.
Replies g_replies;
// Created once by the initializer and reused for every input; only its lists are emptied between
// runs.
_TBX_S_MPI_MON_CLIENT_DATA* g_client = nullptr;

// The first of the offline hooks installed by the initializer; it ignores the record and returns 1
// for every call.
int Offline(_TBX_S_MPI_MON_CLIENT_DATA*) {
    return 1;
}

// The server: the next record of the input, or a timed-out call.
int Answer(_TBX_S_MPI_MON_CLIENT_DATA*, uint32_t, const void*, int, uint32_t* out_pdwResult,
           unsigned char** io_ppBuf, int* io_piCap, int* out_piLen, int, int*) {
    Replies& r = g_replies;
    // Fewer than three bytes cannot hold a result byte and a length, so the call times out even if
    // one or two bytes remain.
    if (r.n < 3) {
        return TBX_D_SMP_COM_TRANS_CALL_TIMEOUT;
    }
    // Bytes below 0xF0 give result 0. The rest count up from 1: 0xF0 gives 1, 0xF5 gives 6, 0xFF
    // gives 16.
    const uint32_t result = r.p[0] < 0xF0 ? 0 : r.p[0] - 0xEFu;
    // The length is little-endian: bytes 0x10 then 0x02 give 0x0210, which is 528.
    size_t len = static_cast<size_t>(r.p[1]) | static_cast<size_t>(r.p[2]) << 8;
    r.p += 3;
    r.n -= 3;
    // A length past the end is cut to what remains. A record asking for 528 bytes with 100 left
    // copies those 100 and empties the input.
    len = len < r.n ? len : r.n;
    *out_pdwResult = result;
    *out_piLen = 0;
    // A zero length copies nothing and leaves the reply length 0. On a failed copy the three
    // header bytes are already consumed but the body is not, so the next call reads that body as a
    // record.
    if (len > 0 &&
        TBX_F_MEM_MG_SetDataToBuf(io_ppBuf, io_piCap, out_piLen, r.p, static_cast<int>(len)) != 1) {
        return TBX_D_SMP_COM_TRANS_CALL_COPY_FAIL;
    }
    r.p += len;
    r.n -= len;
    // The post-increment makes this true only for the first answered call, so firstResult keeps
    // that call's result and later results never replace it.
    if (r.calls++ == 0) {
        r.firstResult = result;
    }
    return 0;
}

// A text buffer of exactly the size the interface states.
struct Text {
    // Filled with 0x5A and no zero byte, so Ended passes only if the request itself wrote a
    // terminator within the n bytes.
    explicit Text(size_t n) : b(n, '\x5A') {}
    char* get() { return b.data(); }
    // Aborts through Check when no zero byte lies anywhere in the buffer.
    void Ended() const { Check(memchr(b.data(), 0, b.size()) != nullptr); }
    std::vector<char> b;
};

using Request = std::function<bool()>; // true: the request succeeded

// Other fields stay zero, so Day(1) to Day(2) asks for a one-day range in a fixed month.
_TBX_S_TD_DATE_TIME Day(int d) {
    _TBX_S_TD_DATE_TIME t{};
    t.usYear = 2024;
    t.usMonth = 5;
    t.byDay = static_cast<uint8_t>(d);
    return t;
}

// Reports whether a list came back and releases it at once, so no list outlives the request.
bool ReleasedList(void* list) {
    if (list == nullptr) {
        return false;
    }
    TBX_F_TOOLS_LIST_ReleaseList(list);
    return true;
}

// Picked by the first input byte modulo the entry count. Adding, removing or reordering entries
// changes which request every saved input reaches.
const Request kRequests[] = {
    [] {
        // count starts at -1 so a success that never set it fails the range check below.
        int value = 0, count = -1;
        // The array holds exactly the bound that the check enforces on count.
        uint32_t pop[TBX_D_MPI_MON_USER_POP_MAX];
        const bool ok = TBX_F_MPI_MON_CLT_QueryUserGlobalPopedom(g_client, "user", &value, &count, pop) == 1;
        Check(!ok || (count >= 0 && count <= TBX_D_MPI_MON_USER_POP_MAX));
        return ok;
    },
    [] {
        int count = -1;
        uint32_t pop[TBX_D_MPI_MON_USER_POP_MAX];
        const bool ok = TBX_F_MPI_MON_CLT_QueryUserDevPopedom(g_client, "user", "dev-1", &count, pop) == 1;
        Check(!ok || (count >= 0 && count <= TBX_D_MPI_MON_USER_POP_MAX));
        return ok;
    },
    [] {
        Text user(32), pwd(TBX_D_MPI_MON_REG_PWD_SIZE);
        // Both start empty, so the checks below, which run whether or not the request succeeds,
        // fail only when the request overwrote the terminator without ending its text in the
        // buffer.
        user.get()[0] = pwd.get()[0] = '\0';
        const bool ok = TBX_F_MPI_MON_CLT_RegisterBySecurityCode(g_client, 1, "13800000000", user.get(),
                                                                 pwd.get(), "code") == 1;
        user.Ended();
        pwd.Ended();
        return ok;
    },
    [] {
        int value = 0;
        return TBX_F_MPI_MON_CLT_RequestSendSecurityCode(g_client, "13800000000", &value) == 1;
    },
    [] {
        Text text(32);
        const bool ok = TBX_F_MPI_MON_CLT_ForgetPwd(g_client, "user", text.get()) == 1;
        if (ok) {
            text.Ended();
        }
        return ok;
    },
    [] {
        int value = 0;
        return TBX_F_MPI_MON_CLT_GetBindLoginUser(g_client, &value) == 1;
    },
    [] {
        int a = 0, b = 0, c = 0;
        return TBX_F_MPI_MON_CLT_GetDevLimitAddPop(g_client, "user", &a, &b, &c) == 1;
    },
    [] {
        const _TBX_S_TD_DATE_TIME from = Day(1), to = Day(2);
        void* list = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Query(g_client, "dev-1", 0, &from, &to);
        // Success is taken before the release, because the list is not used after it.
        const bool ok = list != nullptr;
        TBX_F_MPI_MON_CLT_ARM_AlarmRecord_ReleaseList(list);
        return ok;
    },
    [] {
        const _TBX_S_TD_DATE_TIME from = Day(1), to = Day(2);
        void* list = TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_Query(g_client, &from, &to);
        const bool ok = list != nullptr;
        TBX_F_MPI_MON_CLT_ARM_AlarmRecord_Village_ReleaseList(list);
        return ok;
    },
    [] {
        _TBX_S_MPI_MON_ARM_INFO info{};
        return TBX_F_MPI_MON_CLT_ARM_QueryArmInfo(g_client, "dev-1", &info) == 1;
    },
    [] {
        _TBX_S_MPI_MON_DEV_NODE node{};
        const bool ok = TBX_F_MPI_MON_CLT_KPS_AddCatalogNode(g_client, 1, "folder", &node) == 1;
        // On success both texts of the returned node must end within their arrays.
        Check(!ok || (memchr(node.sNodeName, 0, sizeof node.sNodeName) != nullptr &&
                      memchr(node.sDevId, 0, sizeof node.sDevId) != nullptr));
        return ok;
    },
    [] {
        _TBX_S_MPI_MON_DEV_NODE nodes[4] = {};
        int count = -1;
        const bool ok =
            TBX_F_MPI_MON_CLT_KPS_AddCommonDev(g_client, 1, 0, 2060, "dev", "", "127.0.0.1", 34567, "admin",
                                               "pw", 0, 3, sizeof nodes, nodes, &count) == 1;
        Check(!ok || (count >= 0 && count <= 4));
        return ok;
    },
    [] {
        _TBX_S_MPI_MON_DEV_NODE node{};
        return TBX_F_MPI_MON_CLT_KPS_AddCommonCamera(g_client, 1, 0, 2060, "cam", "", "127.0.0.1", 34567,
                                                     "admin", "pw", 0, 1, &node) == 1;
    },
    [] {
        _TBX_S_MPI_MON_DEV_NODE node{};
        node.dwNodeId = 9;
        // The node carries a device id and node id 9, so the state query names a device.
        strcpy(node.sDevId, "dev-1");
        int32_t state = 0;
        return TBX_F_MPI_MON_CLT_QueryDevState(g_client, &node, &state) == 1;
    },
    [] {
        int count = -1;
        _TBX_S_MPI_MON_DEV_ID_ENTRY* list = nullptr;
        // The caller owns the returned list; it is released after the count check.
        const bool ok = TBX_F_MPI_MON_CLT_QueryDevList(g_client, 0, &count, &list) == 1;
        Check(!ok || count >= 0);
        TBX_F_MPI_MON_CLT_ReleaseDevListBuf(list);
        return ok;
    },
    [] {
        _TBX_S_MPI_MON_DEV_INFO info{};
        return TBX_F_MPI_MON_CLT_AtSrvQueryDevInfo(g_client, "dev-1", &info) == 1;
    },
    [] {
        Text id(32);
        // A connection string no cached record holds: the server is asked.
        const bool ok =
            TBX_F_MPI_MON_CLT_QueryDevIdByConnParam(g_client, "VendorId=2060,DevIp=10.9.8.7", id.get()) == 1;
        if (ok) {
            id.Ended();
        }
        return ok;
    },
    [] {
        void* list = TBX_F_MPI_MON_CLT_PtzNameList_Query(g_client, "dev-1");
        TBX_F_MPI_MON_CLT_PtzNameList_Release(g_client, list);
        // The pointer is only compared with null after the release, never read.
        return list != nullptr;
    },
    [] {
        _TBX_S_MPI_MON_VENDOR_CONN_PARAM* table = nullptr;
        int count = -1;
        const bool ok = TBX_F_MPI_MON_CLT_Vendor_QueryConnParamTable(g_client, &table, &count) == 1;
        TBX_F_MPI_MON_CLT_Vendor_ReleaseConnParamTable(table, count);
        return ok;
    },
    [] {
        _TBX_S_MPI_MON_EMP_ACCEPTER_USER* list = nullptr;
        int count = -1;
        const bool ok = TBX_F_MPI_MON_CLT_EMP_QueryDevAccepterUserList(g_client, "dev-1", &list, &count) == 1;
        Check(!ok || count >= 0);
        TBX_F_MPI_MON_CLT_EMP_ReleaseDevAccepterUserList(list);
        return ok;
    },
    [] {
        Text user(32);
        const bool ok = TBX_F_MPI_MON_CLT_EMP_QueryDevEmpowerUserId(g_client, "dev-1", user.get()) == 1;
        if (ok) {
            user.Ended();
        }
        return ok;
    },
    [] { return ReleasedList(TBX_F_MPI_MON_CLT_GetCustomConfigTable(g_client, 0, "a", "b")); },
    [] {
        const bool ok = ReleasedList(TBX_F_MPI_MON_CLT_GetCustomVendorTable(g_client, 0, "a", "b"));
        // The vendor map the reply left in the record.
        uint32_t id = 4000;
        // The translated id is not checked; the call only has to get through whatever map the
        // reply left.
        TBX_F_MPI_MON_CLT_PR_TransVendorId(g_client, &id);
        return ok;
    },
    [] {
        int count = -1;
        void* list = TBX_F_MPI_MON_CLT_SysMsgList_QuerySysMsgList(g_client, "text", &count);
        TBX_F_MPI_MON_CLT_SysMsgList_ReleaseSysMsgList(list);
        return list != nullptr;
    },
    [] {
        Text text(64);
        uint16_t value = 0;
        int count = -1;
        void* list =
            TBX_F_MPI_MON_CLT_DemoList_QueryVideodemoList(g_client, "text", 0, text.get(), &value, &count);
        if (list != nullptr) {
            text.Ended();
        }
        TBX_F_MPI_MON_CLT_DemoList_ReleaseList(list);
        return list != nullptr;
    },
    [] {
        Text url(128);
        int value = 0;
        const bool ok =
            TBX_F_MPI_MON_CLT_THUMB_QueryCameraThumbUrl(g_client, "cam-1", url.get(), &value) == 1;
        if (ok) {
            url.Ended();
        }
        return ok;
    },
    [] {
        void* list = TBX_F_MPI_MON_CLT_THUMB_QueryUserAllCameraThumbUrl(g_client, "text");
        TBX_F_MPI_MON_CLT_THUMB_ReleaseList(list);
        return list != nullptr;
    },
    [] {
        int found = -1;
        _TBX_S_MPI_MON_USER_INFO info{};
        const bool ok = TBX_F_MPI_MON_CLT_QueryUserInfo(g_client, "user", &found, &info) == 1;
        // The name and email are checked only when the query reports found as 1.
        Check(!ok || found != 1 ||
              (memchr(info.sUserName, 0, sizeof info.sUserName) != nullptr &&
               memchr(info.sEmail, 0, sizeof info.sEmail) != nullptr));
        return ok;
    },
    [] {
        Text language(32);
        const bool ok = TBX_F_MPI_MON_CLT_ARM_GetNotifyLanguage(g_client, 1, "token", language.get()) == 1;
        if (ok) {
            language.Ended();
        }
        return ok;
    },
    [] {
        int a = 0, b = 0;
        return TBX_F_MPI_MON_CLT_ARM_GetClientPushParam(g_client, &a, &b) == 1;
    },
    [] {
        int value = 0;
        return TBX_F_MPI_MON_CLT_ARM_GetClientAlarmNotifyParam(g_client, &value) == 1;
    },
    [] { return TBX_F_MPI_MON_CLT_AddNode(g_client, 1, 1, "node", "dev-1") != 0; },
    [] {
        Text id(32);
        const bool ok = TBX_F_MPI_MON_CLT_AddDev(g_client, 1, 2060, 0, "VendorId=2060", id.get()) == 1;
        if (ok) {
            id.Ended();
        }
        return ok;
    },
    [] {
        int32_t v1 = 0;
        uint32_t v2 = 0;
        Text t1(32), t2(32);
        const bool ok = TBX_F_MPI_MON_CLT_QueryNodeInfo(g_client, 7, &v1, &v2, t1.get(), t2.get()) == 1;
        if (ok) {
            t1.Ended();
            t2.Ended();
        }
        return ok;
    },
    [] {
        int32_t v1 = 0, v3 = 0;
        uint32_t v2 = 0;
        Text t1(32), t2(32), t3(32);
        const bool ok =
            TBX_F_MPI_MON_CLT_QueryNodeData(g_client, 7, &v1, &v2, t1.get(), t2.get(), &v3, t3.get()) == 1;
        if (ok) {
            t1.Ended();
            t2.Ended();
            t3.Ended();
        }
        return ok;
    },
    [] {
        int32_t mode = 0, type = 0;
        uint32_t vendor = 0;
        uint16_t value = 0, port = 0;
        // Each buffer is exactly the length the interface gives it, so a longer text write is
        // caught.
        Text conn(1024), text(128), addr(128);
        const bool ok =
            TBX_F_MPI_MON_CLT_QueryDevConnParam(g_client, "dev-1", &mode, &type, &vendor, conn.get(),
                                                text.get(), &value, addr.get(), &port) == 1;
        if (ok) {
            conn.Ended();
            text.Ended();
            addr.Ended();
        }
        return ok;
    },
    [] {
        Text token(TBX_D_MPI_MON_LOGIN_TOKEN_SIZE);
        const bool ok = TBX_F_MPI_MON_CLT_GetLoginToken(g_client, "client-1", token.get()) == 1;
        if (ok) {
            token.Ended();
        }
        return ok;
    },
    [] {
        _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM in{};
        in.iClientType = 7;
        _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM out{};
        uint32_t reason = 0;
        // Runs the full login with client type 7; only the return value is checked.
        return TBX_F_MPI_MON_CLT_PR_DoLoginProc(g_client, "user", "pw", "client-1", &in, &out, &reason) == 1;
    },
    [] {
        uint32_t flag = 0;
        // Both outputs get the redirect address size.
        Text addr(TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE), text(TBX_D_MPI_MON_QUAS_REDIRECT_ADDR_SIZE);
        // 0 when answered; the server's result or a failure code otherwise.
        const bool ok =
            TBX_F_MPI_MON_CLT_QueryUserAtAuthSrv(g_client, "user", &flag, addr.get(), text.get()) == 0;
        if (ok) {
            addr.Ended();
            text.Ended();
        }
        return ok;
    },
    [] {
        // Four texts, sized 32, 128, 256 and 128 bytes.
        Text t1(32), t2(128), t3(256), t4(128);
        int v1 = 0, v2 = 0;
        const bool ok = TBX_F_MPI_MON_CLT_GetNewVerInfo(g_client, 7, "desk-client", "model-X", t1.get(), &v1,
                                                        t2.get(), &v2, t3.get(), t4.get()) == 1;
        if (ok) {
            t1.Ended();
            t2.Ended();
            t3.Ended();
            t4.Ended();
        }
        return ok;
    },
    [] { return TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_UDMK_GET_DEV_LIST_V1(g_client) == 1; },
    [] { return TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_DEV_LIST_V3(g_client) == 1; },
    [] { return TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_USER_DEV_PARAM_LIST(g_client) == 1; },
    [] { return TBX_F_MPI_MON_CLT_PR_AuthAcc_MONA_QUERY_DEV_LIST_V4(g_client) == 1; },
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Logging is turned off before anything else, so no later step writes log output or files.
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_LOG_SR_SetIfWriteLogToFile(0);
    // The record's bus searches the LAN: only on the loopback network here.
    Check(TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 0, 0) == 1);
    // The record points at the same loopback address and port that the server below is started on.
    g_client = TBX_F_MPI_MON_CLT_PR_CreateClient("127.0.0.1", 18300, 1, 0, 0);
    Check(g_client != nullptr);
    // Every call of the record goes to Answer; the record itself counts as online and
    // logged in, so that each request takes its online path.
    TBX_F_VP_COM_SetOfflineHooks(Offline, Answer);
    // The hooks are installed before the server is started for the record. Check aborts if no
    // server handle comes back.
    g_client->hPlatformSrv = TBX_F_VP_COM_StartServer(g_client, "127.0.0.1", 18300, nullptr, nullptr, 0);
    Check(g_client->hPlatformSrv != nullptr);
    g_client->dwOfflineMode = 0;
    g_client->dwLoginId = 77;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // If the initializer has not run, the record is created here before the first input.
    if (g_client == nullptr) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    // An empty input has no byte to pick a request.
    if (size < 1) {
        return 0;
    }
    // The records start after the request byte. calls and firstResult start at zero for each
    // input.
    g_replies = Replies{data + 1, size - 1};
    // With 44 entries, byte 45 picks entry 1, the device rights query, and byte 0 picks the
    // account rights query.
    const Request& request = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
    const bool ok = request();
    // A refused first call fails the request.
    Check(g_replies.calls == 0 || g_replies.firstResult == 0 || !ok);
    // The lists the record keeps stay well formed; they are emptied for the next input.
    clientfuzz::CheckDevList(g_client);
    clientfuzz::CheckParamList(g_client);
    // Emptying both lists after the checks keeps one input's device tree and device parameters
    // from shaping the next run. The record and its server stay in place.
    TBX_F_MPI_MON_CLT_PR_DevList_ReleaseDevList(g_client);
    TBX_F_MPI_MON_CLT_PR_UserDevList_SetUserDevList(g_client, 0, nullptr);
    return 0;
}
