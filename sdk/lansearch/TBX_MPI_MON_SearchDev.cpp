/*
 * Discovers devices on the local network over UDP and keeps a table of what they report. It also
 * relays the log lines they broadcast into queues, sends them trace and debug switches, and runs
 * one-off request/reply transactions. StartDevSearchServer builds a work record holding the
 * socket, the mutex, the fixed row tables and the trace state, then starts a thread. The thread
 * loops DoEvent, which takes at most one datagram and dispatches it through DoRecvData, and then
 * DoTimer, which does the periodic searches, ageing and trace resends. Public calls from other
 * threads take the same mutex to read or change that record. StopDevSearchServer clears the run
 * flag, waits for the thread and frees everything.
 */
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"

#include "TBX_LOG_Server.h"
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Random.h"
#include "TBX_SYS_Socket.h"
#include "TBX_SYS_Thread.h"
#include "TBX_TOOLS_Queue.h"
#include "t_sprintf.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <poll.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Wire sizes and offsets shared by several messages.
constexpr int kSearchRequLen = 28;
constexpr int kTraceSwitchLen = 32;
constexpr int kSdkSearchRequLen = 28;
constexpr int kSdkTraceSwitchLen = 28;
constexpr int kSdkDebugLen = 48;
// Bytes per adapter record in a search reply. Within a record the name is at 0 (32 bytes), the MAC
// at 32 (6 bytes), the gateway at 44, the address at 52 and the netmask at 56.
constexpr int kAdapterWireSize = 92;
// Rows not heard from for this long are freed.
constexpr int64_t kRowLifeMs = 10000;
// Period of the ageing pass and of every trace and debug resend in DoTimer.
constexpr int64_t kOncePerSecondMs = 1000;
// Poll timeout in DoEvent. The thread checks iRunFlag and runs a timer step at least this often,
// even when no datagram arrives.
constexpr int kRecvWaitMs = 100;
// StopDevSearchServer waits this long for the thread to end. The thread sees the cleared flag only
// after its current poll wait and timer step.
constexpr int kStopWaitMs = 1000;
// ExecuteTransRequest waits this long for the request to be sent.
constexpr int kTransSendWaitMs = 2000;
// Longest single receive wait in ExecuteTransRequest, so the overall timeout is rechecked at least
// this often.
constexpr int kTransRecvWaitMs = 200;

// Copies a wire text of in_iSrcSize bytes into a field of in_iDstSize bytes: up to the
// first zero byte, at most in_iDstSize - 1 characters; the rest of the field is zeroed.
void CopyText(char* out_sDst, int in_iDstSize, const unsigned char* in_pSrc, int in_iSrcSize) {
    // Example: with in_iDstSize 4 and a source "abcdef", "abc" is copied, n ends at 3, and one
    // zero byte fills the rest. With a source "ab" followed by a zero byte, "ab" is copied and the
    // last two bytes are zeroed. The field is always terminated.
    int n = 0;
    while (n < in_iDstSize - 1 && n < in_iSrcSize && in_pSrc[n] != 0) {
        out_sDst[n] = static_cast<char>(in_pSrc[n]);
        ++n;
    }
    std::memset(out_sDst + n, 0, static_cast<size_t>(in_iDstSize - n));
}

// CopyText of the in_iSrcSize bytes at the cursor; a short read leaves the field empty.
void ReadText(tbxbo::Reader& r, char* out_sDst, int in_iDstSize, int in_iSrcSize) {
    // A null span means fewer than in_iSrcSize bytes remain, and the whole field is zeroed
    // instead.
    const unsigned char* src = r.Span(static_cast<uint64_t>(in_iSrcSize));
    if (src == nullptr) {
        std::memset(out_sDst, 0, static_cast<size_t>(in_iDstSize));
        return;
    }
    CopyText(out_sDst, in_iDstSize, src, in_iSrcSize);
}

// Positioned reads for the reply layouts below.
uint8_t U8At(tbxbo::Reader& r, int in_iAt) {
    // Each helper seeks first, so the layout offsets count from the start of the datagram,
    // wherever the cursor stood before.
    r.Seek(static_cast<uint64_t>(in_iAt));
    return r.U8();
}
uint16_t U16At(tbxbo::Reader& r, int in_iAt) {
    r.Seek(static_cast<uint64_t>(in_iAt));
    return r.U16();
}
uint32_t U32At(tbxbo::Reader& r, int in_iAt) {
    r.Seek(static_cast<uint64_t>(in_iAt));
    return r.U32();
}
void TextAt(tbxbo::Reader& r, int in_iAt, char* out_sDst, int in_iDstSize, int in_iSrcSize) {
    r.Seek(static_cast<uint64_t>(in_iAt));
    ReadText(r, out_sDst, in_iDstSize, in_iSrcSize);
}

// time() in the high half, 16 random bits in the low half.
uint32_t NewTimeStampedId() {
    // The shift keeps only the low 16 bits of time(). For example, time() 0x00012345 gives a high
    // half of 0x2345.
    return (static_cast<uint32_t>(time(nullptr)) << 16) | (TBX_F_SYS_Random32() & 0xFFFFu);
}

// Packs the 6 flag bytes big-endian into the low 48 bits, so 01 02 03 04 05 06 gives
// 0x010203040506. Different flags give different keys.
uint64_t FlagKey(const unsigned char* in_pFlag) {
    uint64_t k = 0;
    for (int i = 0; i < 6; ++i) {
        k = (k << 8) | in_pFlag[i];
    }
    return k;
}

// The default broadcast address and ports for the whole process. InitData reads them when an
// instance starts, and ExecuteTransRequest reads them on each call. They have their own std::mutex
// because they are used without any work record.
struct BroadcastTarget {
    std::mutex mutex;
    char sAddr[TBX_D_MPI_MON_SEARCH_ADDR_SIZE] = TBX_D_MPI_MON_SEARCH_BROADCAST_ADDR;
    uint16_t usNsCommnPort = TBX_D_MPI_MON_SEARCH_NSCOMMN_PORT;
    uint16_t usSdkPort = TBX_D_MPI_MON_SEARCH_SDK_PORT;
};

// A function-local static, built on first use.
BroadcastTarget& Target() {
    static BroadcastTarget target;
    return target;
}

// The whole address array is copied under the lock, so out_sAddr must hold
// TBX_D_MPI_MON_SEARCH_ADDR_SIZE bytes.
void ReadTarget(char* out_sAddr, uint16_t* out_pusNsPort, uint16_t* out_pusSdkPort) {
    BroadcastTarget& t = Target();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::memcpy(out_sAddr, t.sAddr, sizeof t.sAddr);
    *out_pusNsPort = t.usNsCommnPort;
    *out_pusSdkPort = t.usSdkPort;
}

// The head of a datagram of the device protocol whose total length is the datagram's.
bool ReadWholeNsHead(const unsigned char* in_pData, int in_iLen, _TBX_S_NSCOMMN_HEAD* out_pHead) {
    // The head must parse, carry the magic and give a total length equal to the datagram's length.
    // A truncated datagram, or one with extra trailing bytes, is rejected.
    return TBX_F_NSCOMMN_HEAD_Read(in_pData, in_iLen, out_pHead) != 0 &&
           out_pHead->dwMagic == TBX_D_NSCOMMN_MAGIC && out_pHead->usTotalLen == in_iLen;
}

// Where each field of a search reply sits, per reply version; -1: not in this version.
struct ReplyLayout {
    // Byte offsets from the start of the datagram. Every -1 entry is a field that ParseSearchReply
    // reads only under a version test that excludes its layout, so no -1 ever reaches Seek.
    int iExtModel, iName, iDevId, iUser, iIfSetPwd, iCloudAddr, iCloudPort, iSecondAddr, iDevPort, iChNum,
        iSecondDevPort, iExtValue, iExtText, iIdType, iAllowSetIp, iDhcp, iAdapterNum, iKind, iServerFlag,
        iModeA, iModeB, iV3Text, iProtocolVer, iAdapters;
};

// V1 has no extended model, so the name starts at 96, and the adapter records start at 284.
constexpr ReplyLayout kLayoutV1 = {-1, 96,  128, 160, 192, 196, 260, -1, -1, 262, -1, -1,
                                   -1, 264, 268, 272, 280, -1,  -1,  -1, -1, -1,  -1, 284};
// V2 puts a 16-byte extended model at 96 and moves the shared fields after it. Its adapter records
// start at 420.
constexpr ReplyLayout kLayoutV2 = {96,  112, 144, 176, 208, 212, 276, 278, 294, 296, 390, 300,
                                   304, 368, 372, 376, 384, 388, -1,  -1,  -1,  -1,  -1,  420};
// V3 matches V2 up to the address kind at 388. It adds the server flag at 392, the mode bytes, a
// text and the protocol version, and moves the adapter records to 492.
constexpr ReplyLayout kLayoutV3 = {96,  112, 144, 176, 208, 212, 276, 278, 294, 296, 390, 300,
                                   304, 368, 372, 376, 384, 388, 392, 424, 425, 428, 488, 492};
// The V3 server flag is compared, as text, with the module's filter.
constexpr int kServerFlagSize = 32;

// A search reply read into a fresh row.
struct ParsedReply {
    _TBX_S_MPI_MON_SEARCH_DEV_DATA tRow;
    // The 32-bit word at offset 16 of the reply.
    uint32_t dwDevWord;
    // The 6 bytes at offset 20. Rows are matched on them through FlagKey.
    unsigned char byFlag[6];
    uint8_t byKind;                   // the answering adapter's address kind (V2/V3), else 0
    const unsigned char* pServerFlag; // V3: 32 bytes inside the datagram, else null
};

// Reads a search reply of the given version. Refuses a reply shorter than its version's
// fields and the adapters it keeps, and a negative adapter count; keeps at most 5
// adapters.
bool ParseSearchReply(const unsigned char* d, int len, int version, ParsedReply* out) {
    // Any version other than 1 or 2 uses the V3 layout. DoRecvData passes only 1, 2 or 3.
    const ReplyLayout& l = version == 1 ? kLayoutV1 : (version == 2 ? kLayoutV2 : kLayoutV3);
    tbxbo::Reader r(d, static_cast<size_t>(std::max(len, 0)));
    // Zeroing first leaves every field the version lacks at 0 or empty, and pServerFlag null.
    std::memset(out, 0, sizeof *out);
    _TBX_S_MPI_MON_SEARCH_DEV_DATA& row = out->tRow;
    // The reads are not checked one by one. The final r.Ok() decides whether the reply is used.
    out->dwDevWord = U32At(r, 16);
    r.Bytes(out->byFlag, 6);
    row.dwVersion = static_cast<uint32_t>(version);
    row.dwVendorId = U32At(r, 28);
    // The cursor stands at 32 after the vendor id, so the model text is read at 32 and the second
    // model text at 64.
    ReadText(r, row.sDevModel, sizeof row.sDevModel, 32);
    ReadText(r, row.sSRDevModel, sizeof row.sSRDevModel, 32);
    TextAt(r, l.iName, row.sDevName, sizeof row.sDevName, 32);
    TextAt(r, l.iDevId, row.sDevId, sizeof row.sDevId, 32);
    TextAt(r, l.iUser, row.sDevUserName, sizeof row.sDevUserName, 32);
    row.dwIfSetPwd = U32At(r, l.iIfSetPwd);
    TextAt(r, l.iCloudAddr, row.sCloudServerAddr, sizeof row.sCloudServerAddr, 64);
    row.usCloudServerPort = U16At(r, l.iCloudPort);
    row.usChNum = U16At(r, l.iChNum);
    row.iDevIdType = static_cast<int32_t>(U32At(r, l.iIdType));
    row.dwIfAllowSetIpaddr = U32At(r, l.iAllowSetIp);
    row.dwIfEnableDhcp = U32At(r, l.iDhcp);
    // The count is read as a signed value, so a count with its top bit set is negative and is
    // refused below.
    const int32_t count = static_cast<int32_t>(U32At(r, l.iAdapterNum));
    if (version >= 2) {
        TextAt(r, l.iExtModel, row.sExtDevModel, sizeof row.sExtDevModel, 16);
        TextAt(r, l.iSecondAddr, row.sSecondIpaddr, sizeof row.sSecondIpaddr, 16);
        row.usDevPort = U16At(r, l.iDevPort);
        row.usSecondDevPort = U16At(r, l.iSecondDevPort);
        row.iExtValue = static_cast<int32_t>(U32At(r, l.iExtValue));
        TextAt(r, l.iExtText, row.sExtText, sizeof row.sExtText, 64);
        out->byKind = U8At(r, l.iKind);
    }
    if (version == 3) {
        // pServerFlag points into the caller's datagram and is valid only while that buffer is. It
        // is null when fewer than 32 bytes remain.
        r.Seek(static_cast<uint64_t>(l.iServerFlag));
        out->pServerFlag = r.Span(kServerFlagSize);
        row.usProtocolVer = U16At(r, l.iProtocolVer);
        TextAt(r, l.iV3Text, row.sV3Text, sizeof row.sV3Text, 16);
        const uint8_t a = U8At(r, l.iModeA);
        const uint8_t b = U8At(r, l.iModeB);
        // The mode bytes count only from protocol version 0x0102. Out-of-range values are clamped:
        // a = 5 gives 0, b = 9 gives 99, and a = 2 stays 2.
        if (row.usProtocolVer >= 0x0102) {
            row.iIfV3 = 1;
            row.iModeA = a <= 3 ? a : 0;
            row.iModeB = b <= 4 ? b : 99;
        }
    }
    if (count < 0) {
        return false;
    }
    // Only the kept records have to be in the datagram. A reply that announces more adapters than
    // the maximum is cut to the maximum, and the extra records are never read.
    const int kept = std::min<int32_t>(count, TBX_D_MPI_MON_SEARCH_MAX_ADAPTER_NUM);
    row.iAdapterNum = kept;
    r.Seek(static_cast<uint64_t>(l.iAdapters));
    for (int i = 0; i < kept; ++i) {
        // Each record is read through its own reader over 92 bytes, so the offsets 44, 52 and 56
        // count from the record's start. The outer reader's state is checked before that
        // sub-reader is used.
        tbxbo::Reader a(r.Span(kAdapterWireSize), kAdapterWireSize);
        if (!r.Ok()) {
            break;
        }
        _TBX_S_MPI_MON_SEARCH_ADAPTER& t = row.tAdapter[i];
        ReadText(a, t.sAdapterName, sizeof t.sAdapterName, 32);
        char mac[TBX_D_SYS_MAC_TEXT_SIZE];
        // The MAC follows the 32-byte name, at record offset 32, and is turned into text before it
        // is stored.
        TBX_F_SYS_GetStringMacAddr(a.Span(6), mac);
        tbxbo::CopyText(t.sAdapterMac, sizeof t.sAdapterMac, mac);
        char ip[TBX_D_SYS_IPV4_TEXT_SIZE];
        // Each address is read as a 32-bit value and written out as dotted text: the gateway at
        // 44, the address at 52 and the netmask at 56.
        TBX_F_SYS_GetIpaddrStrByHost(U32At(a, 44), ip);
        tbxbo::CopyText(t.sGateway, sizeof t.sGateway, ip);
        TBX_F_SYS_GetIpaddrStrByHost(U32At(a, 52), ip);
        tbxbo::CopyText(t.sIpaddr, sizeof t.sIpaddr, ip);
        TBX_F_SYS_GetIpaddrStrByHost(U32At(a, 56), ip);
        tbxbo::CopyText(t.sNetmask, sizeof t.sNetmask, ip);
    }
    // After a break this returns false, so DoSearchReply drops the half-filled row.
    return r.Ok();
}

// A device row, plus the reply word, the flag it is keyed on and the time it was last heard, which
// DoTimer uses for ageing.
struct DevSlot {
    uint32_t dwDevWord;
    unsigned char byFlag[6];
    int64_t llLastSeenMs;
    _TBX_S_MPI_MON_SEARCH_DEV_DATA tRow;
};

struct SdkSlot {
    _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA tRow;
};

// A fixed table of rows. The row memory comes zeroed from the system and its pages are
// only touched once rows are used; the used marks sit apart so that scans stay short.
template <typename T> class SlotTable {
  public:
    SlotTable() = default;
    ~SlotTable() { std::free(rows_); }
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;
    // If calloc succeeds but the used marks cannot be allocated, n_ stays 0. Take then returns -1,
    // ForEachUsed does nothing, and the destructor frees the rows.
    bool Init(int n) {
        rows_ = static_cast<T*>(std::calloc(static_cast<size_t>(n), sizeof(T)));
        if (rows_ == nullptr) {
            return false;
        }
        try {
            used_.assign(static_cast<size_t>(n), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        n_ = n;
        return true;
    }
    // There is no bounds check. i must come from Take or ForEachUsed.
    T& At(int i) { return rows_[i]; }
    // The lowest free slot, zeroed and marked used; -1 when every slot is used.
    int Take() {
        // Example: with slots 0, 1 and 2 used, hint_ is 3. Free(1) lowers it to 1, and the next
        // Take scans from 1 and returns 1.
        for (int i = hint_; i < n_; ++i) {
            if (used_[static_cast<size_t>(i)] == 0) {
                used_[static_cast<size_t>(i)] = 1;
                hint_ = i + 1;
                std::memset(&rows_[i], 0, sizeof(T));
                return i;
            }
        }
        // With no free slot left, later Takes return -1 at once until a Free lowers hint_ again.
        hint_ = n_;
        return -1;
    }
    // This clears only the slot. The caller must also drop any index entry pointing at it, as
    // FreeDevSlot does.
    void Free(int i) {
        used_[static_cast<size_t>(i)] = 0;
        std::memset(&rows_[i], 0, sizeof(T));
        hint_ = std::min(hint_, i);
    }
    // f(index, row) for every used slot, in slot order.
    template <typename F> void ForEachUsed(F f) {
        // f may Free the slot it is given, as the ageing pass and FreeAllDevSlots do, because Free
        // touches only that slot's mark and row.
        for (int i = 0; i < n_; ++i) {
            if (used_[static_cast<size_t>(i)] != 0) {
                f(i, rows_[i]);
            }
        }
    }

  private:
    T* rows_ = nullptr;
    std::vector<char> used_;
    int n_ = 0;
    int hint_ = 0; // no free slot below it
};

// A periodic action: due at once the first time, then every period; a clock found
// behind the last time restarts the period.
struct Period {
    // Example with a 1000 ms period: Due(5000) is true the first time, Due(5600) is false and
    // Due(6000) is true. If the clock then reads 3000, Due returns false and restarts from 3000,
    // so Due(4000) is next true. Assigning Period{} makes the next call true at once.
    bool bStarted = false;
    int64_t llLastMs = 0;
    bool Due(int64_t in_llNow, int64_t in_llPeriod) {
        if (!bStarted) {
            bStarted = true;
            llLastMs = in_llNow;
            return true;
        }
        if (in_llNow < llLastMs) {
            llLastMs = in_llNow;
            return false;
        }
        if (in_llNow - llLastMs >= in_llPeriod) {
            llLastMs = in_llNow;
            return true;
        }
        return false;
    }
};

} // namespace

struct _TBX_S_MPI_MON_SEARCH_WORK {
    // Set before the thread starts and cleared by StopDevSearchServer. The thread loop ends when
    // it reads 0.
    std::atomic<int> iRunFlag{0};
    void* hThread = nullptr;
    // Guards the rows, the trace settings and every send on the socket.
    void* hMutex = nullptr;
    // -1 until StartNetServer succeeds, and again after Stop. SendTo refuses to send while it is
    // negative.
    int iSocket = -1;
    // This address and the two ports below are set once in InitData, from the module's own
    // settings or else from the process default.
    char sBroadcastAddr[TBX_D_MPI_MON_SEARCH_ADDR_SIZE] = {};
    uint16_t usNsCommnPort = 0;
    uint16_t usSdkPort = 0;
    // Sized once in InitData and used only by the worker thread in DoEvent.
    std::vector<unsigned char> recvBuf;

    SlotTable<DevSlot> devRows;
    // Kept in step with the used device slots. A slot is taken together with its entry, freed if
    // the entry cannot be added, and FreeDevSlot erases the entry before freeing the slot.
    std::unordered_map<uint64_t, int> devIndex; // device flag -> slot
    SlotTable<SdkSlot> sdkRows;
    // Keyed by the SDK device id. SDK rows are replaced on each reply, and no code here frees them
    // before Stop.
    std::unordered_map<uint32_t, int> sdkIndex; // SDK device id -> slot
    // GetDevTable and GetSdkDevTable hand out pointers into these vectors. Each call clears and
    // refills its vector, and Stop deletes them.
    std::vector<_TBX_S_MPI_MON_SEARCH_DEV_DATA> devExport;
    std::vector<_TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA> sdkExport;

    // Timer step.
    bool bFirstSearch = true;
    // searchPeriod paces the repeated searches, and agePeriod paces the ageing pass.
    Period searchPeriod;
    Period agePeriod;
    // Trace of a LAN protocol device.
    bool bTrace = false;
    unsigned char byTraceMac[6] = {};
    // Set by any log line carrying our client id. Once tracing is off, it makes the next timer
    // step send one "off" switch.
    bool bLogSeen = false;
    Period tracePeriod;
    // Trace and debug parameters of an SDK device.
    bool bSdkTrace = false;
    uint32_t dwSdkTraceId = 0;
    // The SDK counterpart of bLogSeen. It is set even by a log datagram that carries no line.
    bool bSdkLogSeen = false;
    Period sdkTracePeriod;
    // While SDK trace is on and any of the first four words is nonzero, DoTimer broadcasts these
    // parameters once a second. They are cleared when the off switch is sent.
    uint32_t dwDebugParam[6] = {};
    uint32_t dwDebugSessionId = 0;
    Period debugPeriod;
};

namespace {

// Holds the work record's thread mutex for the enclosing scope.
class Lock {
  public:
    explicit Lock(_TBX_S_MPI_MON_SEARCH_WORK* w) : m_(w->hMutex) { TBX_F_THREAD_Mutex_Lock(m_); }
    ~Lock() { TBX_F_THREAD_Mutex_Unlock(m_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    void* m_;
};

// Milliseconds from the module's clock, used for last-seen times and every Period.
int64_t Now(const _TBX_S_MPI_MON_SEARCH_DEV_MODULE* m) {
    return TBX_F_SYS_CLOCK_NowMs(&m->tClock);
}

// Relaxed loads of words that SetRefreshMode stores from other threads, using the same GCC
// builtins on the plain fields.
uint32_t LoadU32(const uint32_t* p) {
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}

int32_t LoadI32(const int32_t* p) {
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}

// Sends one datagram on the instance's socket; the caller holds the mutex.
bool SendTo(_TBX_S_MPI_MON_SEARCH_WORK* w, const unsigned char* data, int len, const char* ip,
            uint16_t port) {
    // No socket, so nothing is sent.
    if (w->iSocket < 0) {
        return false;
    }
    int state = 0;
    char err[128];
    return TBX_F_SYS_SOCKET_SendTo(w->iSocket, data, len, ip, port, &state, err, sizeof err) == 1;
}

// Builds the head that the device protocol expects: magic, total length, type, reply flag,
// connection id and result, laid out by TBX_F_NSCOMMN_HEAD_Write.
void WriteNsHead(unsigned char* out, int len, uint8_t type, uint8_t replyFlag, uint32_t id, uint32_t result) {
    _TBX_S_NSCOMMN_HEAD h{TBX_D_NSCOMMN_MAGIC, static_cast<uint16_t>(len), type, replyFlag, id, result};
    TBX_F_NSCOMMN_HEAD_Write(&h, out, len);
}

// The SDK head, with the session id at 8 and the reserved fields zeroed.
void WriteDpsHead(unsigned char* out, int len, uint8_t type, uint32_t sessionId) {
    _TBX_S_DPS_NPD_HEAD h{TBX_D_DPS_NPD_MAGIC, static_cast<uint16_t>(len), type, 0, sessionId, 0};
    TBX_F_DPS_NPD_HEAD_Write(&h, out, len);
}

void FreeDevSlot(_TBX_S_MPI_MON_SEARCH_WORK* w, int i) {
    // The key is taken from the slot's flag, so it must be erased before Free zeroes the slot.
    w->devIndex.erase(FlagKey(w->devRows.At(i).byFlag));
    w->devRows.Free(i);
}

void FreeAllDevSlots(_TBX_S_MPI_MON_SEARCH_WORK* w) {
    w->devRows.ForEachUsed([w](int i, DevSlot&) { w->devRows.Free(i); });
    w->devIndex.clear();
}

// The 28-byte search request, twice in a row; the caller holds the mutex. A failed send
// empties the table.
int TBX_F_MPI_MON_SEARCH_SendUdpMsg_NM_DEV_SEARCH_REQU(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m,
                                                       _TBX_S_MPI_MON_SEARCH_WORK* w) {
    // The body holds the search session id at 16 and our own port at 24. If either copy fails to
    // send, the second copy is not sent, the device table is emptied and 0 is returned.
    unsigned char buf[kSearchRequLen] = {};
    WriteNsHead(buf, kSearchRequLen, TBX_D_NSCOMMN_NM_DEV_SEARCH_REQU, 0, 0, 0);
    tbxbo::Put32(buf + 16, m->dwSearchSessionId);
    tbxbo::Put32(buf + 20, 0);
    tbxbo::Put16(buf + 24, m->usOwnPort);
    tbxbo::Put16(buf + 26, 3);
    for (int i = 0; i < 2; ++i) {
        if (!SendTo(w, buf, kSearchRequLen, w->sBroadcastAddr, w->usNsCommnPort)) {
            FreeAllDevSlots(w);
            return 0;
        }
    }
    return 1;
}

bool SendTraceSwitch(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m, _TBX_S_MPI_MON_SEARCH_WORK* w, bool on) {
    // The traced MAC goes at 16, the on/off word at 22, our port at 24 and the client id at 28.
    // DoLogInfo accepts only log datagrams that carry this client id.
    unsigned char buf[kTraceSwitchLen] = {};
    WriteNsHead(buf, kTraceSwitchLen, TBX_D_NSCOMMN_NM_SET_BROAD_TRACE_PARAM, 0, 0, 0);
    std::memcpy(buf + 16, w->byTraceMac, 6);
    tbxbo::Put16(buf + 22, on ? 1 : 0);
    tbxbo::Put16(buf + 24, m->usOwnPort);
    tbxbo::Put16(buf + 26, 0);
    tbxbo::Put32(buf + 28, m->dwClientId);
    return SendTo(w, buf, kTraceSwitchLen, w->sBroadcastAddr, w->usNsCommnPort);
}

bool SendSdkTraceSwitch(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m, _TBX_S_MPI_MON_SEARCH_WORK* w, bool on) {
    // Like SendTraceSwitch, but it names the SDK device by its id and goes to the SDK port.
    unsigned char buf[kSdkTraceSwitchLen] = {};
    WriteDpsHead(buf, kSdkTraceSwitchLen, TBX_D_DPS_NPD_NM_SET_BROAD_TRACE_PARAM, 0);
    tbxbo::Put32(buf + 16, w->dwSdkTraceId);
    tbxbo::Put16(buf + 20, on ? 1 : 0);
    tbxbo::Put16(buf + 22, m->usOwnPort);
    tbxbo::Put32(buf + 24, m->dwClientId);
    return SendTo(w, buf, kSdkTraceSwitchLen, w->sBroadcastAddr, w->usSdkPort);
}

bool SendSdkDebugParam(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m, _TBX_S_MPI_MON_SEARCH_WORK* w) {
    // The debug session id goes in the head. The traced SDK id, the client id and the six
    // parameter words make up the body.
    unsigned char buf[kSdkDebugLen] = {};
    WriteDpsHead(buf, kSdkDebugLen, TBX_D_DPS_NPD_NM_SET_DEBUG_PARAM, w->dwDebugSessionId);
    tbxbo::Put32(buf + 16, w->dwSdkTraceId);
    tbxbo::Put32(buf + 20, m->dwClientId);
    for (int i = 0; i < 6; ++i) {
        tbxbo::Put32(buf + 24 + 4 * i, w->dwDebugParam[i]);
    }
    return SendTo(w, buf, kSdkDebugLen, w->sBroadcastAddr, w->usSdkPort);
}

// "%-6d  %s" of the number at the cursor and the text that runs from after it to the
// datagram's last byte (which the device sends as the terminator, and which is never taken
// as text). The caller has made sure the number and the terminator are there.
void QueueLogLine(void* hQueue, tbxbo::Reader& r) {
    const int number = r.I32();
    // room leaves out the final byte. Example: if 10 bytes remain after the number, the text is at
    // most 9 bytes long and stops at its first zero byte.
    const size_t room = r.Left() - 1;
    const unsigned char* rest = r.Span(r.Left());
    size_t textLen = 0;
    while (textLen < room && rest[textLen] != 0) {
        ++textLen;
    }
    // Copying into a std::string gives %s a terminated text even when no zero byte comes before
    // the last byte.
    std::string text(reinterpret_cast<const char*>(rest), textLen);
    // "%-6d" prints at most 11 characters for an int. Adding two spaces, the text and a terminator
    // gives at most textLen + 14 bytes, within the textLen + 16 allotted.
    std::vector<char> line(textLen + 16);
    t_snprintf(line.data(), line.size(), "%-6d  %s", number, text.c_str());
    // The length passed includes the terminator.
    TBX_F_TOOLS_QUEUE_SetData(hQueue, line.data(), static_cast<int>(std::strlen(line.data())) + 1, 0);
}

int DoSearchReply(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m, _TBX_S_MPI_MON_SEARCH_WORK* w, const unsigned char* d,
                  int len, int version, const char* fromIp) {
    ParsedReply p;
    // Parsing happens before the lock is taken. Only the table update runs under the mutex.
    if (!ParseSearchReply(d, len, version, &p)) {
        return 0;
    }
    Lock lock(w);
    // The filter applies only to V3 replies. V1 and V2 replies pass whatever the filter says.
    if (version == 3 && m->sFilter[0] != 0) {
        char serverFlag[kServerFlagSize + 1];
        CopyText(serverFlag, sizeof serverFlag, p.pServerFlag, kServerFlagSize);
        if (std::strncmp(serverFlag, m->sFilter, sizeof m->sFilter) != 0) {
            return 0;
        }
    }
    // Rows are matched on the 6-byte flag. An unknown flag takes the lowest free slot. When the
    // table is full the failure is logged and the reply is dropped.
    const uint64_t key = FlagKey(p.byFlag);
    int slot = -1;
    auto found = w->devIndex.find(key);
    if (found != w->devIndex.end()) {
        slot = found->second;
    } else {
        slot = w->devRows.Take();
        if (slot < 0) {
            TBX_F_LOG_SR_WriteLog(version == 1   ? "TBX_F_MPI_MON_SEARCH_DoUdpMsg_NM_DEV_SEARCH_RSP "
                                                   "TBX_F_MPI_MON_SEARCH_CreateDevData fail."
                                  : version == 2 ? "TBX_F_MPI_MON_SEARCH_DoUdpMsg_NM_DEV_SEARCH_RSP_V2 "
                                                   "TBX_F_MPI_MON_SEARCH_CreateDevData fail."
                                                 : "TBX_F_MPI_MON_SEARCH_DoUdpMsg_NM_DEV_SEARCH_RSP_V3 "
                                                   "TBX_F_MPI_MON_SEARCH_CreateDevData fail.",
                                  2);
            return 0;
        }
        DevSlot& s = w->devRows.At(slot);
        std::memcpy(s.byFlag, p.byFlag, 6);
        tbxbo::CopyText(s.tRow.sDevId, sizeof s.tRow.sDevId, p.tRow.sDevId);
        try {
            // If the index entry cannot be added, the slot is freed again, so every used slot
            // keeps exactly one entry.
            w->devIndex.emplace(key, slot);
        } catch (const std::bad_alloc&) {
            w->devRows.Free(slot);
            return 0;
        }
    }
    DevSlot& s = w->devRows.At(slot);
    // Refreshing the last-seen time keeps the row from being aged out for another kRowLifeMs.
    s.llLastSeenMs = Now(m);
    s.dwDevWord = p.dwDevWord;
    // An adapter keeps the kind it had as long as it keeps its address.
    const int adapters = std::min(p.tRow.iAdapterNum, TBX_D_MPI_MON_SEARCH_MAX_ADAPTER_NUM);
    for (int i = 0; i < adapters; ++i) {
        const _TBX_S_MPI_MON_SEARCH_ADAPTER& old = s.tRow.tAdapter[i];
        if (i < s.tRow.iAdapterNum && std::strcmp(old.sIpaddr, p.tRow.tAdapter[i].sIpaddr) == 0) {
            p.tRow.tAdapter[i].iKind = old.iKind;
        }
    }
    // The whole row is replaced, so edits made by ModifyFirstRow last only until the next reply
    // from that device.
    s.tRow = p.tRow;
    if (version >= 2) {
        // The adapter whose address equals the sender's is raised to the reply's kind. A kind is
        // never lowered here.
        for (int i = 0; i < s.tRow.iAdapterNum; ++i) {
            _TBX_S_MPI_MON_SEARCH_ADAPTER& a = s.tRow.tAdapter[i];
            if (std::strcmp(a.sIpaddr, fromIp) == 0 && static_cast<int32_t>(p.byKind) > a.iKind) {
                a.iKind = p.byKind;
            }
        }
    }
    // This echo goes to the sender with TBX_D_MPI_MON_SEARCH_ECHO_ID. When the echo comes back,
    // DoEcho marks the adapters at that address as reachable.
    if (version == 1 || p.byKind == 0) {
        unsigned char echo[TBX_D_NSCOMMN_HEAD_SIZE];
        WriteNsHead(echo, TBX_D_NSCOMMN_HEAD_SIZE, TBX_D_NSCOMMN_ECHO, 0, TBX_D_MPI_MON_SEARCH_ECHO_ID, 0);
        SendTo(w, echo, TBX_D_NSCOMMN_HEAD_SIZE, fromIp, w->usNsCommnPort);
    }
    return 1;
}

int DoEcho(_TBX_S_MPI_MON_SEARCH_WORK* w, const _TBX_S_NSCOMMN_HEAD& h, const unsigned char* d, int len,
           const char* fromIp, unsigned short fromPort) {
    // Reply flag 0 marks an echo request. It goes back to the sender's port unchanged except for
    // the reply flag.
    if (h.byReplyFlag == 0) {
        std::vector<unsigned char> reply(d, d + len);
        // Byte 7 is the reply flag in the head. len covers at least the head, since
        // ReadWholeNsHead passed.
        reply[7] = 1;
        Lock lock(w);
        if (!SendTo(w, reply.data(), len, fromIp, fromPort)) {
            TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_SEARCH_DoUdpMsg_ECHO TBX_F_MPI_MON_SEARCH_SendLiveMsg fail.",
                                  2);
            return 0;
        }
        return 1;
    }
    // Only replies to our own echo, with reply flag 1 and our echo id, are used.
    if (h.byReplyFlag != 1 || h.dwConnId != TBX_D_MPI_MON_SEARCH_ECHO_ID) {
        return 0;
    }
    Lock lock(w);
    // Every adapter, in every row, whose address matches the sender is marked reachable.
    w->devRows.ForEachUsed([fromIp](int, DevSlot& s) {
        for (int i = 0; i < s.tRow.iAdapterNum; ++i) {
            if (std::strcmp(s.tRow.tAdapter[i].sIpaddr, fromIp) == 0) {
                s.tRow.tAdapter[i].iKind = TBX_D_MPI_MON_SEARCH_ADAPTER_KIND_REACHABLE;
            }
        }
    });
    return 1;
}

// The client id at 24, then the line's number and its text with a terminator.
int DoLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m, _TBX_S_MPI_MON_SEARCH_WORK* w, tbxbo::Reader& r) {
    r.Seek(24);
    const uint32_t clientId = r.U32();
    // Has(5) makes sure the 4-byte line number and at least the terminator byte are there, which
    // QueueLogLine relies on.
    if (!r.Has(5) || clientId != m->dwClientId) {
        return 0;
    }
    Lock lock(w);
    w->bLogSeen = true;
    if (w->bTrace) {
        QueueLogLine(m->hLogQueue, r);
    }
    return 1;
}

// The client id at 20, then (when there) the line's number and its text with a terminator.
int DoSdkLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m, _TBX_S_MPI_MON_SEARCH_WORK* w, tbxbo::Reader& r) {
    r.Seek(20);
    const uint32_t clientId = r.U32();
    // A datagram too short for the client id, or carrying another id, is refused.
    if (!r.Ok() || clientId != m->dwClientId) {
        return 0;
    }
    Lock lock(w);
    w->bSdkLogSeen = true;
    // A matching datagram counts as seen even with no line. A line is queued only while SDK trace
    // is on.
    if (r.Has(5) && w->bSdkTrace) {
        QueueLogLine(m->hSdkLogQueue, r);
    }
    return 1;
}

// The body after the head: 4 bytes, the device's id, three texts, two data blocks and two
// values.
int DoSdkReply(_TBX_S_MPI_MON_SEARCH_WORK* w, tbxbo::Reader& r, const char* fromIp) {
    _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA row;
    std::memset(&row, 0, sizeof row);
    // Reading starts 4 bytes after the head: the id, then texts of 12, 32 and 32 bytes, two
    // 16-byte blocks and two 32-bit values.
    r.Seek(TBX_D_DPS_NPD_HEAD_SIZE + 4);
    const uint32_t id = r.U32();
    row.dwSdkDevId = id;
    // The stored address is the sender's address as given to DoRecvData.
    tbxbo::CopyText(row.sIpaddr, sizeof row.sIpaddr, fromIp);
    ReadText(r, row.sText1, sizeof row.sText1, 12);
    ReadText(r, row.sText2, sizeof row.sText2, 32);
    ReadText(r, row.sText3, sizeof row.sText3, 32);
    r.Bytes(row.byData1, 16);
    r.Bytes(row.byData2, 16);
    row.dwValue1 = r.U32();
    row.dwValue2 = r.U32();
    // A short datagram is refused before the lock is taken, so the table is never touched by a
    // partly read reply.
    if (!r.Ok()) {
        return 0;
    }
    Lock lock(w);
    int slot = -1;
    auto found = w->sdkIndex.find(id);
    if (found != w->sdkIndex.end()) {
        slot = found->second;
    } else {
        slot = w->sdkRows.Take();
        if (slot < 0) {
            return 0;
        }
        try {
            w->sdkIndex.emplace(id, slot);
        } catch (const std::bad_alloc&) {
            w->sdkRows.Free(slot);
            return 0;
        }
    }
    // The whole row is replaced on each reply from that id.
    w->sdkRows.At(slot).tRow = row;
    return 1;
}

void TBX_F_MPI_MON_SEARCH_DoTimer(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m, _TBX_S_MPI_MON_SEARCH_WORK* w) {
    // The time is sampled before the lock is taken, so a wait on the mutex can make the row ages
    // below look slightly younger.
    const int64_t now = Now(m);
    Lock lock(w);
    if (LoadU32(&m->dwAutoRefresh) != 0) {
        if (w->bFirstSearch) {
            w->bFirstSearch = false;
            TBX_F_MPI_MON_SEARCH_SendUdpMsg_NM_DEV_SEARCH_REQU(m, w);
        } else if (w->searchPeriod.Due(now, static_cast<int64_t>(LoadI32(&m->iRefreshInterval)) * 1000)) {
            TBX_F_MPI_MON_SEARCH_SendUdpMsg_NM_DEV_SEARCH_REQU(m, w);
        }
        // Ageing runs only with auto refresh on. Each second, rows not heard from for kRowLifeMs
        // are freed.
        if (w->agePeriod.Due(now, kOncePerSecondMs)) {
            w->devRows.ForEachUsed([w, now](int i, DevSlot& s) {
                if (now - s.llLastSeenMs >= kRowLifeMs) {
                    FreeDevSlot(w, i);
                }
            });
        }
    }
    // While tracing, the on switch is resent each second. After tracing stops, one off switch is
    // sent for each period in which a log line was seen.
    if (w->bTrace) {
        if (w->tracePeriod.Due(now, kOncePerSecondMs)) {
            SendTraceSwitch(m, w, true);
        }
    } else if (w->bLogSeen) {
        SendTraceSwitch(m, w, false);
        w->bLogSeen = false;
    }
    if (w->bSdkTrace) {
        if (w->sdkTracePeriod.Due(now, kOncePerSecondMs)) {
            SendSdkTraceSwitch(m, w, true);
        }
        const uint32_t* p = w->dwDebugParam;
        // SetSdkDevParam sets word 0 to 1, so its parameters qualify here. They are sent only
        // while SDK trace is on.
        if ((p[0] | p[1] | p[2] | p[3]) != 0 && w->debugPeriod.Due(now, kOncePerSecondMs)) {
            SendSdkDebugParam(m, w);
        }
    } else if (w->bSdkLogSeen) {
        SendSdkTraceSwitch(m, w, false);
        std::memset(w->dwDebugParam, 0, sizeof w->dwDebugParam);
        w->bSdkLogSeen = false;
    }
}

// Receives at most one datagram, waiting up to 100 ms.
void TBX_F_MPI_MON_SEARCH_DoEvent(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m, _TBX_S_MPI_MON_SEARCH_WORK* w) {
    pollfd pfd{w->iSocket, POLLIN, 0};
    // A timeout or poll error returns at once, and the loop goes on to DoTimer.
    if (poll(&pfd, 1, kRecvWaitMs) <= 0) {
        return;
    }
    // len goes in as the buffer size and comes back as the datagram's length.
    int len = static_cast<int>(w->recvBuf.size());
    char ip[TBX_D_SYS_IPADDR_SIZE] = {};
    unsigned short port = 0;
    char err[128];
    if (TBX_F_SYS_SOCKET_RecvFrom(w->iSocket, w->recvBuf.data(), &len, ip, &port, err, sizeof err) != 1 ||
        len <= 0) {
        TBX_F_LOG_SR_ShowInfo("TBX_F_MPI_MON_SEARCH_DoEvent iRecvDataLen <= 0.");
        return;
    }
    // Datagrams are handled on the worker thread through the same public entry point that other
    // callers can use.
    TBX_F_MPI_MON_SEARCH_DoRecvData(m, w->recvBuf.data(), len, ip, port);
}

void TBX_F_MPI_MON_SEARCH_ThreadWork(void* in_pArg) {
    auto* m = static_cast<_TBX_S_MPI_MON_SEARCH_DEV_MODULE*>(in_pArg);
    _TBX_S_MPI_MON_SEARCH_WORK* w = m->pWork;
    // Each pass handles at most one datagram and then one timer step, so a steady flow of
    // datagrams still lets the timer run.
    while (w->iRunFlag.load() != 0) {
        TBX_F_MPI_MON_SEARCH_DoEvent(m, w);
        TBX_F_MPI_MON_SEARCH_DoTimer(m, w);
    }
}

int TBX_F_MPI_MON_SEARCH_StartNetServer(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m, _TBX_S_MPI_MON_SEARCH_WORK* w) {
    // The socket is non-blocking and broadcast-enabled, and it is bound to usOwnPort.
    int s = TBX_F_SYS_SOCKET_Create(1);
    if (s < 0) {
        return 0;
    }
    unsigned short bound = 0;
    if (TBX_F_SYS_SOCKET_SetBlockMode(s, 0) != 1 || TBX_F_SYS_SOCKET_SetBroadcastParam(s, 1) != 1 ||
        TBX_F_SYS_SOCKET_Bind(s, nullptr, m->usOwnPort) != 1 ||
        TBX_F_SYS_SOCKET_GetSocketLocalAddr(s, nullptr, &bound) != 1) {
        TBX_F_SYS_SOCKET_Close(s);
        return 0;
    }
    w->iSocket = s;
    // The port read back replaces usOwnPort, so the search and trace requests carry the port
    // actually bound.
    m->usOwnPort = bound;
    return 1;
}

} // namespace

// Writes the fields at fixed offsets through tbxbo. Returns the number of bytes written, or 0 when
// the buffer is shorter than the head.
int TBX_F_NSCOMMN_HEAD_Write(const _TBX_S_NSCOMMN_HEAD* in_pHead, unsigned char* out_pBuf, int in_iBufLen) {
    if (in_pHead == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_NSCOMMN_HEAD_SIZE) {
        return 0;
    }
    tbxbo::Put32(out_pBuf, in_pHead->dwMagic);
    tbxbo::Put16(out_pBuf + 4, in_pHead->usTotalLen);
    out_pBuf[6] = in_pHead->byMsgType;
    out_pBuf[7] = in_pHead->byReplyFlag;
    tbxbo::Put32(out_pBuf + 8, in_pHead->dwConnId);
    tbxbo::Put32(out_pBuf + 12, in_pHead->dwResult);
    return TBX_D_NSCOMMN_HEAD_SIZE;
}

// The magic and the total length are not checked here. The result is written only when the whole
// head could be read.
int TBX_F_NSCOMMN_HEAD_Read(const unsigned char* in_pBuf, int in_iLen, _TBX_S_NSCOMMN_HEAD* out_pHead) {
    if (in_pBuf == nullptr || out_pHead == nullptr || in_iLen < 0) {
        return 0;
    }
    tbxbo::Reader r(in_pBuf, static_cast<size_t>(in_iLen));
    _TBX_S_NSCOMMN_HEAD h;
    h.dwMagic = r.U32();
    h.usTotalLen = r.U16();
    h.byMsgType = r.U8();
    h.byReplyFlag = r.U8();
    h.dwConnId = r.U32();
    h.dwResult = r.U32();
    if (!r.Ok()) {
        return 0;
    }
    *out_pHead = h;
    return TBX_D_NSCOMMN_HEAD_SIZE;
}

// Returns 1 when the buffer holds exactly one whole datagram of this protocol, by the
// ReadWholeNsHead rules.
int TBX_F_NSCOMMN_HEAD_Check(const unsigned char* in_pBuf, int in_iLen) {
    _TBX_S_NSCOMMN_HEAD h;
    return ReadWholeNsHead(in_pBuf, in_iLen, &h) ? 1 : 0;
}

// Same layout as the NsCommn head, with a reserved byte at 7 and a reserved word at 12.
int TBX_F_DPS_NPD_HEAD_Write(const _TBX_S_DPS_NPD_HEAD* in_pHead, unsigned char* out_pBuf, int in_iBufLen) {
    if (in_pHead == nullptr || out_pBuf == nullptr || in_iBufLen < TBX_D_DPS_NPD_HEAD_SIZE) {
        return 0;
    }
    tbxbo::Put32(out_pBuf, in_pHead->dwMagic);
    tbxbo::Put16(out_pBuf + 4, in_pHead->usTotalLen);
    out_pBuf[6] = in_pHead->byMsgType;
    out_pBuf[7] = in_pHead->byReserved;
    tbxbo::Put32(out_pBuf + 8, in_pHead->dwSessionId);
    tbxbo::Put32(out_pBuf + 12, in_pHead->dwReserved2);
    return TBX_D_DPS_NPD_HEAD_SIZE;
}

int TBX_F_DPS_NPD_HEAD_Read(const unsigned char* in_pBuf, int in_iLen, _TBX_S_DPS_NPD_HEAD* out_pHead) {
    if (in_pBuf == nullptr || out_pHead == nullptr || in_iLen < 0) {
        return 0;
    }
    tbxbo::Reader r(in_pBuf, static_cast<size_t>(in_iLen));
    _TBX_S_DPS_NPD_HEAD h;
    h.dwMagic = r.U32();
    h.usTotalLen = r.U16();
    h.byMsgType = r.U8();
    h.byReserved = r.U8();
    h.dwSessionId = r.U32();
    h.dwReserved2 = r.U32();
    if (!r.Ok()) {
        return 0;
    }
    *out_pHead = h;
    return TBX_D_DPS_NPD_HEAD_SIZE;
}

// Returns 1 only when the head reads, the magic matches and the total length equals in_iLen.
int TBX_F_DPS_NPD_HEAD_Check(const unsigned char* in_pBuf, int in_iLen) {
    _TBX_S_DPS_NPD_HEAD h;
    return TBX_F_DPS_NPD_HEAD_Read(in_pBuf, in_iLen, &h) != 0 && h.dwMagic == TBX_D_DPS_NPD_MAGIC &&
                   h.usTotalLen == in_iLen
               ? 1
               : 0;
}

int TBX_F_MPI_MON_SEARCH_SetBroadcastTarget(const char* in_sBroadcastAddr, unsigned short in_usNsCommnPort,
                                            unsigned short in_usSdkPort) {
    // A null or empty address, or a port of 0, keeps the current value. The address is checked
    // before the lock is taken. Instances that are already running keep the target they copied in
    // InitData.
    const bool setAddr = in_sBroadcastAddr != nullptr && in_sBroadcastAddr[0] != 0;
    if (setAddr && (std::strlen(in_sBroadcastAddr) >= TBX_D_MPI_MON_SEARCH_ADDR_SIZE ||
                    TBX_F_SYS_SOCKET_CheckIpaddr(in_sBroadcastAddr) != 1)) {
        return 0;
    }
    BroadcastTarget& t = Target();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (setAddr) {
        tbxbo::CopyText(t.sAddr, sizeof t.sAddr, in_sBroadcastAddr);
    }
    if (in_usNsCommnPort != 0) {
        t.usNsCommnPort = in_usNsCommnPort;
    }
    if (in_usSdkPort != 0) {
        t.usSdkPort = in_usSdkPort;
    }
    return 1;
}

int TBX_F_MPI_MON_SEARCH_InitData(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule) {
    // A module that already has a work record is refused.
    if (in_pModule == nullptr || in_pModule->pWork != nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_DEV_MODULE* m = in_pModule;
    auto* w = new (std::nothrow) _TBX_S_MPI_MON_SEARCH_WORK;
    if (w == nullptr) {
        return 0;
    }
    // pWork is set before the later steps. If one of them fails, StopDevSearchServer can find and
    // free whatever was already created.
    m->pWork = w;
    w->hMutex = TBX_F_THREAD_Mutex_Create();
    if (w->hMutex == nullptr) {
        return 0;
    }
    try {
        w->recvBuf.assign(TBX_D_MPI_MON_SEARCH_RECV_BUF_SIZE, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!w->devRows.Init(TBX_D_MPI_MON_SEARCH_MAX_DEV_NUM) ||
        !w->sdkRows.Init(TBX_D_MPI_MON_SEARCH_MAX_SDK_DEV_NUM)) {
        return 0;
    }
    char addr[TBX_D_MPI_MON_SEARCH_ADDR_SIZE];
    uint16_t nsPort = 0;
    uint16_t sdkPort = 0;
    ReadTarget(addr, &nsPort, &sdkPort);
    // An address or port set on the module takes precedence over the process default.
    tbxbo::CopyText(w->sBroadcastAddr, sizeof w->sBroadcastAddr,
                    m->sBroadcastAddr[0] != 0 ? m->sBroadcastAddr : addr);
    w->usNsCommnPort = m->usNsCommnPort != 0 ? m->usNsCommnPort : nsPort;
    w->usSdkPort = m->usSdkPort != 0 ? m->usSdkPort : sdkPort;
    // The search session id is new on every start. The client id is kept across restarts once it
    // is nonzero.
    m->dwSearchSessionId = TBX_F_SYS_Random32();
    if (m->dwClientId == 0) {
        m->dwClientId = NewTimeStampedId();
    }
    if (TBX_F_TOOLS_QUEUE_InitQueue(&m->hLogQueue, TBX_D_MPI_MON_SEARCH_LOG_QUEUE_SIZE) != 1 ||
        TBX_F_TOOLS_QUEUE_InitQueue(&m->hSdkLogQueue, TBX_D_MPI_MON_SEARCH_LOG_QUEUE_SIZE) != 1) {
        return 0;
    }
    return 1;
}

int TBX_F_MPI_MON_SEARCH_StartDevSearchServer(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                              int in_iRefreshInterval, const char* in_sFilter,
                                              uint32_t in_dwAutoRefresh) {
    if (in_pModule == nullptr || in_pModule->pWork != nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_DEV_MODULE* m = in_pModule;
    // 启动设备搜索服务. (GBK, as every log line)
    TBX_F_LOG_SR_ShowInfo("\xC6\xF4\xB6\xAF\xC9\xE8\xB1\xB8\xCB\xD1\xCB\xF7\xB7\xFE\xCE\xF1.");
    // The refresh settings and the filter are stored before InitData, so the thread sees them from
    // its first step.
    m->iRefreshInterval = in_iRefreshInterval;
    m->dwAutoRefresh = in_dwAutoRefresh;
    tbxbo::CopyText(m->sFilter, sizeof m->sFilter, in_sFilter != nullptr ? in_sFilter : "");
    if (TBX_F_MPI_MON_SEARCH_InitData(m) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_SEARCH_StartDevSearchServer TBX_F_MPI_MON_SEARCH_InitData fail.",
                              2);
        // Each failure calls Stop, which releases whatever had been created up to that point.
        TBX_F_MPI_MON_SEARCH_StopDevSearchServer(m);
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_WORK* w = m->pWork;
    if (TBX_F_MPI_MON_SEARCH_StartNetServer(m, w) != 1) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_SEARCH_StartDevSearchServer TBX_F_MPI_MON_SEARCH_StartNetServer fail.", 2);
        TBX_F_MPI_MON_SEARCH_StopDevSearchServer(m);
        return 0;
    }
    // The run flag must be set before the thread starts, or the loop would end at once.
    w->iRunFlag.store(1);
    w->hThread = TBX_F_THREAD_CreateThread(TBX_F_MPI_MON_SEARCH_ThreadWork, m);
    if (w->hThread == nullptr) {
        TBX_F_LOG_SR_WriteLog(
            "TBX_F_MPI_MON_SEARCH_StartDevSearchServer TBX_F_MPI_MON_SEARCH_StartThread fail.", 2);
        TBX_F_MPI_MON_SEARCH_StopDevSearchServer(m);
        return 0;
    }
    return 1;
}

void TBX_F_MPI_MON_SEARCH_StopDevSearchServer(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule) {
    if (in_pModule == nullptr || in_pModule->pWork == nullptr) {
        return;
    }
    _TBX_S_MPI_MON_SEARCH_WORK* w = in_pModule->pWork;
    // The thread is asked to stop before the socket and the mutex it uses are released.
    w->iRunFlag.store(0);
    if (w->hThread != nullptr) {
        // The wait is bounded by kStopWaitMs.
        TBX_F_THREAD_WaitExitThread(w->hThread, kStopWaitMs);
        w->hThread = nullptr;
    }
    if (w->iSocket >= 0) {
        TBX_F_SYS_SOCKET_Close(w->iSocket);
        w->iSocket = -1;
    }
    if (w->hMutex != nullptr) {
        TBX_F_THREAD_Mutex_Destroy(w->hMutex);
    }
    if (in_pModule->hLogQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&in_pModule->hLogQueue);
    }
    if (in_pModule->hSdkLogQueue != nullptr) {
        TBX_F_TOOLS_QUEUE_FreeQueue(&in_pModule->hSdkLogQueue);
    }
    in_pModule->hLogQueue = nullptr;
    in_pModule->hSdkLogQueue = nullptr;
    // pWork is cleared before the delete, so later calls on the module are refused by their null
    // checks.
    in_pModule->pWork = nullptr;
    delete w;
}

int TBX_F_MPI_MON_SEARCH_GetDevTable(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule, int* out_piCount,
                                     _TBX_S_MPI_MON_SEARCH_DEV_DATA** out_ppRows) {
    if (in_pModule == nullptr || in_pModule->pWork == nullptr || out_piCount == nullptr ||
        out_ppRows == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_WORK* w = in_pModule->pWork;
    Lock lock(w);
    w->devExport.clear();
    // Rows are copied in slot order. The returned pointer stays valid until the next GetDevTable
    // call or Stop, and it is null when the count is 0.
    w->devRows.ForEachUsed([w](int, DevSlot& s) { w->devExport.push_back(s.tRow); });
    *out_piCount = static_cast<int>(w->devExport.size());
    *out_ppRows = w->devExport.empty() ? nullptr : w->devExport.data();
    return 1;
}

int TBX_F_MPI_MON_SEARCH_QueryDevData(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule, const char* in_sDevId,
                                      _TBX_S_MPI_MON_SEARCH_DEV_DATA* out_pRow) {
    if (in_pModule == nullptr || in_pModule->pWork == nullptr || in_sDevId == nullptr ||
        out_pRow == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_WORK* w = in_pModule->pWork;
    Lock lock(w);
    bool found = false;
    w->devRows.ForEachUsed([&](int, DevSlot& s) {
        // The first row in slot order with a matching id and at least one adapter is copied out.
        // The comparison is limited to the field size.
        if (!found && s.tRow.iAdapterNum > 0 &&
            std::strncmp(s.tRow.sDevId, in_sDevId, sizeof s.tRow.sDevId) == 0) {
            *out_pRow = s.tRow;
            found = true;
        }
    });
    return found ? 1 : 0;
}

int TBX_F_MPI_MON_SEARCH_GetSdkDevTable(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule, int* out_piCount,
                                        _TBX_S_MPI_MON_SEARCH_SDK_DEV_DATA** out_ppRows) {
    if (in_pModule == nullptr || in_pModule->pWork == nullptr || out_piCount == nullptr ||
        out_ppRows == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_WORK* w = in_pModule->pWork;
    Lock lock(w);
    w->sdkExport.clear();
    // Same export rules as GetDevTable, applied to the SDK rows.
    w->sdkRows.ForEachUsed([w](int, SdkSlot& s) { w->sdkExport.push_back(s.tRow); });
    *out_piCount = static_cast<int>(w->sdkExport.size());
    *out_ppRows = w->sdkExport.empty() ? nullptr : w->sdkExport.data();
    return 1;
}

void TBX_F_MPI_MON_SEARCH_SetRefreshMode(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                         uint32_t in_dwAutoRefresh, int in_iRefreshInterval) {
    if (in_pModule == nullptr) {
        return;
    }
    // Two plain words that the thread reads at its next step.
    __atomic_store_n(&in_pModule->dwAutoRefresh, in_dwAutoRefresh, __ATOMIC_RELAXED);
    __atomic_store_n(&in_pModule->iRefreshInterval, in_iRefreshInterval, __ATOMIC_RELAXED);
}

int TBX_F_MPI_MON_SEARCH_RequRefresh(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule) {
    if (in_pModule == nullptr || in_pModule->pWork == nullptr) {
        return 0;
    }
    Lock lock(in_pModule->pWork);
    // Sends at once under the mutex. A failed send empties the device table, as it does in
    // DoTimer.
    return TBX_F_MPI_MON_SEARCH_SendUdpMsg_NM_DEV_SEARCH_REQU(in_pModule, in_pModule->pWork);
}

int TBX_F_MPI_MON_SEARCH_RequSearchSdkDev(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule) {
    if (in_pModule == nullptr || in_pModule->pWork == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_WORK* w = in_pModule->pWork;
    unsigned char buf[kSdkSearchRequLen] = {};
    // The body holds the client id at 16 and the value 1 at 20. It is built outside the lock, and
    // only the send holds it.
    WriteDpsHead(buf, kSdkSearchRequLen, TBX_D_DPS_NPD_SEARCH_REQU, 0);
    tbxbo::Put32(buf + 16, in_pModule->dwClientId);
    tbxbo::Put32(buf + 20, 1);
    tbxbo::Put32(buf + 24, 0);
    Lock lock(w);
    return SendTo(w, buf, kSdkSearchRequLen, w->sBroadcastAddr, w->usSdkPort) ? 1 : 0;
}

namespace {

// Changes only the local row: the first one in slot order whose id matches. It returns 1 whether
// or not a row matched, and the next reply from that device overwrites the change.
int ModifyFirstRow(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* m, const char* devId, const char* newText, bool name) {
    if (m == nullptr || m->pWork == nullptr || devId == nullptr || newText == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_WORK* w = m->pWork;
    Lock lock(w);
    bool done = false;
    w->devRows.ForEachUsed([&](int, DevSlot& s) {
        if (!done && std::strncmp(s.tRow.sDevId, devId, sizeof s.tRow.sDevId) == 0) {
            if (name) {
                tbxbo::CopyText(s.tRow.sDevName, sizeof s.tRow.sDevName, newText);
            } else {
                // The index is keyed by the flag, not the id, so changing the id leaves the index
                // valid.
                tbxbo::CopyText(s.tRow.sDevId, sizeof s.tRow.sDevId, newText);
            }
            done = true;
        }
    });
    return 1;
}

} // namespace

int TBX_F_MPI_MON_SEARCH_ModifySearchDevId(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                           const char* in_sOldDevId, const char* in_sNewDevId) {
    return ModifyFirstRow(in_pModule, in_sOldDevId, in_sNewDevId, false);
}

int TBX_F_MPI_MON_SEARCH_ModifySearchDevName(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                             const char* in_sDevId, const char* in_sNewName) {
    return ModifyFirstRow(in_pModule, in_sDevId, in_sNewName, true);
}

int TBX_F_MPI_MON_SEARCH_TraceDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule, const char* in_sMac,
                                         uint32_t in_dwOn) {
    if (in_pModule == nullptr || in_pModule->pWork == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_WORK* w = in_pModule->pWork;
    unsigned char mac[6];
    // The MAC text is parsed only when turning tracing on. Turning it off ignores in_sMac.
    if (in_dwOn != 0 && TBX_F_SYS_GetBitMacAddr(in_sMac, mac) != 1) {
        return 0;
    }
    Lock lock(w);
    if (in_dwOn != 0) {
        // Only one device is traced at a time. A new MAC replaces the old one.
        std::memcpy(w->byTraceMac, mac, 6);
        w->bTrace = true;
        // Resetting the period makes the next timer step send the on switch at once.
        w->tracePeriod = Period{};
    } else {
        w->bTrace = false;
    }
    return 1;
}

int TBX_F_MPI_MON_SEARCH_TraceSdkDevLogInfo(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                            uint32_t in_dwSdkDevId, uint32_t in_dwOn) {
    if (in_pModule == nullptr || in_pModule->pWork == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_WORK* w = in_pModule->pWork;
    Lock lock(w);
    if (in_dwOn != 0) {
        w->dwSdkTraceId = in_dwSdkDevId;
        w->bSdkTrace = true;
        // Resetting the period makes the next timer step send the SDK on switch at once.
        w->sdkTracePeriod = Period{};
    } else {
        w->bSdkTrace = false;
    }
    return 1;
}

int TBX_F_MPI_MON_SEARCH_SetSdkDevParam(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule, uint32_t in_dwSdkDevId,
                                        uint32_t in_dwValue) {
    if (in_pModule == nullptr || in_pModule->pWork == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_WORK* w = in_pModule->pWork;
    // A new session id is made for every call. It goes out in the head of each debug datagram.
    const uint32_t session = NewTimeStampedId();
    Lock lock(w);
    w->dwDebugSessionId = session;
    // This also replaces the id used by the SDK trace switch. The parameters are sent only once
    // SDK trace is on.
    w->dwSdkTraceId = in_dwSdkDevId;
    const uint32_t params[6] = {1, 0, 0, in_dwValue, 0, 0};
    std::memcpy(w->dwDebugParam, params, sizeof params);
    return 1;
}

int TBX_F_MPI_MON_SEARCH_DoRecvData(_TBX_S_MPI_MON_SEARCH_DEV_MODULE* in_pModule,
                                    const unsigned char* in_pData, int in_iLen, const char* in_sFromIp,
                                    unsigned short in_usFromPort) {
    if (in_pModule == nullptr || in_pModule->pWork == nullptr || in_pData == nullptr ||
        in_sFromIp == nullptr) {
        return 0;
    }
    _TBX_S_MPI_MON_SEARCH_DEV_MODULE* m = in_pModule;
    _TBX_S_MPI_MON_SEARCH_WORK* w = m->pWork;
    // The reader starts at offset 0. Each handler seeks to its own fields.
    tbxbo::Reader r(in_pData, static_cast<size_t>(std::max(in_iLen, 0)));
    _TBX_S_NSCOMMN_HEAD ns;
    // The device-protocol head is tried first. Only a datagram that fails that whole check is
    // tried as an SDK datagram.
    if (ReadWholeNsHead(in_pData, in_iLen, &ns)) {
        switch (ns.byMsgType) {
        case TBX_D_NSCOMMN_ECHO:
            return DoEcho(w, ns, in_pData, in_iLen, in_sFromIp, in_usFromPort);
        case TBX_D_NSCOMMN_NM_DEV_SEARCH_RSP:
            return DoSearchReply(m, w, in_pData, in_iLen, 1, in_sFromIp);
        case TBX_D_NSCOMMN_NM_DEV_SEARCH_RSP_V2:
            return DoSearchReply(m, w, in_pData, in_iLen, 2, in_sFromIp);
        case TBX_D_NSCOMMN_NM_DEV_SEARCH_RSP_V3:
            return DoSearchReply(m, w, in_pData, in_iLen, 3, in_sFromIp);
        case TBX_D_NSCOMMN_NM_BROAD_LOG_INFO:
            return DoLogInfo(m, w, r);
        default:
            return 0;
        }
    }
    _TBX_S_DPS_NPD_HEAD dps;
    if (TBX_F_DPS_NPD_HEAD_Read(in_pData, in_iLen, &dps) != 0 && dps.dwMagic == TBX_D_DPS_NPD_MAGIC &&
        dps.usTotalLen == in_iLen) {
        switch (dps.byMsgType) {
        case TBX_D_DPS_NPD_NM_BROAD_LOG_INFO:
            return DoSdkLogInfo(m, w, r);
        case TBX_D_DPS_NPD_SEARCH_DEV_RSP_V1:
            return DoSdkReply(w, r, in_sFromIp);
        default:
            return 0;
        }
    }
    return 0;
}

// A reply is accepted only if its type and connection id match the request and it came from the
// port the request went to.
int TBX_F_MPI_MON_SEARCH_DoTransReply(const unsigned char* in_pData, int in_iLen,
                                      unsigned short in_usFromPort, uint32_t in_dwMsgType,
                                      uint32_t in_dwTransId, unsigned short in_usDevPort,
                                      unsigned char** io_ppReply, int* out_piReplyLen, int* out_piResult) {
    _TBX_S_NSCOMMN_HEAD h;
    if (in_pData == nullptr || io_ppReply == nullptr || out_piReplyLen == nullptr ||
        out_piResult == nullptr || !ReadWholeNsHead(in_pData, in_iLen, &h) || h.byMsgType != in_dwMsgType ||
        h.dwConnId != in_dwTransId || in_usFromPort != in_usDevPort) {
        return 0;
    }
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(TBX_D_NSCOMMN_HEAD_SIZE);
    const int bodyLen = static_cast<int>(r.Left());
    // The body is copied into a malloc'd buffer with one extra zero byte, which replaces and frees
    // any earlier *io_ppReply. The caller releases it with free. An empty body leaves *io_ppReply
    // untouched.
    if (bodyLen > 0) {
        auto* body = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bodyLen) + 1));
        if (body == nullptr) {
            return 0;
        }
        r.Bytes(body, static_cast<size_t>(bodyLen));
        body[bodyLen] = 0;
        std::free(*io_ppReply);
        *io_ppReply = body;
    }
    *out_piReplyLen = bodyLen;
    *out_piResult = static_cast<int>(h.dwResult);
    return 1;
}

int TBX_F_MPI_MON_SEARCH_ExecuteTransRequest(uint32_t in_dwMsgType, const unsigned char* in_pBody,
                                             int in_iBodyLen, unsigned char** io_ppReply, int* out_piReplyLen,
                                             int* out_piResult, int in_iTimeout) {
    // The type must fit in one byte, and the head plus the body must fit in the 16-bit total
    // length: a body of at most 0xFFFF minus the head size.
    if (in_dwMsgType > 0xFF || in_iBodyLen < 0 || (in_pBody == nullptr && in_iBodyLen > 0) ||
        in_iBodyLen > 0xFFFF - TBX_D_NSCOMMN_HEAD_SIZE || io_ppReply == nullptr ||
        out_piReplyLen == nullptr || out_piResult == nullptr) {
        return 0;
    }
    char addr[TBX_D_MPI_MON_SEARCH_ADDR_SIZE];
    uint16_t nsPort = 0;
    uint16_t sdkPort = 0;
    ReadTarget(addr, &nsPort, &sdkPort);
    // The random id goes in the head's connection id so that the reply can be paired with this
    // request.
    const uint32_t transId = TBX_F_SYS_Random32();
    std::vector<unsigned char> recvBuf;
    std::vector<unsigned char> requ;
    try {
        recvBuf.assign(TBX_D_MPI_MON_SEARCH_RECV_BUF_SIZE, 0);
        requ.assign(static_cast<size_t>(TBX_D_NSCOMMN_HEAD_SIZE + in_iBodyLen), 0);
    } catch (const std::bad_alloc&) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_SEARCH_ExecuteTransRequest malloc fail.", 2);
        return 0;
    }
    const int requLen = static_cast<int>(requ.size());
    WriteNsHead(requ.data(), requLen, static_cast<uint8_t>(in_dwMsgType), 0, transId, 0);
    if (in_iBodyLen > 0) {
        std::memcpy(requ.data() + TBX_D_NSCOMMN_HEAD_SIZE, in_pBody, static_cast<size_t>(in_iBodyLen));
    }
    // A socket of its own, bound to any port, so this works without a running search server.
    int s = TBX_F_SYS_SOCKET_Create(1);
    if (s < 0 || TBX_F_SYS_SOCKET_SetBlockMode(s, 0) != 1 || TBX_F_SYS_SOCKET_SetBroadcastParam(s, 1) != 1 ||
        TBX_F_SYS_SOCKET_Bind(s, nullptr, 0) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_SEARCH_ExecuteTransRequest TBX_F_SYS_SOCKET_Create fail.", 2);
        if (s >= 0) {
            TBX_F_SYS_SOCKET_Close(s);
        }
        return 0;
    }
    int state = 0;
    char err[128];
    // The request is broadcast once, to the default address and device port.
    if (TBX_F_SYS_SOCKET_SendTo_WaitSend(s, requ.data(), requLen, addr, nsPort, &state, err, sizeof err,
                                         kTransSendWaitMs) != 1) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_SEARCH_ExecuteTransRequest TBX_F_SYS_SOCKET_SendTo fail.", 2);
        TBX_F_SYS_SOCKET_Close(s);
        return 0;
    }
    int ok = 0;
    const int64_t start = TBX_F_THREAD_MonotonicMs();
    for (;;) {
        // Example: with in_iTimeout 500, the receive waits are 200, 200 and 100 ms. Datagrams that
        // do not match are skipped, and the first match ends the loop. A timeout of 0 or less
        // skips receiving and returns 0.
        const int64_t left = static_cast<int64_t>(in_iTimeout) - (TBX_F_THREAD_MonotonicMs() - start);
        if (left <= 0) {
            break;
        }
        int len = static_cast<int>(recvBuf.size());
        unsigned short fromPort = 0;
        if (TBX_F_SYS_SOCKET_RecvFrom_WaitRecv(s, recvBuf.data(), &len, nullptr, &fromPort, err, sizeof err,
                                               static_cast<int>(std::min<int64_t>(left, kTransRecvWaitMs))) ==
                1 &&
            TBX_F_MPI_MON_SEARCH_DoTransReply(recvBuf.data(), len, fromPort, in_dwMsgType, transId, nsPort,
                                              io_ppReply, out_piReplyLen, out_piResult) == 1) {
            ok = 1;
            break;
        }
    }
    TBX_F_SYS_SOCKET_Close(s);
    return ok;
}
