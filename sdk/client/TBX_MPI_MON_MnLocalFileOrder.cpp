// The store's side of the file orders: the two queues, the exchange of an order for its
// answer, the order head, and the test seams that put a host in place of the queues.
#include "TBX_MPI_MON_MnLocalStore.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

using namespace tbxbo;
using namespace tbxmnld;

namespace {

// ---- The exchange of orders and answers ---------------------------------------------

struct Pending {
    // Set by RouteAnswerLocked when the answer item with this order's id arrives. answer then
    // holds the whole item, head included.
    bool bAnswered = false;
    std::vector<unsigned char> answer;
};

// Every field is guarded by m. cv is notified when an answer is routed, when the reader of the
// answer queue steps down, and when iUsers falls, which is what the waiting orders and
// UninitOpFileEnv sleep on.
struct OpFileEnv {
    std::mutex m;
    std::condition_variable cv;
    void* hOrderQueue = nullptr;
    void* hRespQueue = nullptr;
    int iUsers = 0;       // calls working with the queue handles right now
    bool bReader = false; // one waiting order reads the answer queue for all
    // Keyed by order id. An entry exists from the moment a queued order takes its id until that
    // call leaves, and answers for ids not in here are dropped.
    std::map<uint32_t, Pending> pending;
    // One 16-bit counter per order kind. It wraps from 65535 to 0.
    uint16_t counters[kKindCount] = {};
};

// The client's threads can still send orders while the process ends (a cache saved by a login
// retried as the program closes): the exchange lives until the process is gone.
OpFileEnv& Env() {
    static OpFileEnv* env = new OpFileEnv;
    return *env;
}

// When set, Exchange hands each order straight to this function instead of the queues. The setter
// stores the user pointer before the function, so a caller that sees a new function also sees its
// pointer.
std::atomic<TBX_PFN_MPI_MON_MNLD_FILE_HOST> g_pfnTestHost{nullptr};
std::atomic<void*> g_pTestHostUser{nullptr};
std::atomic<int> g_iPutWaitMs{TBX_D_MPI_MON_FILE_OP_PUT_WAIT_MS};
std::atomic<int> g_iRespWaitMs{TBX_D_MPI_MON_FILE_OP_RESP_WAIT_MS};

// A fresh order id: per-kind counter low, random high, never 0 and never one that waits.
uint32_t NewOrderIdLocked(OpFileEnv& env, int kind) {
    // Worked example: a kind counter at 6 gives low = 7. A random value of 0x1234ABCD shifted left
    // 16 keeps only 0xABCD0000, so the id is 0xABCD0007. A zero or already waiting id draws a new
    // random high half with the same low half.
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
    // An item shorter than the head cannot even hold an order id.
    if (len < TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE) {
        Log("TBX_F_MPI_MON_MNLD_DM_GetOpFileResp short answer dropped.");
        return;
    }
    const uint32_t id = Get32(item + 4);
    auto it = env.pending.find(id);
    // An answer whose order already gave up, or a second answer for the same id, is dropped. The
    // first answer wins.
    if (it == env.pending.end() || it->second.bAnswered) {
        char line[96];
        snprintf(line, sizeof line, "TBX_F_MPI_MON_MNLD_DM_GetOpFileResp answer of order %8.8x dropped.", id);
        Log(line);
        return;
    }
    it->second.bAnswered = true;
    it->second.answer.assign(item, item + len);
}

} // namespace

namespace tbxmnld {

// Sends one order (head and image) and waits for its answer. 1 with the whole answer
// item (80 bytes or more, the order's id), or 0 after logging the failed step.
int Exchange(const char* fn, int opType, int kind, const char* name, const unsigned char* image, int imageLen,
             std::vector<unsigned char>* out_answer) {
    if (TBX_F_MPI_MON_SFI_CheckFileName(name) != 1) {
        Log(std::string(fn) + " sFileName error.");
        return 0;
    }
    // The limit lets the head plus the image fit an int order length.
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
    // The name was checked to be shorter than the field, so it is copied whole and terminated.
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
            // The id is taken under the lock so it cannot clash with a queued order. No pending
            // entry is needed, because the host answers within this call.
            head.dwOrderId = NewOrderIdLocked(env, kind);
        }
        TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, order.data(), orderLen);
        unsigned char* resp = nullptr;
        int cap = 0;
        int len = 0;
        // The host allocates the answer and this call frees it with free, so the host must
        // allocate it with malloc or realloc.
        const int answered = host(g_pTestHostUser.load(), order.data(), orderLen, &resp, &cap, &len);
        // The answer is accepted only when the host returned 1 with at least a full head inside
        // its capacity, and the answer carries this order's id.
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
    // No queues, either never set up or being taken down by UninitOpFileEnv.
    if (env.hOrderQueue == nullptr) {
        lk.unlock();
        Log(std::string(fn) + " TBX_F_TOOLS_QUEUE_SetData fail.");
        return 0;
    }
    head.dwOrderId = NewOrderIdLocked(env, kind);
    const uint32_t id = head.dwOrderId;
    // The empty entry is made before the order is sent, so an answer read back by another waiting
    // call is kept for this one.
    env.pending[id];
    // While iUsers is above zero, UninitOpFileEnv waits instead of freeing the handles copied
    // below.
    env.iUsers++;
    void* hOrder = env.hOrderQueue;
    void* hResp = env.hRespQueue;
    lk.unlock();

    // Must be called with the lock held. It removes this order's entry, releases the hold on the
    // handles, unlocks, and wakes UninitOpFileEnv and any other waiting orders.
    auto leave = [&env, id](std::unique_lock<std::mutex>& held) {
        env.pending.erase(id);
        env.iUsers--;
        held.unlock();
        env.cv.notify_all();
    };

    // The head is written only now because the id was not known when the order was filled.
    TBX_F_MPI_MON_FILE_OP_ORDER_Write(&head, order.data(), orderLen);
    if (TBX_F_TOOLS_QUEUE_SetData(hOrder, order.data(), orderLen, g_iPutWaitMs.load()) != 1) {
        lk.lock();
        leave(lk);
        Log(std::string(fn) + " TBX_F_TOOLS_QUEUE_SetData fail.");
        return 0;
    }

    // One deadline covers the whole wait for the answer, however many times this loop takes the
    // reader's turn.
    const int64_t deadline = TBX_F_THREAD_MonotonicMs() + g_iRespWaitMs.load();
    unsigned char* item = nullptr;
    int itemCap = 0;
    lk.lock();
    for (;;) {
        // The entry is still there, because only leave erases it.
        Pending& mine = env.pending[id];
        if (mine.bAnswered) {
            // The answer bytes move out without a copy, and the entry is erased by leave right
            // after.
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
        // Only one waiting order reads the answer queue at a time. Whatever it reads goes to the
        // order that owns it, and notify_all lets each waiter check its own entry and, if needed,
        // become the next reader.
        if (!env.bReader) {
            // Read the answer queue for every waiting order until ours is in or time is up.
            env.bReader = true;
            lk.unlock();
            int itemLen = 0;
            // item is reused across reads and grown by GetDataEx, so it is freed on each way out
            // of the loop. The wait is the time left, which is positive since now < deadline.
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
        // Sleeps until a notify or the deadline, then loops to check its own answer, the deadline
        // and whether the reader's turn is free.
        env.cv.wait_for(lk, std::chrono::milliseconds(deadline - now));
    }
}

// Checks an answer item: the answer kind of the order, a result of 0 and a length that
// agrees with its data-length field. The data after the head, or false after logging.
bool CheckAnswer(const char* fn, int opType, const std::vector<unsigned char>& answer) {
    // Exchange only returns answers of at least a head's length, so the parse always fills head.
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
    // Computed in 64 bits so that 80 plus a data length near 4 GiB cannot wrap. An answer of 180
    // bytes, for example, passes only with a data length of 100.
    if (static_cast<uint64_t>(answer.size()) !=
        static_cast<uint64_t>(TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE) + head.dwDataLen) {
        Log(std::string(fn) + " dwDataLen fail.");
        return false;
    }
    return true;
}

} // namespace tbxmnld

// ---- File orders ---------------------------------------------------------------------

int TBX_F_MPI_MON_FILE_OP_ORDER_Write(const _TBX_S_MPI_MON_FILE_OP_ORDER* in_pHead, unsigned char* out_pBuf,
                                      int in_iBufLen) {
    // Lays out the 80-byte head: op type at 0, order id at 4, a 64-byte name at 8, result at 72,
    // data length at 76. Nothing past the head is touched.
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
    // Reads the same offsets Write uses, so any layout change must be made in both.
    out_pHead->iOpType = Get32s(in_pBuf + 0);
    out_pHead->dwOrderId = Get32(in_pBuf + 4);
    GetText(in_pBuf + 8, out_pHead->sFileName, TBX_D_MPI_MON_FILE_NAME_SIZE);
    out_pHead->dwResult = Get32(in_pBuf + 72);
    out_pHead->dwDataLen = Get32(in_pBuf + 76);
    return 1;
}

// Calling it again is harmless and creates only the missing queue. If the answer queue cannot be
// made, the order queue is freed too, so either both queues exist or neither does.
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

// The handles are cleared first so new calls fail at once. The queues are freed only after every
// call that took them has left, which can take as long as their own timeouts.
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

// Host side: takes the next order, waiting up to in_iWaitMs. Without queues it sleeps 100 ms
// before returning 0, so a polling loop does not spin.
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
    // On success GetDataEx hands over an allocated buffer, which is released with
    // TBX_F_MPI_MON_SFI_ReleaseOpFileOrderBuf (free).
    int got = TBX_F_TOOLS_QUEUE_GetDataEx(hOrder, &buf, &len, &cap, in_iWaitMs);
    lk.lock();
    env.iUsers--;
    lk.unlock();
    env.cv.notify_all();
    // An item whose length differs from head plus its own data-length word is discarded. This is
    // the guarantee TBX_F_MPI_MON_SFI_DoOpFileOrder relies on.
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

// Relies on in_pRespBuf holding the head plus as many bytes as its data-length word states. The
// put waits at most 100 ms.
int TBX_F_MPI_MON_MNLD_DM_ReturnOpFileResp(const unsigned char* in_pRespBuf) {
    if (in_pRespBuf == nullptr) {
        return 0;
    }
    const uint32_t dataLen = Get32(in_pRespBuf + 76);
    // Keeps the head plus data within an int.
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

// Checks the length word against the length really given. For example, 80 bytes with a word of 20
// are not passed on; the order instead gets a failure head with data length 0, so it does not wait
// out its full timeout. That case returns 0 even when the failure head was queued.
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
    // A local copy, because the caller's buffer is const and must not be changed.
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

// ---- Test seams ----------------------------------------------------------------------------

void TBX_F_MPI_MON_MNLD_DM_SetFileHostForTest(TBX_PFN_MPI_MON_MNLD_FILE_HOST in_pfnHost, void* in_pUser) {
    g_pTestHostUser.store(in_pUser);
    g_pfnTestHost.store(in_pfnHost);
}

void TBX_F_MPI_MON_MNLD_DM_SetWaitTimeForTest(int in_iPutWaitMs, int in_iRespWaitMs) {
    // A zero or negative value restores the default wait.
    g_iPutWaitMs.store(in_iPutWaitMs > 0 ? in_iPutWaitMs : TBX_D_MPI_MON_FILE_OP_PUT_WAIT_MS);
    g_iRespWaitMs.store(in_iRespWaitMs > 0 ? in_iRespWaitMs : TBX_D_MPI_MON_FILE_OP_RESP_WAIT_MS);
}
