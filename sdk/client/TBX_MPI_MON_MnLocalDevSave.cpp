#include "TBX_MPI_MON_MnLocalDevSave.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_MPI_MON_PwdVerifier.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace tbxbo;

namespace {

// ---- Small helpers -------------------------------------------------------------------

void Log(const std::string& text) {
    TBX_F_LOG_SR_WriteLog(text.c_str(), 2);
}

void MaskBytes(unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        p[i] ^= TBX_D_MPI_MON_MNLD_FILE_MASK;
    }
}

// Copies the data into the caller's growable buffer; length 0 leaves it as it is.
bool HandOut(const unsigned char* data, int len, unsigned char** io_ppData, int* io_piCap, int* out_piLen) {
    *out_piLen = 0;
    if (len <= 0) {
        return true;
    }
    int got = 0;
    if (TBX_F_MEM_MG_SetDataToBuf(io_ppData, io_piCap, &got, data, len) != 1) {
        return false;
    }
    *out_piLen = got;
    return true;
}

// ---- The exchange of orders and answers ---------------------------------------------

// Kinds of order, each with its own counter for the low half of the order id.
enum OrderKind { kKindRead = 0, kKindReadV3 = 1, kKindReadV1 = 2, kKindSave = 3, kKindCount = 4 };

struct Pending {
    bool bAnswered = false;
    std::vector<unsigned char> answer;
};

struct OpFileEnv {
    std::mutex m;
    std::condition_variable cv;
    void* hOrderQueue = nullptr;
    void* hRespQueue = nullptr;
    int iUsers = 0;       // calls working with the queue handles right now
    bool bReader = false; // one waiting order reads the answer queue for all
    std::map<uint32_t, Pending> pending;
    uint16_t counters[kKindCount] = {};
};

OpFileEnv& Env() {
    static OpFileEnv env;
    return env;
}

std::atomic<TBX_PFN_MPI_MON_MNLD_FILE_HOST> g_pfnTestHost{nullptr};
std::atomic<void*> g_pTestHostUser{nullptr};
std::atomic<int> g_iPutWaitMs{TBX_D_MPI_MON_FILE_OP_PUT_WAIT_MS};
std::atomic<int> g_iRespWaitMs{TBX_D_MPI_MON_FILE_OP_RESP_WAIT_MS};

// A fresh order id: per-kind counter low, random high, never 0 and never one that waits.
uint32_t NewOrderIdLocked(OpFileEnv& env, int kind) {
    const uint16_t low = ++env.counters[kind];
    for (;;) {
        const uint32_t id = (TBX_F_SYS_Random32() << 16) | low;
        if (id != 0 && env.pending.find(id) == env.pending.end()) {
            return id;
        }
    }
}

// Hands an answer item to the order that waits for it; anything else is dropped.
void RouteAnswerLocked(OpFileEnv& env, const unsigned char* item, int len) {
    if (len < TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE) {
        Log("TBX_F_MPI_MON_MNLD_DM_GetOpFileResp short answer dropped.");
        return;
    }
    const uint32_t id = Get32(item + 4);
    auto it = env.pending.find(id);
    if (it == env.pending.end() || it->second.bAnswered) {
        char line[96];
        snprintf(line, sizeof line, "TBX_F_MPI_MON_MNLD_DM_GetOpFileResp answer of order %8.8x dropped.", id);
        Log(line);
        return;
    }
    it->second.bAnswered = true;
    it->second.answer.assign(item, item + len);
}

// Sends one order (head and image) and waits for its answer. 1 with the whole answer
// item (80 bytes or more, the order's id), or 0 after logging the failed step.
int Exchange(const char* fn, int opType, int kind, const char* name, const unsigned char* image, int imageLen,
             std::vector<unsigned char>* out_answer) {
    if (TBX_F_MPI_MON_SFI_CheckFileName(name) != 1) {
        Log(std::string(fn) + " sFileName error.");
        return 0;
    }
    if (imageLen < 0 || imageLen > INT_MAX - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE) {
        Log(std::string(fn) + " malloc fail.");
        return 0;
    }
    std::vector<unsigned char> order;
    try {
        order.resize(static_cast<size_t>(TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE) +
                     static_cast<size_t>(imageLen));
    } catch (const std::bad_alloc&) {
        Log(std::string(fn) + " malloc fail.");
        return 0;
    }
    _TBX_S_MPI_MON_FILE_OP_ORDER head;
    memset(&head, 0, sizeof head);
    head.iOpType = opType;
    snprintf(head.sFileName, sizeof head.sFileName, "%s", name);
    head.dwDataLen = static_cast<uint32_t>(imageLen);
    if (imageLen > 0) {
        memcpy(order.data() + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, image, static_cast<size_t>(imageLen));
    }
    const int orderLen = static_cast<int>(order.size());

    OpFileEnv& env = Env();
    TBX_PFN_MPI_MON_MNLD_FILE_HOST host = g_pfnTestHost.load();
    if (host != nullptr) {
        {
            std::lock_guard<std::mutex> lk(env.m);
            head.dwOrderId = NewOrderIdLocked(env, kind);
        }
        TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, order.data(), orderLen);
        unsigned char* resp = nullptr;
        int cap = 0;
        int len = 0;
        const int answered = host(g_pTestHostUser.load(), order.data(), orderLen, &resp, &cap, &len);
        const bool ok = answered == 1 && resp != nullptr && len >= TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE &&
                        len <= cap && Get32(resp + 4) == head.dwOrderId;
        if (ok) {
            out_answer->assign(resp, resp + len);
        }
        free(resp);
        if (!ok) {
            Log(std::string(fn) + " TBX_F_TOOLS_QUEUE_GetDataEx fail.");
            return 0;
        }
        return 1;
    }

    std::unique_lock<std::mutex> lk(env.m);
    if (env.hOrderQueue == nullptr) {
        lk.unlock();
        Log(std::string(fn) + " TBX_F_TOOLS_QUEUE_SetData fail.");
        return 0;
    }
    head.dwOrderId = NewOrderIdLocked(env, kind);
    const uint32_t id = head.dwOrderId;
    env.pending[id];
    env.iUsers++;
    void* hOrder = env.hOrderQueue;
    void* hResp = env.hRespQueue;
    lk.unlock();

    auto leave = [&env, id](std::unique_lock<std::mutex>& held) {
        env.pending.erase(id);
        env.iUsers--;
        held.unlock();
        env.cv.notify_all();
    };

    TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, order.data(), orderLen);
    if (TBX_F_TOOLS_QUEUE_SetData(hOrder, order.data(), orderLen, g_iPutWaitMs.load()) != 1) {
        lk.lock();
        leave(lk);
        Log(std::string(fn) + " TBX_F_TOOLS_QUEUE_SetData fail.");
        return 0;
    }

    const int64_t deadline = TBX_F_THREAD_MonotonicMs() + g_iRespWaitMs.load();
    unsigned char* item = nullptr;
    int itemCap = 0;
    lk.lock();
    for (;;) {
        Pending& mine = env.pending[id];
        if (mine.bAnswered) {
            out_answer->swap(mine.answer);
            leave(lk);
            free(item);
            return 1;
        }
        const int64_t now = TBX_F_THREAD_MonotonicMs();
        if (now >= deadline) {
            leave(lk);
            free(item);
            Log(std::string(fn) + " TBX_F_TOOLS_QUEUE_GetDataEx fail.");
            return 0;
        }
        if (!env.bReader) {
            // Read the answer queue for every waiting order until ours is in or time is up.
            env.bReader = true;
            lk.unlock();
            int itemLen = 0;
            const int got = TBX_F_TOOLS_QUEUE_GetDataEx(hResp, &item, &itemLen, &itemCap,
                                                        static_cast<int>(deadline - now));
            lk.lock();
            env.bReader = false;
            if (got == 1) {
                RouteAnswerLocked(env, item, itemLen);
            }
            env.cv.notify_all();
            continue;
        }
        env.cv.wait_for(lk, std::chrono::milliseconds(deadline - now));
    }
}

// Checks an answer item: the answer kind of the order, a result of 0 and a length that
// agrees with its data-length field. The data after the head, or false after logging.
bool CheckAnswer(const char* fn, int opType, const std::vector<unsigned char>& answer) {
    _TBX_S_MPI_MON_FILE_OP_ORDER head;
    TBX_F_MPI_MON_FILE_OP_ORDER_Read(answer.data(), static_cast<int>(answer.size()), &head);
    const int want = opType == TBX_D_MPI_MON_FILE_OP_READ ? TBX_D_MPI_MON_FILE_OP_READ_RESP
                                                          : TBX_D_MPI_MON_FILE_OP_SAVE_RESP;
    if (head.iOpType != want) {
        Log(std::string(fn) + " iOpType fail.");
        return false;
    }
    if (head.dwResult != TBX_D_MPI_MON_FILE_OP_RESULT_DONE) {
        Log(std::string(fn) + " dwRet fail.");
        return false;
    }
    if (static_cast<uint64_t>(answer.size()) !=
        static_cast<uint64_t>(TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE) + head.dwDataLen) {
        Log(std::string(fn) + " dwDataLen fail.");
        return false;
    }
    return true;
}

// Reads a masked image with a head of headSize bytes (32 current, 12 old): the head
// copied out (zero beyond a short image) and the data. False after logging.
bool ReadImage(const char* fn, int kind, const char* name, int headSize, unsigned char* out_head,
               unsigned char** io_ppData, int* io_piCap, int* out_piLen) {
    std::vector<unsigned char> answer;
    if (Exchange(fn, TBX_D_MPI_MON_FILE_OP_READ, kind, name, nullptr, 0, &answer) != 1) {
        return false;
    }
    if (!CheckAnswer(fn, TBX_D_MPI_MON_FILE_OP_READ, answer)) {
        return false;
    }
    unsigned char* image = answer.data() + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    const size_t imageLen = answer.size() - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    MaskBytes(image, imageLen);
    memset(out_head, 0, static_cast<size_t>(headSize));
    memcpy(out_head, image,
           imageLen < static_cast<size_t>(headSize) ? imageLen : static_cast<size_t>(headSize));
    const uint32_t flag = Get32(out_head);
    if (flag != TBX_D_MPI_MON_MNLD_FILE_FLAG) {
        char line[160];
        snprintf(line, sizeof line, "%s dwFileHeadFlag error, dwFileHeadFlag: %8.8x.", fn, flag);
        Log(line);
        return false;
    }
    if (imageLen <= static_cast<size_t>(headSize)) {
        *out_piLen = 0;
        return true;
    }
    const unsigned char* data = image + headSize;
    const int dataLen = static_cast<int>(imageLen - static_cast<size_t>(headSize));
    if (TBX_F_SYS_CheckSum(data, dataLen) != Get16(out_head + 8)) {
        Log(std::string(fn) + " usCheckSum error.");
        return false;
    }
    if (!HandOut(data, dataLen, io_ppData, io_piCap, out_piLen)) {
        Log(std::string(fn) + " malloc fail.");
        return false;
    }
    return true;
}

// ---- Offline list records ---------------------------------------------------------------

void WriteDevRecord(const _TBX_S_MPI_MON_MNLD_LOCAL_DEV& d, unsigned char* p) {
    memset(p, 0, TBX_D_MPI_MON_MNLD_DEV_REC_SIZE);
    PutText(p + 0, d.sDevId, 32);
    Put32(p + 32, static_cast<uint32_t>(d.iDevType));
    Put32(p + 36, d.dwVendorId);
    PutText(p + 40, d.sConnParam, 256);
    Put32(p + 296, static_cast<uint32_t>(d.iConnMode));
    Put32(p + 300, static_cast<uint32_t>(d.iParam1));
    Put32(p + 304, static_cast<uint32_t>(d.iParam2));
    PutText(p + 308, d.sSrid, 32);
    Put32(p + 340, static_cast<uint32_t>(d.iDevState));
    Put64(p + 344, static_cast<uint64_t>(d.llStateTime));
}

// Records of 360 bytes, of 232 bytes (older v4 and v3 files) and of 192 bytes
// (unversioned files: no cloud id, state or time).
void ReadDevRecord(const unsigned char* p, int size, _TBX_S_MPI_MON_MNLD_LOCAL_DEV* out) {
    memset(out, 0, sizeof *out);
    GetText(p + 0, out->sDevId, 32);
    out->iDevType = Get32s(p + 32);
    out->dwVendorId = Get32(p + 36);
    if (size == TBX_D_MPI_MON_MNLD_DEV_REC_SIZE) {
        GetText(p + 40, out->sConnParam, 256);
        out->iConnMode = Get32s(p + 296);
        out->iParam1 = Get32s(p + 300);
        out->iParam2 = Get32s(p + 304);
        GetText(p + 308, out->sSrid, 32);
        out->iDevState = Get32s(p + 340);
        out->llStateTime = static_cast<int64_t>(Get64(p + 344));
        return;
    }
    GetText(p + 40, out->sConnParam, 128);
    out->iConnMode = Get32s(p + 168);
    out->iParam1 = Get32s(p + 172);
    out->iParam2 = Get32s(p + 176);
    if (size == TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V258) {
        GetText(p + 180, out->sSrid, 32);
        out->iDevState = Get32s(p + 212);
        out->llStateTime = static_cast<int64_t>(Get64(p + 216));
    } else {
        out->iDevState = 1;
        out->llStateTime = static_cast<int64_t>(time(nullptr));
    }
}

void WriteNodeRecord(const _TBX_S_MPI_MON_MNLD_LOCAL_NODE& n, unsigned char* p) {
    memset(p, 0, TBX_D_MPI_MON_MNLD_NODE_REC_SIZE);
    Put32(p + 0, n.dwNodeId);
    Put32(p + 4, n.dwNodeType);
    Put32(p + 8, n.dwParentNodeId);
    PutText(p + 12, n.sNodeName, 128);
    PutText(p + 140, n.sDevId, 32);
}

// Records of 180 bytes, or of 80 and 88 bytes (32-byte name at 12, device id at 44).
void ReadNodeRecord(const unsigned char* p, int size, _TBX_S_MPI_MON_MNLD_LOCAL_NODE* out) {
    memset(out, 0, sizeof *out);
    out->dwNodeId = Get32(p + 0);
    out->dwNodeType = Get32(p + 4);
    out->dwParentNodeId = Get32(p + 8);
    if (size == TBX_D_MPI_MON_MNLD_NODE_REC_SIZE) {
        GetText(p + 12, out->sNodeName, 128);
        GetText(p + 140, out->sDevId, 32);
    } else {
        GetText(p + 12, out->sNodeName, 32);
        GetText(p + 44, out->sDevId, 32);
    }
}

// Adds every whole record of the data; -1 when one cannot be added.
int AddDevRecords(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* list, const unsigned char* data, int count, int size,
                  const char* fn) {
    for (int i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_MNLD_LOCAL_DEV rec;
        ReadDevRecord(data + static_cast<size_t>(i) * static_cast<size_t>(size), size, &rec);
        if (TBX_F_MPI_MON_MNLD_DM_AddMemDev(list, &rec) == nullptr) {
            Log(std::string(fn) + " TBX_F_MPI_MON_MNLD_DM_AddDevByMemData fail.");
            return -1;
        }
    }
    return 1;
}

int AddNodeRecords(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* list, const unsigned char* data, int count, int size,
                   const char* fn) {
    for (int i = 0; i < count; ++i) {
        _TBX_S_MPI_MON_MNLD_LOCAL_NODE rec;
        ReadNodeRecord(data + static_cast<size_t>(i) * static_cast<size_t>(size), size, &rec);
        if (TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData(list, &rec) == nullptr) {
            Log(std::string(fn) + " TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData fail.");
            return -1;
        }
    }
    return 1;
}

struct DataBuf {
    unsigned char* p = nullptr;
    int cap = 0;
    int len = 0;
    ~DataBuf() { free(p); }
};

// Reads an old-layout list file whose length must be a positive multiple of the record.
int ReadOldList(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* list, bool v3, bool devices, const char* fn) {
    const char* name =
        devices ? (v3 ? TBX_D_MPI_MON_MNLD_V3_DEV_FILE_NAME : TBX_D_MPI_MON_MNLD_V1_DEV_FILE_NAME)
                : (v3 ? TBX_D_MPI_MON_MNLD_V3_NODE_FILE_NAME : TBX_D_MPI_MON_MNLD_V1_NODE_FILE_NAME);
    const int size = devices
                         ? (v3 ? TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V3 : TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V1)
                         : (v3 ? TBX_D_MPI_MON_MNLD_NODE_REC_SIZE_V3 : TBX_D_MPI_MON_MNLD_NODE_REC_SIZE_V1);
    if (devices) {
        TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(list);
    } else {
        TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(list);
    }
    DataBuf buf;
    const int read = v3 ? TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_FileData(name, &buf.p, &buf.cap, &buf.len)
                        : TBX_F_MPI_MON_MNLD_DM_ReadOldVerFileData(name, &buf.p, &buf.cap, &buf.len);
    if (read != 1 || buf.len <= 0 || buf.len % size != 0) {
        return 0;
    }
    const int count = buf.len / size;
    const int added =
        devices ? AddDevRecords(list, buf.p, count, size, fn) : AddNodeRecords(list, buf.p, count, size, fn);
    if (added != 1) {
        return -1;
    }
    if (devices) {
        list->iListSrc = v3 ? TBX_D_MPI_MON_MNLD_LIST_SRC_V3 : TBX_D_MPI_MON_MNLD_LIST_SRC_V1;
    }
    return 1;
}

// Parses the P2P form of a connection string; the outputs hold whatever a 255-character
// string can carry.
struct ConnFields {
    int iVendorId = 0;
    char sDevId[256] = {};
    char sIp[256] = {};
    unsigned short usPort = 0;
    char sUser[256] = {};
    char sPwd[256] = {};
    int iChNo = 0;
    int iStreamNo = 0;
};

bool ParseConn(const char* text, ConnFields* f) {
    return TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(text, &f->iVendorId, f->sDevId, sizeof f->sDevId, f->sIp,
                                                     sizeof f->sIp, &f->usPort, f->sUser, sizeof f->sUser,
                                                     f->sPwd, sizeof f->sPwd, &f->iChNo, &f->iStreamNo) == 1;
}

// Rebuilds one device's string from its parsed vendor id and the given values.
void RewriteDevConn(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* list, const char* devId, bool p2pOnly, const char* srid,
                    const char* addr, uint16_t port, const char* user, const char* pwd, bool giveField5,
                    int32_t field5, uint32_t useField7, int32_t field7, const char* fn) {
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* dev = TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(list, devId);
    if (dev == nullptr || (p2pOnly && dev->iConnMode != TBX_D_DEV_CONN_MODE_P2P)) {
        return;
    }
    ConnFields f;
    if (!ParseConn(dev->sConnParam, &f)) {
        Log(std::string(fn) + " TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam fail.");
        return;
    }
    // A negative channel keeps the device's own.
    const int32_t ch = giveField5 && dev->iDevType == 1 && field5 >= 0 ? field5 : f.iChNo;
    const int32_t stream = useField7 != 0 ? field7 : f.iStreamNo;
    char text[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    if (TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(text, f.iVendorId, srid, addr, port, user, pwd, ch,
                                                  stream) != 1 ||
        strlen(text) >= sizeof dev->sConnParam) {
        Log(std::string(fn) + " TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam fail.");
        return;
    }
    memcpy(dev->sConnParam, text, strlen(text) + 1);
    // The cloud id kept beside the string follows it.
    if (dev->iConnMode == TBX_D_DEV_CONN_MODE_P2P) {
        TBX_F_MPI_MON_MNLD_DM_ParserDevSrid(dev);
    }
}

void FreeNode(_TBX_S_MPI_MON_MNLD_LOCAL_NODE* n) {
    free(n);
}

// Leading decimal digits of a device id, saturated; 0 when there are none.
int64_t DevIdNumber(const char* text) {
    int64_t v = 0;
    for (const char* c = text; *c >= '0' && *c <= '9'; ++c) {
        const int digit = *c - '0';
        if (v > (INT64_MAX - digit) / 10) {
            return INT64_MAX;
        }
        v = v * 10 + digit;
    }
    return v;
}

bool NewNodeId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* list, uint32_t* out) {
    const uint32_t low = TBX_F_SYS_Random32() & 0xFFFF;
    if (list->pNodeHead == nullptr) {
        *out = 0x10000u | low;
        return true;
    }
    const uint32_t m = TBX_F_MPI_MON_MNLD_DM_QueryMacNodeId(list);
    if (m < 0xFFFF0000u) {
        *out = (((m >> 16) + 1) << 16) | low;
        return true;
    }
    std::vector<bool> used(0x10000, false);
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = list->pNodeHead; n != nullptr; n = n->pNext) {
        used[n->dwNodeId >> 16] = true;
    }
    for (uint32_t h = 1; h <= 0xFFFF; ++h) {
        if (!used[h]) {
            *out = (h << 16) | low;
            return true;
        }
    }
    return false;
}

// ---- Host side ---------------------------------------------------------------------------

constexpr int64_t kMaxHostFileSize = 64LL * 1024 * 1024;

bool BuildResp(const _TBX_S_MPI_MON_FILE_OP_ORDER& order, uint32_t result,
               const std::vector<unsigned char>& data, unsigned char** io_ppResp, int* io_piCap,
               int* out_piLen) {
    if (data.size() > static_cast<size_t>(INT_MAX - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE)) {
        return false;
    }
    const int total = TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE + static_cast<int>(data.size());
    if (TBX_F_MEM_MG_AllocDataBuf(io_ppResp, io_piCap, total) != 1) {
        return false;
    }
    _TBX_S_MPI_MON_FILE_OP_ORDER head = order;
    head.iOpType = order.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE ? TBX_D_MPI_MON_FILE_OP_SAVE_RESP
                                                               : TBX_D_MPI_MON_FILE_OP_READ_RESP;
    head.dwResult = result;
    head.dwDataLen = static_cast<uint32_t>(data.size());
    TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, *io_ppResp, total);
    if (!data.empty()) {
        memcpy(*io_ppResp + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, data.data(), data.size());
    }
    *out_piLen = total;
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxHostFileSize;
    if (ok) {
        try {
            out->resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    size_t got = 0;
    while (ok && got < out->size()) {
        const ssize_t n = read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The file shrank while it was read: take what is there.
            out->resize(got);
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    return ok && !out->empty();
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes a temporary file of mode 0600 beside the target and renames it over the target.
bool SaveWholeFile(const std::string& folder, const std::string& name, const unsigned char* data,
                   size_t len) {
    std::string tmpl = folder + "/" + name + ".tmp.XXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, data, len) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) {
        ok = rename(path.data(), (folder + "/" + name).c_str()) == 0;
    }
    if (!ok) {
        unlink(path.data());
        return false;
    }
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

} // namespace

// ---- File orders ---------------------------------------------------------------------

int TBX_F_MPI_MON_FILE_OP_ORDER_Write(const _TBX_S_MPI_MON_FILE_OP_ORDER* in_pHead, unsigned char* out_pBuf,
                                      int in_iBufLen) {
    if (in_pHead == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE) {
        return 0;
    }
    Put32(out_pBuf + 0, static_cast<uint32_t>(in_pHead->iOpType));
    Put32(out_pBuf + 4, in_pHead->dwOrderId);
    PutText(out_pBuf + 8, in_pHead->sFileName, TBX_D_MPI_MON_FILE_NAME_SIZE);
    Put32(out_pBuf + 72, in_pHead->dwResult);
    Put32(out_pBuf + 76, in_pHead->dwDataLen);
    return 1;
}

int TBX_F_MPI_MON_FILE_OP_ORDER_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                     _TBX_S_MPI_MON_FILE_OP_ORDER* out_pHead) {
    if (in_pBuf == nullptr || out_pHead == nullptr || in_iBufLen < TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE) {
        return 0;
    }
    out_pHead->iOpType = Get32s(in_pBuf + 0);
    out_pHead->dwOrderId = Get32(in_pBuf + 4);
    GetText(in_pBuf + 8, out_pHead->sFileName, TBX_D_MPI_MON_FILE_NAME_SIZE);
    out_pHead->dwResult = Get32(in_pBuf + 72);
    out_pHead->dwDataLen = Get32(in_pBuf + 76);
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_InitOpFileEnv() {
    OpFileEnv& env = Env();
    std::lock_guard<std::mutex> lk(env.m);
    if (env.hOrderQueue != nullptr && env.hRespQueue != nullptr) {
        return 1;
    }
    if (env.hOrderQueue == nullptr &&
        TBX_F_TOOLS_QUEUE_InitQueue(&env.hOrderQueue, TBX_D_MPI_MON_FILE_OP_QUEUE_SIZE) != 1) {
        env.hOrderQueue = nullptr;
        return 0;
    }
    if (env.hRespQueue == nullptr &&
        TBX_F_TOOLS_QUEUE_InitQueue(&env.hRespQueue, TBX_D_MPI_MON_FILE_OP_QUEUE_SIZE) != 1) {
        env.hRespQueue = nullptr;
        TBX_F_TOOLS_QUEUE_FreeQueue(&env.hOrderQueue);
        return 0;
    }
    return 1;
}

void TBX_F_MPI_MON_MNLD_DM_UninitOpFileEnv() {
    OpFileEnv& env = Env();
    std::unique_lock<std::mutex> lk(env.m);
    void* hOrder = env.hOrderQueue;
    void* hResp = env.hRespQueue;
    env.hOrderQueue = nullptr;
    env.hRespQueue = nullptr;
    // Calls that took the handles before finish within their own waits.
    env.cv.wait(lk, [&env] { return env.iUsers == 0; });
    lk.unlock();
    TBX_F_TOOLS_QUEUE_FreeQueue(&hOrder);
    TBX_F_TOOLS_QUEUE_FreeQueue(&hResp);
}

int TBX_F_MPI_MON_MNLD_DM_GetOpFileOrder(unsigned char** out_ppOrderBuf, int in_iWaitMs) {
    if (out_ppOrderBuf == nullptr) {
        return 0;
    }
    *out_ppOrderBuf = nullptr;
    OpFileEnv& env = Env();
    std::unique_lock<std::mutex> lk(env.m);
    void* hOrder = env.hOrderQueue;
    if (hOrder == nullptr) {
        lk.unlock();
        TBX_F_SYS_Sleep(100);
        return 0;
    }
    env.iUsers++;
    lk.unlock();
    unsigned char* buf = nullptr;
    int cap = 0;
    int len = 0;
    int got = TBX_F_TOOLS_QUEUE_GetDataEx(hOrder, &buf, &len, &cap, in_iWaitMs);
    lk.lock();
    env.iUsers--;
    lk.unlock();
    env.cv.notify_all();
    if (got == 1 && (len < TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE ||
                     static_cast<uint64_t>(len) !=
                         TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE + static_cast<uint64_t>(Get32(buf + 76)))) {
        got = 0;
    }
    if (got != 1) {
        free(buf);
        return 0;
    }
    *out_ppOrderBuf = buf;
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_ReturnOpFileResp(const unsigned char* in_pRespBuf) {
    if (in_pRespBuf == nullptr) {
        return 0;
    }
    const uint32_t dataLen = Get32(in_pRespBuf + 76);
    if (dataLen > static_cast<uint32_t>(INT_MAX - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE)) {
        return 0;
    }
    OpFileEnv& env = Env();
    std::unique_lock<std::mutex> lk(env.m);
    void* hResp = env.hRespQueue;
    if (hResp == nullptr) {
        lk.unlock();
        TBX_F_SYS_Sleep(100);
        return 0;
    }
    env.iUsers++;
    lk.unlock();
    const int put = TBX_F_TOOLS_QUEUE_SetData(
        hResp, in_pRespBuf, TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE + static_cast<int>(dataLen), 100);
    lk.lock();
    env.iUsers--;
    lk.unlock();
    env.cv.notify_all();
    return put == 1 ? 1 : 0;
}

int TBX_F_MPI_MON_SFI_GetOpFileOrder(unsigned char** out_ppOrderBuf, int in_iWaitMs) {
    return TBX_F_MPI_MON_MNLD_DM_GetOpFileOrder(out_ppOrderBuf, in_iWaitMs);
}

int TBX_F_MPI_MON_MNLD_DM_ReturnOpFileRespEx(const unsigned char* in_pRespBuf, int in_iRespLen) {
    if (in_pRespBuf == nullptr || in_iRespLen < TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE) {
        return 0;
    }
    if (Get32(in_pRespBuf + 76) <=
        static_cast<uint32_t>(in_iRespLen - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE)) {
        return TBX_F_MPI_MON_MNLD_DM_ReturnOpFileResp(in_pRespBuf);
    }
    // A length word past the buffer: the order hears that it failed, without the bytes
    // that were never there.
    Log("TBX_F_MPI_MON_MNLD_DM_ReturnOpFileResp dwDataLen error.");
    unsigned char head[TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE];
    memcpy(head, in_pRespBuf, sizeof head);
    Put32(head + 72, TBX_D_MPI_MON_FILE_OP_RESULT_FAIL);
    Put32(head + 76, 0);
    TBX_F_MPI_MON_MNLD_DM_ReturnOpFileResp(head);
    return 0;
}

int TBX_F_MPI_MON_SFI_ReturnOpFileResp(const unsigned char* in_pRespBuf) {
    return TBX_F_MPI_MON_MNLD_DM_ReturnOpFileResp(in_pRespBuf);
}

int TBX_F_MPI_MON_SFI_ReturnOpFileRespEx(const unsigned char* in_pRespBuf, int in_iRespLen) {
    return TBX_F_MPI_MON_MNLD_DM_ReturnOpFileRespEx(in_pRespBuf, in_iRespLen);
}

void TBX_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(unsigned char* in_pOrderBuf) {
    free(in_pOrderBuf);
}

int TBX_F_MPI_MON_SFI_CheckFileName(const char* in_sName) {
    if (in_sName == nullptr) {
        return 0;
    }
    const size_t n = strnlen(in_sName, TBX_D_MPI_MON_FILE_NAME_SIZE);
    if (n == 0 || n >= TBX_D_MPI_MON_FILE_NAME_SIZE || strstr(in_sName, "..") != nullptr) {
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        const char c = in_sName[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.' || c == '@' || c == '+';
        if (!ok) {
            return 0;
        }
    }
    return 1;
}

int TBX_F_MPI_MON_SFI_DoOpFileOrder(const char* in_sFolder, const unsigned char* in_pOrderBuf,
                                    unsigned char** io_ppRespBuf, int* io_piRespCap, int* out_piRespLen) {
    if (in_pOrderBuf == nullptr) {
        return 0;
    }
    // An order as GetOpFileOrder hands it out: its buffer is the head and the data its length
    // word counts (checked when it was taken).
    const uint64_t len =
        TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE + static_cast<uint64_t>(Get32(in_pOrderBuf + 76));
    return TBX_F_MPI_MON_SFI_DoOpFileOrderEx(in_sFolder, in_pOrderBuf,
                                             len > INT_MAX ? INT_MAX : static_cast<int>(len), io_ppRespBuf,
                                             io_piRespCap, out_piRespLen);
}

int TBX_F_MPI_MON_SFI_DoOpFileOrderEx(const char* in_sFolder, const unsigned char* in_pOrderBuf,
                                      int in_iOrderLen, unsigned char** io_ppRespBuf, int* io_piRespCap,
                                      int* out_piRespLen) {
    if (in_sFolder == nullptr || in_pOrderBuf == nullptr ||
        in_iOrderLen < TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE || io_ppRespBuf == nullptr ||
        io_piRespCap == nullptr || out_piRespLen == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_FILE_OP_ORDER order;
    TBX_F_MPI_MON_FILE_OP_ORDER_Read(in_pOrderBuf, TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, &order);
    std::vector<unsigned char> data;
    uint32_t result = TBX_D_MPI_MON_FILE_OP_RESULT_FAIL;
    // A length word past the buffer the order came in: failed, nothing read or saved.
    if (order.dwDataLen > static_cast<uint32_t>(in_iOrderLen - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE)) {
        Log("TBX_F_MPI_MON_SFI_DoOpFileOrder dwDataLen error.");
        return BuildResp(order, result, data, io_ppRespBuf, io_piRespCap, out_piRespLen) ? 1 : 0;
    }
    // The name field may fill all 64 bytes without a zero: that is no name at all.
    const bool nameOk = memchr(in_pOrderBuf + 8, 0, TBX_D_MPI_MON_FILE_NAME_SIZE) != nullptr &&
                        TBX_F_MPI_MON_SFI_CheckFileName(order.sFileName) == 1;
    if (nameOk && order.iOpType == TBX_D_MPI_MON_FILE_OP_READ) {
        if (ReadWholeFile(std::string(in_sFolder) + "/" + order.sFileName, &data)) {
            result = TBX_D_MPI_MON_FILE_OP_RESULT_DONE;
        } else {
            data.clear();
        }
    } else if (nameOk && order.iOpType == TBX_D_MPI_MON_FILE_OP_SAVE) {
        if (SaveWholeFile(in_sFolder, order.sFileName, in_pOrderBuf + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE,
                          order.dwDataLen)) {
            result = TBX_D_MPI_MON_FILE_OP_RESULT_DONE;
        }
    }
    return BuildResp(order, result, data, io_ppRespBuf, io_piRespCap, out_piRespLen) ? 1 : 0;
}

// ---- Store images ----------------------------------------------------------------------

int TBX_F_MPI_MON_MNLD_DM_ReadFileData(const char* in_sFileName, _TBX_S_MPI_MON_MNLD_FILE_HEAD* out_pHead,
                                       unsigned char** io_ppData, int* io_piCap, int* out_piLen) {
    if (out_pHead == nullptr || io_ppData == nullptr || io_piCap == nullptr || out_piLen == nullptr) {
        return 0;
    }
    *out_piLen = 0;
    unsigned char head[TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE];
    if (!ReadImage("TBX_F_MPI_MON_MNLD_DM_ReadFileData", kKindRead, in_sFileName,
                   TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE, head, io_ppData, io_piCap, out_piLen)) {
        return 0;
    }
    out_pHead->dwFlag = Get32(head + 0);
    out_pHead->dwDataLen = Get32(head + 4);
    out_pHead->usCheckSum = Get16(head + 8);
    out_pHead->usVer = Get16(head + 10);
    out_pHead->iCount = Get32s(head + 12);
    memcpy(out_pHead->ucReserved, head + 16, sizeof out_pHead->ucReserved);
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_WriteFileData(const char* in_sFileName, uint16_t in_usVer, int32_t in_iCount,
                                        const unsigned char* in_pData, int in_iLen) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_WriteFileData";
    const int n = in_pData == nullptr || in_iLen < 0 ? 0 : in_iLen;
    if (n > INT_MAX - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE - TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE) {
        Log(std::string(kFn) + " malloc fail.");
        return 0;
    }
    std::vector<unsigned char> image;
    try {
        image.resize(static_cast<size_t>(TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE) + static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        Log(std::string(kFn) + " malloc fail.");
        return 0;
    }
    Put32(image.data() + 0, TBX_D_MPI_MON_MNLD_FILE_FLAG);
    Put32(image.data() + 4, static_cast<uint32_t>(n));
    Put16(image.data() + 8, n > 0 ? TBX_F_SYS_CheckSum(in_pData, n) : 0);
    Put16(image.data() + 10, in_usVer);
    Put32(image.data() + 12, static_cast<uint32_t>(in_iCount));
    if (n > 0) {
        memcpy(image.data() + TBX_D_MPI_MON_MNLD_FILE_HEAD_SIZE, in_pData, static_cast<size_t>(n));
    }
    MaskBytes(image.data(), image.size());
    std::vector<unsigned char> answer;
    if (Exchange(kFn, TBX_D_MPI_MON_FILE_OP_SAVE, kKindSave, in_sFileName, image.data(),
                 static_cast<int>(image.size()), &answer) != 1) {
        return 0;
    }
    // A save the host could not make is a failed write.
    return CheckAnswer(kFn, TBX_D_MPI_MON_FILE_OP_SAVE, answer) ? 1 : 0;
}

int TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_FileData(const char* in_sFileName, unsigned char** io_ppData,
                                               int* io_piCap, int* out_piLen) {
    if (io_ppData == nullptr || io_piCap == nullptr || out_piLen == nullptr) {
        return 0;
    }
    *out_piLen = 0;
    unsigned char head[TBX_D_MPI_MON_MNLD_OLD_FILE_HEAD_SIZE];
    return ReadImage("TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_FileData", kKindReadV3, in_sFileName,
                     TBX_D_MPI_MON_MNLD_OLD_FILE_HEAD_SIZE, head, io_ppData, io_piCap, out_piLen)
               ? 1
               : 0;
}

int TBX_F_MPI_MON_MNLD_DM_ReadOldVerFileData(const char* in_sFileName, unsigned char** io_ppData,
                                             int* io_piCap, int* out_piLen) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ReadOldVerFileData";
    if (io_ppData == nullptr || io_piCap == nullptr || out_piLen == nullptr) {
        return 0;
    }
    *out_piLen = 0;
    std::vector<unsigned char> answer;
    if (Exchange(kFn, TBX_D_MPI_MON_FILE_OP_READ, kKindReadV1, in_sFileName, nullptr, 0, &answer) != 1 ||
        !CheckAnswer(kFn, TBX_D_MPI_MON_FILE_OP_READ, answer)) {
        return 0;
    }
    const int len = static_cast<int>(answer.size()) - TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE;
    if (!HandOut(answer.data() + TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE, len, io_ppData, io_piCap,
                 out_piLen)) {
        Log(std::string(kFn) + " malloc fail.");
        return 0;
    }
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_SaveFileDataEncrypt(unsigned char* io_pBuf, int in_iLen) {
    if (io_pBuf != nullptr && in_iLen > 0) {
        MaskBytes(io_pBuf, static_cast<size_t>(in_iLen));
    }
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_SaveFileDataDecryption(unsigned char* io_pBuf, int in_iLen) {
    return TBX_F_MPI_MON_MNLD_DM_SaveFileDataEncrypt(io_pBuf, in_iLen);
}

// ---- Configuration file and per-user caches -------------------------------------------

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
    if (buf.len != TBX_D_MPI_MON_CLIENT_CFG_SIZE || Get32(buf.p) != TBX_D_MPI_MON_CLIENT_CFG_VER) {
        Log(std::string(kFn) + " dwCfgVer error.");
        return 0;
    }
    _TBX_S_MPI_MON_CLIENT_CFG_DATA cfg;
    TBX_F_MPI_MON_CLIENT_CFG_Read(buf.p, buf.len, &cfg);
    OPENSSL_cleanse(buf.p, static_cast<size_t>(buf.len));
    if (cfg.sUserPwdVerifier[0] != '\0' && TBX_F_MPI_MON_PWDV_IsVerifier(cfg.sUserPwdVerifier) != 1) {
        // Written by an older client that kept the password itself: keep only its
        // verifier, on disk too.
        char verifier[TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE];
        if (TBX_F_MPI_MON_PWDV_MakeVerifier(cfg.sUserPwdVerifier, verifier, sizeof verifier) != 1) {
            verifier[0] = '\0';
        }
        OPENSSL_cleanse(cfg.sUserPwdVerifier, sizeof cfg.sUserPwdVerifier);
        memcpy(cfg.sUserPwdVerifier, verifier, sizeof verifier);
        if (TBX_F_MPI_MON_MNLD_DM_WriteConfigData(&cfg) != 1) {
            Log(std::string(kFn) + " TBX_F_MPI_MON_MNLD_DM_WriteConfigData fail.");
        }
    }
    *out_pCfg = cfg;
    OPENSSL_cleanse(&cfg, sizeof cfg);
    return 1;
}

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
    Put32(rec, TBX_D_MPI_MON_CLIENT_CFG_VER);
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(TBX_D_MPI_MON_MNLD_CFG_FILE_NAME,
                                               TBX_D_MPI_MON_MNLD_FILE_VER_V5, 0, rec, sizeof rec);
}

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
    if (n < 0 || n >= in_iSize || static_cast<size_t>(n) >= sizeof name ||
        TBX_F_MPI_MON_SFI_CheckFileName(name) != 1) {
        return 0;
    }
    memcpy(out_sName, name, static_cast<size_t>(n) + 1);
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_WriteUserNodeCache(const char* in_sUserId, const _TBX_S_MPI_MON_DEV_NODE* in_pNodes,
                                             int in_iCount) {
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
    if (in_iCount < 0 || (in_iCount > 0 && in_pNodes == nullptr) ||
        static_cast<int64_t>(in_iCount) * TBX_D_MPI_MON_DEV_NODE_SIZE > INT_MAX / 2 ||
        TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_USER_NODE_FILE_PREFIX, in_sUserId, name,
                                               sizeof name) != 1) {
        Log("TBX_F_MPI_MON_MNLD_DM_WriteUserNodeCache param error.");
        return 0;
    }
    std::vector<unsigned char> data(static_cast<size_t>(in_iCount) * TBX_D_MPI_MON_DEV_NODE_SIZE);
    for (int i = 0; i < in_iCount; ++i) {
        TBX_F_MPI_MON_DEV_NODE_Write(&in_pNodes[i],
                                     data.data() + static_cast<size_t>(i) * TBX_D_MPI_MON_DEV_NODE_SIZE,
                                     TBX_D_MPI_MON_DEV_NODE_SIZE);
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
    const int count = buf.len / TBX_D_MPI_MON_DEV_NODE_SIZE;
    if (count == 0) {
        return 1;
    }
    auto* nodes = static_cast<_TBX_S_MPI_MON_DEV_NODE*>(
        calloc(static_cast<size_t>(count), sizeof(_TBX_S_MPI_MON_DEV_NODE)));
    if (nodes == nullptr) {
        Log("TBX_F_MPI_MON_MNLD_DM_ReadUserNodeCache malloc fail.");
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        TBX_F_MPI_MON_DEV_NODE_Read(buf.p + static_cast<size_t>(i) * TBX_D_MPI_MON_DEV_NODE_SIZE,
                                    TBX_D_MPI_MON_DEV_NODE_SIZE, &nodes[i]);
    }
    *out_ppNodes = nodes;
    *out_piCount = count;
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCache(const char* in_sUserId,
                                                 const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams,
                                                 int in_iCount) {
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
    if (in_iCount < 0 || (in_iCount > 0 && in_pParams == nullptr) ||
        static_cast<int64_t>(in_iCount) * TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE > INT_MAX / 2 ||
        TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX, in_sUserId, name,
                                               sizeof name) != 1) {
        Log("TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCache param error.");
        return 0;
    }
    std::vector<unsigned char> data(static_cast<size_t>(in_iCount) * TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE);
    for (int i = 0; i < in_iCount; ++i) {
        TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Write(
            &in_pParams[i], data.data() + static_cast<size_t>(i) * TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE,
            TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE);
    }
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(name, TBX_D_MPI_MON_MNLD_FILE_VER_V5, in_iCount, data.data(),
                                               static_cast<int>(data.size()));
}

namespace {

constexpr int kSealNonceLen = 12;
constexpr int kSealTagLen = 16;

// The parameter records of a cache's plain data as a new array (none for no records).
int ParamsFromData(const unsigned char* in_pData, int in_iLen,
                   _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams, int* out_piCount) {
    const int count = in_iLen / TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE;
    if (count == 0) {
        return 1;
    }
    auto* params = static_cast<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM*>(
        calloc(static_cast<size_t>(count), sizeof(_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM)));
    if (params == nullptr) {
        Log("TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache malloc fail.");
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Read(in_pData + static_cast<size_t>(i) *
                                                              TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE,
                                               TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE, &params[i]);
    }
    *out_ppParams = params;
    *out_piCount = count;
    return 1;
}

// The plain records of a cache as one block.
bool ParamsToData(const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams, int in_iCount,
                  std::vector<unsigned char>* out_pData) {
    if (in_iCount < 0 || (in_iCount > 0 && in_pParams == nullptr) ||
        static_cast<int64_t>(in_iCount) * TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE > INT_MAX / 2) {
        return false;
    }
    out_pData->assign(static_cast<size_t>(in_iCount) * TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE, 0);
    for (int i = 0; i < in_iCount; ++i) {
        TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Write(
            &in_pParams[i],
            out_pData->data() + static_cast<size_t>(i) * TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE,
            TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE);
    }
    return true;
}

struct CipherCtx {
    EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

// nonce | AES-256-GCM ciphertext | tag.
bool Seal(const unsigned char* in_pKey, const std::vector<unsigned char>& in_plain,
          std::vector<unsigned char>* out_pSealed) {
    out_pSealed->assign(kSealNonceLen + in_plain.size() + kSealTagLen, 0);
    unsigned char* nonce = out_pSealed->data();
    unsigned char* body = nonce + kSealNonceLen;
    CipherCtx ctx;
    int len = 0;
    int tail = 0;
    return ctx.p != nullptr && TBX_F_SYS_RandomBytes(nonce, kSealNonceLen) == 1 &&
           EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, in_pKey, nonce) == 1 &&
           EVP_EncryptUpdate(ctx.p, body, &len, in_plain.data(), static_cast<int>(in_plain.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.p, body + len, &tail) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kSealTagLen, body + in_plain.size()) == 1;
}

bool Open(const unsigned char* in_pKey, const unsigned char* in_pSealed, int in_iLen,
          std::vector<unsigned char>* out_pPlain) {
    if (in_iLen < kSealNonceLen + kSealTagLen) {
        return false;
    }
    const int bodyLen = in_iLen - kSealNonceLen - kSealTagLen;
    out_pPlain->assign(static_cast<size_t>(bodyLen), 0);
    unsigned char tag[kSealTagLen];
    memcpy(tag, in_pSealed + kSealNonceLen + bodyLen, kSealTagLen);
    CipherCtx ctx;
    int len = 0;
    int tail = 0;
    const bool ok =
        ctx.p != nullptr && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, in_pKey, in_pSealed) == 1 &&
        EVP_DecryptUpdate(ctx.p, out_pPlain->data(), &len, in_pSealed + kSealNonceLen, bodyLen) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kSealTagLen, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.p, out_pPlain->data() + len, &tail) == 1;
    if (!ok) {
        OPENSSL_cleanse(out_pPlain->data(), out_pPlain->size());
    }
    return ok;
}

} // namespace

int TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache(const char* in_sUserId,
                                                _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams,
                                                int* out_piCount) {
    if (out_ppParams == nullptr || out_piCount == nullptr) {
        return 0;
    }
    *out_ppParams = nullptr;
    *out_piCount = 0;
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
    if (TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX, in_sUserId, name,
                                               sizeof name) != 1) {
        Log("TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache in_sUserId error.");
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    DataBuf buf;
    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(name, &head, &buf.p, &buf.cap, &buf.len) != 1) {
        return 0;
    }
    if (head.usVer == TBX_D_MPI_MON_MNLD_FILE_VER_SEALED) {
        Log("TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCache sealed cache without key fail.");
        return 0;
    }
    return ParamsFromData(buf.p, buf.len, out_ppParams, out_piCount);
}

int TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCacheSealed(const char* in_sUserId, const unsigned char* in_pKey,
                                                       const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParams,
                                                       int in_iCount) {
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
    std::vector<unsigned char> plain;
    if (in_pKey == nullptr || !ParamsToData(in_pParams, in_iCount, &plain) ||
        TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX, in_sUserId, name,
                                               sizeof name) != 1) {
        Log("TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCacheSealed param error.");
        return 0;
    }
    std::vector<unsigned char> sealed;
    const bool ok = Seal(in_pKey, plain, &sealed);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok) {
        Log("TBX_F_MPI_MON_MNLD_DM_WriteUserDevParamCacheSealed seal fail.");
        return 0;
    }
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(name, TBX_D_MPI_MON_MNLD_FILE_VER_SEALED, in_iCount,
                                               sealed.data(), static_cast<int>(sealed.size()));
}

int TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed(const char* in_sUserId, const unsigned char* in_pKey,
                                                      _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM** out_ppParams,
                                                      int* out_piCount) {
    if (out_ppParams == nullptr || out_piCount == nullptr) {
        return 0;
    }
    *out_ppParams = nullptr;
    *out_piCount = 0;
    char name[TBX_D_MPI_MON_FILE_NAME_SIZE];
    if (TBX_F_MPI_MON_MNLD_DM_MakeUserFileName(TBX_D_MPI_MON_MNLD_DEV_PARAM_FILE_PREFIX, in_sUserId, name,
                                               sizeof name) != 1) {
        Log("TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed in_sUserId error.");
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    DataBuf buf;
    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(name, &head, &buf.p, &buf.cap, &buf.len) != 1) {
        return 0;
    }
    if (head.usVer != TBX_D_MPI_MON_MNLD_FILE_VER_SEALED) {
        // Written unsealed by an older client: taken as it is, sealed at the next save.
        return ParamsFromData(buf.p, buf.len, out_ppParams, out_piCount);
    }
    std::vector<unsigned char> plain;
    if (in_pKey == nullptr || !Open(in_pKey, buf.p, buf.len, &plain)) {
        Log("TBX_F_MPI_MON_MNLD_DM_ReadUserDevParamCacheSealed open fail.");
        return 0;
    }
    const int ok = ParamsFromData(plain.data(), static_cast<int>(plain.size()), out_ppParams, out_piCount);
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok;
}

void TBX_F_MPI_MON_MNLD_DM_ReleaseUserCacheBuf(void* in_pBuf) {
    free(in_pBuf);
}

// ---- Offline lists -------------------------------------------------------------------------

int TBX_F_MPI_MON_MNLD_DM_ReadLocalList(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    if (io_pList == nullptr) {
        return 0;
    }
    if (io_pList->dwIfReadList != 0) {
        return 1;
    }
    io_pList->iListSrc = TBX_D_MPI_MON_MNLD_LIST_SRC_NONE;
    int r = TBX_F_MPI_MON_MNLD_DM_ReadDevListFromFile(io_pList);
    if (r == 0) {
        r = TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_DevListFromFile(io_pList);
    }
    if (r == 0) {
        r = TBX_F_MPI_MON_MNLD_DM_ReadOldVerDevListFromFile(io_pList);
    }
    if (r < 0) {
        return 0;
    }
    // With no device file at all the list stays empty and the nodes are read on.
    if (io_pList->iListSrc == TBX_D_MPI_MON_MNLD_LIST_SRC_V1) {
        if (TBX_F_MPI_MON_MNLD_DM_ReadOldVerNodeListFromFile(io_pList) != 1) {
            TBX_F_LOG_SR_WriteLog("读取原版本的本地结点列表失败.", 2);
        }
    } else if (io_pList->iListSrc == TBX_D_MPI_MON_MNLD_LIST_SRC_V3) {
        if (TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_NodeListFromFile(io_pList) != 1) {
            TBX_F_LOG_SR_WriteLog("读取原版本3的本地结点列表失败.", 2);
        }
    } else if (TBX_F_MPI_MON_MNLD_DM_ReadNodeListFromFile(io_pList) < 0) {
        return 0;
    }
    io_pList->dwIfReadList = 1;
    if (io_pList->iListSrc != TBX_D_MPI_MON_MNLD_LIST_SRC_V4) {
        if (TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(io_pList) != 1) {
            Log("TBX_F_MPI_MON_MNLD_DM_ReadLocalList TBX_F_MPI_MON_MNLD_DM_DevListWriteFile fail.");
        }
        if (TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile(io_pList) != 1) {
            Log("TBX_F_MPI_MON_MNLD_DM_ReadLocalList TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile fail.");
        }
    }
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_ReadDevListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ReadDevListFromFile";
    if (io_pList == nullptr) {
        return 0;
    }
    TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(io_pList);
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    DataBuf buf;
    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME, &head, &buf.p, &buf.cap,
                                           &buf.len) != 1) {
        return 0;
    }
    io_pList->iListSrc = TBX_D_MPI_MON_MNLD_LIST_SRC_V4;
    if (buf.len <= 0 || head.iCount <= 0) {
        return 1;
    }
    int size = 0;
    if (head.usVer == TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL) {
        size = TBX_D_MPI_MON_MNLD_DEV_REC_SIZE;
    } else if (head.usVer <= TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL_OLD) {
        size = TBX_D_MPI_MON_MNLD_DEV_REC_SIZE_V258;
    } else {
        Log(std::string(kFn) + " ver no error.");
        return 1;
    }
    if (buf.len / size != head.iCount) {
        Log(std::string(kFn) + " iCount error.");
        return 1;
    }
    return AddDevRecords(io_pList, buf.p, head.iCount, size, kFn);
}

int TBX_F_MPI_MON_MNLD_DM_ReadNodeListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ReadNodeListFromFile";
    if (io_pList == nullptr) {
        return 0;
    }
    TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(io_pList);
    _TBX_S_MPI_MON_MNLD_FILE_HEAD head;
    DataBuf buf;
    if (TBX_F_MPI_MON_MNLD_DM_ReadFileData(TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME, &head, &buf.p, &buf.cap,
                                           &buf.len) != 1) {
        return 0;
    }
    int size = 0;
    if (head.usVer == TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL) {
        size = TBX_D_MPI_MON_MNLD_NODE_REC_SIZE;
    } else if (head.usVer <= TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL_OLD) {
        size = TBX_D_MPI_MON_MNLD_NODE_REC_SIZE_V258;
    } else {
        Log(std::string(kFn) + " ver no error.");
        return -1;
    }
    if (buf.len <= 0 || head.iCount <= 0) {
        return 1;
    }
    if (buf.len / size != head.iCount) {
        Log(std::string(kFn) + " iCount error.");
        return 1;
    }
    return AddNodeRecords(io_pList, buf.p, head.iCount, size, kFn);
}

int TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_DevListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    return io_pList != nullptr
               ? ReadOldList(io_pList, true, true, "TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_DevListFromFile")
               : 0;
}

int TBX_F_MPI_MON_MNLD_DM_ReadOldVerDevListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    return io_pList != nullptr
               ? ReadOldList(io_pList, false, true, "TBX_F_MPI_MON_MNLD_DM_ReadOldVerDevListFromFile")
               : 0;
}

int TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_NodeListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    return io_pList != nullptr
               ? ReadOldList(io_pList, true, false, "TBX_F_MPI_MON_MNLD_DM_ReadOldVer3_NodeListFromFile")
               : 0;
}

int TBX_F_MPI_MON_MNLD_DM_ReadOldVerNodeListFromFile(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    return io_pList != nullptr
               ? ReadOldList(io_pList, false, false, "TBX_F_MPI_MON_MNLD_DM_ReadOldVerNodeListFromFile")
               : 0;
}

int TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList) {
    if (in_pList == nullptr) {
        return 0;
    }
    std::vector<unsigned char> data;
    int count = 0;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = in_pList->pDevHead; d != nullptr; d = d->pNext) {
        data.resize(data.size() + TBX_D_MPI_MON_MNLD_DEV_REC_SIZE);
        WriteDevRecord(*d, data.data() + data.size() - TBX_D_MPI_MON_MNLD_DEV_REC_SIZE);
        ++count;
    }
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(TBX_D_MPI_MON_MNLD_V4_DEV_FILE_NAME,
                                               TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL, count, data.data(),
                                               static_cast<int>(data.size()));
}

int TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList) {
    if (in_pList == nullptr) {
        return 0;
    }
    std::vector<unsigned char> data;
    int count = 0;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = in_pList->pNodeHead; n != nullptr; n = n->pNext) {
        data.resize(data.size() + TBX_D_MPI_MON_MNLD_NODE_REC_SIZE);
        WriteNodeRecord(*n, data.data() + data.size() - TBX_D_MPI_MON_MNLD_NODE_REC_SIZE);
        ++count;
    }
    return TBX_F_MPI_MON_MNLD_DM_WriteFileData(TBX_D_MPI_MON_MNLD_V4_NODE_FILE_NAME,
                                               TBX_D_MPI_MON_MNLD_FILE_VER_LOCAL, count, data.data(),
                                               static_cast<int>(data.size()));
}

_TBX_S_MPI_MON_MNLD_LOCAL_DEV* TBX_F_MPI_MON_MNLD_DM_AddDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList,
                                                            int32_t in_iDevType, uint32_t in_dwVendorId,
                                                            const char* in_sConnParam, int32_t in_iConnMode,
                                                            int32_t in_iParam1, int32_t in_iParam2) {
    if (io_pList == nullptr || in_sConnParam == nullptr || strnlen(in_sConnParam, 256) >= 256) {
        return nullptr;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV rec;
    memset(&rec, 0, sizeof rec);
    if (TBX_F_MPI_MON_MNLD_DM_CreateDevId(io_pList, rec.sDevId) != 1) {
        return nullptr;
    }
    rec.iDevType = in_iDevType;
    rec.dwVendorId = in_dwVendorId;
    memcpy(rec.sConnParam, in_sConnParam, strlen(in_sConnParam) + 1);
    rec.iConnMode = in_iConnMode;
    rec.iParam1 = in_iParam1;
    rec.iParam2 = in_iParam2;
    return TBX_F_MPI_MON_MNLD_DM_AddMemDev(io_pList, &rec);
}

int TBX_F_MPI_MON_MNLD_DM_DelDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, const char* in_sDevId) {
    if (io_pList == nullptr || in_sDevId == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* prev = nullptr;
    for (_TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = io_pList->pDevHead; d != nullptr; prev = d, d = d->pNext) {
        if (strcmp(d->sDevId, in_sDevId) != 0) {
            continue;
        }
        (prev != nullptr ? prev->pNext : io_pList->pDevHead) = d->pNext;
        if (io_pList->pDevTail == d) {
            io_pList->pDevTail = prev;
        }
        free(d);
        return 1;
    }
    return 0;
}

_TBX_S_MPI_MON_MNLD_LOCAL_DEV*
TBX_F_MPI_MON_MNLD_DM_QueryDevByDevId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList, const char* in_sDevId) {
    if (in_pList == nullptr || in_sDevId == nullptr) {
        return nullptr;
    }
    for (_TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = in_pList->pDevHead; d != nullptr; d = d->pNext) {
        if (strcmp(d->sDevId, in_sDevId) == 0) {
            return d;
        }
    }
    return nullptr;
}

_TBX_S_MPI_MON_MNLD_LOCAL_DEV*
TBX_F_MPI_MON_MNLD_DM_CopyLocalDevList(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList) {
    if (in_pList == nullptr) {
        return nullptr;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* head = nullptr;
    _TBX_S_MPI_MON_MNLD_LOCAL_DEV* tail = nullptr;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = in_pList->pDevHead; d != nullptr; d = d->pNext) {
        auto* copy =
            static_cast<_TBX_S_MPI_MON_MNLD_LOCAL_DEV*>(malloc(sizeof(_TBX_S_MPI_MON_MNLD_LOCAL_DEV)));
        if (copy == nullptr) {
            TBX_F_MPI_MON_MNLD_DM_ReleaseDevList(head);
            return nullptr;
        }
        *copy = *d;
        copy->pNext = nullptr;
        (tail != nullptr ? tail->pNext : head) = copy;
        tail = copy;
    }
    return head;
}

void TBX_F_MPI_MON_MNLD_DM_ReleaseDevList(_TBX_S_MPI_MON_MNLD_LOCAL_DEV* in_pCopy) {
    while (in_pCopy != nullptr) {
        _TBX_S_MPI_MON_MNLD_LOCAL_DEV* next = in_pCopy->pNext;
        free(in_pCopy);
        in_pCopy = next;
    }
}

_TBX_S_MPI_MON_MNLD_LOCAL_NODE*
TBX_F_MPI_MON_MNLD_DM_AddNode(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, int32_t in_iNodeType,
                              uint32_t in_dwParentNodeId, const char* in_sNodeName, const char* in_sDevId) {
    if (io_pList == nullptr || in_sNodeName == nullptr || strnlen(in_sNodeName, 128) >= 128 ||
        (in_sDevId != nullptr && strnlen(in_sDevId, 32) >= 32)) {
        return nullptr;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE rec;
    memset(&rec, 0, sizeof rec);
    if (!NewNodeId(io_pList, &rec.dwNodeId)) {
        return nullptr;
    }
    rec.dwNodeType = static_cast<uint32_t>(in_iNodeType);
    rec.dwParentNodeId = in_dwParentNodeId;
    memcpy(rec.sNodeName, in_sNodeName, strlen(in_sNodeName) + 1);
    if (in_sDevId != nullptr) {
        memcpy(rec.sDevId, in_sDevId, strlen(in_sDevId) + 1);
    }
    return TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData(io_pList, &rec);
}

int TBX_F_MPI_MON_MNLD_DM_DelNode(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId) {
    if (TBX_F_MPI_MON_MNLD_DM_SetDelNodeFlag(io_pList, in_dwNodeId) != 1) {
        return 0;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* prev = nullptr;
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead;
    while (n != nullptr) {
        _TBX_S_MPI_MON_MNLD_LOCAL_NODE* next = n->pNext;
        if (n->dwDelFlag == 0) {
            prev = n;
            n = next;
            continue;
        }
        (prev != nullptr ? prev->pNext : io_pList->pNodeHead) = next;
        if (io_pList->pNodeTail == n) {
            io_pList->pNodeTail = prev;
        }
        if (n->sDevId[0] != '\0') {
            TBX_F_MPI_MON_MNLD_DM_DelDev(io_pList, n->sDevId);
        }
        FreeNode(n);
        n = next;
    }
    return 1;
}

_TBX_S_MPI_MON_MNLD_LOCAL_NODE*
TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList,
                                        uint32_t in_dwNodeId) {
    if (in_pList == nullptr) {
        return nullptr;
    }
    for (_TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = in_pList->pNodeHead; n != nullptr; n = n->pNext) {
        if (n->dwNodeId == in_dwNodeId) {
            return n;
        }
    }
    return nullptr;
}

int TBX_F_MPI_MON_MNLD_DM_QueryNodeNum(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList) {
    int count = 0;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = in_pList != nullptr ? in_pList->pNodeHead : nullptr;
         n != nullptr; n = n->pNext) {
        ++count;
    }
    return count;
}

uint32_t TBX_F_MPI_MON_MNLD_DM_QueryMacNodeId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList) {
    uint32_t m = 0;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = in_pList != nullptr ? in_pList->pNodeHead : nullptr;
         n != nullptr; n = n->pNext) {
        if (n->dwNodeId > m) {
            m = n->dwNodeId;
        }
    }
    return m;
}

int TBX_F_MPI_MON_MNLD_DM_ModifyDvrParam(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId,
                                         const char* in_sSrid, const char* in_sUser, const char* in_sPwd,
                                         uint32_t in_dwUseField7, int32_t in_iField7) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ModifyDvrParam";
    const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* node =
        TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(io_pList, in_dwNodeId);
    if (node == nullptr) {
        return 0;
    }
    RewriteDevConn(io_pList, node->sDevId, true, in_sSrid, "", 0, in_sUser, in_sPwd, false, 0, in_dwUseField7,
                   in_iField7, kFn);
    if (node->dwNodeType == TBX_D_NODE_TYPE_DVR) {
        for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead; n != nullptr; n = n->pNext) {
            if (n->dwParentNodeId == in_dwNodeId && n->dwNodeType == TBX_D_NODE_TYPE_CAMERA) {
                RewriteDevConn(io_pList, n->sDevId, true, in_sSrid, "", 0, in_sUser, in_sPwd, false, 0,
                               in_dwUseField7, in_iField7, kFn);
            }
        }
    }
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_ModifyCommonDevParam(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId,
                                               const char* in_sSrid, const char* in_sAddr, uint16_t in_usPort,
                                               const char* in_sUser, const char* in_sPwd, int32_t in_iField5,
                                               uint32_t in_dwUseField7, int32_t in_iField7) {
    static const char* const kFn = "TBX_F_MPI_MON_MNLD_DM_ModifyCommonDevParam";
    const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* node =
        TBX_F_MPI_MON_MNLD_DM_QueryNodeByNodeId(io_pList, in_dwNodeId);
    if (node == nullptr) {
        return 0;
    }
    RewriteDevConn(io_pList, node->sDevId, false, in_sSrid, in_sAddr, in_usPort, in_sUser, in_sPwd, true,
                   in_iField5, in_dwUseField7, in_iField7, kFn);
    if (node->dwNodeType == TBX_D_NODE_TYPE_DVR) {
        for (const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead; n != nullptr; n = n->pNext) {
            if (n->dwParentNodeId == in_dwNodeId && n->dwNodeType == TBX_D_NODE_TYPE_CAMERA) {
                RewriteDevConn(io_pList, n->sDevId, false, in_sSrid, in_sAddr, in_usPort, in_sUser, in_sPwd,
                               true, in_iField5, in_dwUseField7, in_iField7, kFn);
            }
        }
    }
    if (TBX_F_MPI_MON_MNLD_DM_DevListWriteFile(io_pList) != 1) {
        Log(std::string(kFn) + " TBX_F_MPI_MON_MNLD_DM_DevListWriteFile fail.");
    }
    if (TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile(io_pList) != 1) {
        Log(std::string(kFn) + " TBX_F_MPI_MON_MNLD_DM_NodeListWriteFile fail.");
    }
    return 1;
}

void TBX_F_MPI_MON_MNLD_DM_ReleaseAllDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    if (io_pList == nullptr) {
        return;
    }
    TBX_F_MPI_MON_MNLD_DM_ReleaseDevList(io_pList->pDevHead);
    io_pList->pDevHead = nullptr;
    io_pList->pDevTail = nullptr;
}

void TBX_F_MPI_MON_MNLD_DM_ReleaseLocalNodeList(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList) {
    if (io_pList == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead;
    while (n != nullptr) {
        _TBX_S_MPI_MON_MNLD_LOCAL_NODE* next = n->pNext;
        FreeNode(n);
        n = next;
    }
    io_pList->pNodeHead = nullptr;
    io_pList->pNodeTail = nullptr;
}

_TBX_S_MPI_MON_MNLD_LOCAL_DEV* TBX_F_MPI_MON_MNLD_DM_AddMemDev(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList,
                                                               const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* in_pDev) {
    if (io_pList == nullptr || in_pDev == nullptr) {
        return nullptr;
    }
    auto* d = static_cast<_TBX_S_MPI_MON_MNLD_LOCAL_DEV*>(malloc(sizeof *in_pDev));
    if (d == nullptr) {
        return nullptr;
    }
    *d = *in_pDev;
    d->pNext = nullptr;
    d->sDevId[sizeof d->sDevId - 1] = '\0';
    d->sConnParam[sizeof d->sConnParam - 1] = '\0';
    if (d->iConnMode == TBX_D_DEV_CONN_MODE_P2P) {
        TBX_F_MPI_MON_MNLD_DM_ParserDevSrid(d);
    } else {
        d->sSrid[0] = '\0';
    }
    d->sSrid[sizeof d->sSrid - 1] = '\0';
    (io_pList->pDevTail != nullptr ? io_pList->pDevTail->pNext : io_pList->pDevHead) = d;
    io_pList->pDevTail = d;
    return d;
}

_TBX_S_MPI_MON_MNLD_LOCAL_NODE*
TBX_F_MPI_MON_MNLD_DM_AddNodeByMemData(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList,
                                       const _TBX_S_MPI_MON_MNLD_LOCAL_NODE* in_pNode) {
    if (io_pList == nullptr || in_pNode == nullptr) {
        return nullptr;
    }
    auto* n = static_cast<_TBX_S_MPI_MON_MNLD_LOCAL_NODE*>(malloc(sizeof *in_pNode));
    if (n == nullptr) {
        return nullptr;
    }
    *n = *in_pNode;
    n->sNodeName[sizeof n->sNodeName - 1] = '\0';
    n->sDevId[sizeof n->sDevId - 1] = '\0';
    n->dwDelFlag = 0;
    n->pNext = nullptr;
    (io_pList->pNodeTail != nullptr ? io_pList->pNodeTail->pNext : io_pList->pNodeHead) = n;
    io_pList->pNodeTail = n;
    return n;
}

int TBX_F_MPI_MON_MNLD_DM_CreateDevId(const _TBX_S_MPI_MON_MNLD_LOCAL_LIST* in_pList, char* out_sDevId) {
    if (in_pList == nullptr || out_sDevId == nullptr) {
        return 0;
    }
    int64_t m = 0;
    for (const _TBX_S_MPI_MON_MNLD_LOCAL_DEV* d = in_pList->pDevHead; d != nullptr; d = d->pNext) {
        const int64_t v = DevIdNumber(d->sDevId);
        if (v > m) {
            m = v;
        }
    }
    if (m > INT64_MAX - 512) {
        return 0;
    }
    const int64_t base = (m + 256) & ~static_cast<int64_t>(255);
    const int64_t id = base | static_cast<int64_t>(TBX_F_SYS_Random32() & 255);
    snprintf(out_sDevId, 32, "%lld", static_cast<long long>(id));
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_ParserDevSrid(_TBX_S_MPI_MON_MNLD_LOCAL_DEV* io_pDev) {
    if (io_pDev == nullptr) {
        return 0;
    }
    io_pDev->sSrid[0] = '\0';
    ConnFields f;
    if (!ParseConn(io_pDev->sConnParam, &f)) {
        return 0;
    }
    // The field keeps 31 characters, as every text field of the record.
    const size_t n = strnlen(f.sDevId, sizeof io_pDev->sSrid - 1);
    memcpy(io_pDev->sSrid, f.sDevId, n);
    io_pDev->sSrid[n] = '\0';
    return 1;
}

int TBX_F_MPI_MON_MNLD_DM_SetDelNodeFlag(_TBX_S_MPI_MON_MNLD_LOCAL_LIST* io_pList, uint32_t in_dwNodeId) {
    if (io_pList == nullptr) {
        return 0;
    }
    // Marks depth-first instead of by recursion, so a deep or looping tree read from a
    // file cannot exhaust the stack; each node is marked once.
    std::unordered_map<uint32_t, std::vector<_TBX_S_MPI_MON_MNLD_LOCAL_NODE*>> children;
    std::vector<uint32_t> todo;
    for (_TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead; n != nullptr; n = n->pNext) {
        n->dwDelFlag = 0;
        children[n->dwParentNodeId].push_back(n);
    }
    bool found = false;
    for (_TBX_S_MPI_MON_MNLD_LOCAL_NODE* n = io_pList->pNodeHead; n != nullptr; n = n->pNext) {
        if (n->dwNodeId == in_dwNodeId) {
            n->dwDelFlag = 1;
            found = true;
        }
    }
    if (!found) {
        return 0;
    }
    todo.push_back(in_dwNodeId);
    std::unordered_set<uint32_t> done;
    while (!todo.empty()) {
        const uint32_t id = todo.back();
        todo.pop_back();
        if (!done.insert(id).second) {
            continue;
        }
        auto it = children.find(id);
        if (it == children.end()) {
            continue;
        }
        for (_TBX_S_MPI_MON_MNLD_LOCAL_NODE* child : it->second) {
            if (child->dwDelFlag == 0) {
                child->dwDelFlag = 1;
                todo.push_back(child->dwNodeId);
            }
        }
    }
    return 1;
}

// ---- Test seams ----------------------------------------------------------------------------

void TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(TBX_PFN_MPI_MON_MNLD_FILE_HOST in_pfnHost, void* in_pUser) {
    g_pTestHostUser.store(in_pUser);
    g_pfnTestHost.store(in_pfnHost);
}

void TBX_F_MPI_MON_MNLD_DM_SetWaitTimeForTest(int in_iPutWaitMs, int in_iRespWaitMs) {
    g_iPutWaitMs.store(in_iPutWaitMs > 0 ? in_iPutWaitMs : TBX_D_MPI_MON_FILE_OP_PUT_WAIT_MS);
    g_iRespWaitMs.store(in_iRespWaitMs > 0 ? in_iRespWaitMs : TBX_D_MPI_MON_FILE_OP_RESP_WAIT_MS);
}
