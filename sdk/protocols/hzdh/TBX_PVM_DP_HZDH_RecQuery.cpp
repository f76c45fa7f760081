// Record queries of the HZDH module: one runs per device, later ones wait in arrival order;
// the device answers page by page and the module asks for the next page from the last end
// plus one second until a page comes back empty or reaches the query's end.
#include "TBX_LOG_Server.h"
#include "TBX_PVM_DP_HZDH_Protocol.h"
#include "TBX_PVM_ErrorCode.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstring>

namespace {

// Where the entries of each answer begin (order head and body up to the count).
constexpr int kRecFileEntryAt = TBX_D_PVM_ORDER_BODY_OFFSET + TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET;
constexpr int kNspFileEntryAt = TBX_D_PVM_ORDER_BODY_OFFSET + TBX_D_PVM_OB_NSP_QUERY_FILE_ENTRY_OFFSET;
// Byte offsets in the answer message where FinishQuery writes the number of entries: the first for
// an ORDER_QUERY_RECFILE or time-section query, the second for ORDER_NSP_QUERY_FILE.
constexpr int kRecFileCountAt = 56;
constexpr int kNspFileCountAt = 88;

// Reads the kept order's leading word, which the query code compares against the order codes to
// pick the query kind. Returns 0 when the copy is shorter than four bytes.
int32_t CodeOf(const std::vector<unsigned char>& in_tMsg) {
    tbxbo::Reader r(in_tMsg.data(), in_tMsg.size());
    const int32_t code = r.I32();
    return r.Ok() ? code : 0;
}

// Reads the word at byte in_ulAt, or returns 0 when the reader reports running past the copy. For
// example, a 50-byte order read at 52 gives 0, so its file-type mask falls through to type 0.
int32_t I32At(const std::vector<unsigned char>& in_tMsg, size_t in_ulAt) {
    tbxbo::Reader r(in_tMsg.data(), in_tMsg.size());
    r.Skip(in_ulAt);
    const int32_t v = r.I32();
    return r.Ok() ? v : 0;
}

// The offset is checked before the pointer is formed. The read counts only when exactly one date
// record's worth of bytes is consumed, so a truncated order fails here instead of yielding a
// partial date.
bool DateAt(const std::vector<unsigned char>& in_tMsg, int in_iAt, _TBX_S_TD_DATE_TIME* out_pTime) {
    return in_iAt >= 0 && static_cast<size_t>(in_iAt) < in_tMsg.size() &&
           TBX_F_PVM_OB_ReadDateTime(in_tMsg.data() + in_iAt, static_cast<int>(in_tMsg.size()) - in_iAt,
                                     out_pTime) == TBX_D_PVM_DATE_TIME_SIZE;
}

// The entry record for the camera: 224 bytes for mode 1, 172 bytes otherwise.
bool AppendRecord(std::vector<unsigned char>* io_pOut, int in_iMode,
                  const _TBX_S_PVM_DP_HZDH_REC_FILE& in_tFile) {
    // A name that cannot be built drops the record by returning false. The response handler then
    // ends the whole query with a system error instead of sending a list with gaps.
    char name[TBX_D_PVM_DP_HZDH_REC_NAME_SIZE] = {};
    if (TBX_F_PVM_HZDH_BACK_MakeBackFileName(in_tFile, name, sizeof name) <= 0)
        return false;
    _TBX_S_TD_DATE_TIME start = {}, end = {};
    // Both ends go from epoch seconds to date records. Either conversion failing rejects the
    // entry.
    if (TBX_F_SYS_Timet_To_TdTime(static_cast<time_t>(in_tFile.llStart), &start) != 1 ||
        TBX_F_SYS_Timet_To_TdTime(static_cast<time_t>(in_tFile.llEnd), &end) != 1)
        return false;
    // Cleared so that whatever the conversion left in the reserved word is not written into the
    // answer.
    start.dwReserved = 0;
    end.dwReserved = 0;
    // The record length in seconds: a file from 1000 to 1600 gives 600.
    const uint32_t span = static_cast<uint32_t>(in_tFile.llEnd - in_tFile.llStart);
    // New records go at the current end of the buffer. The resize below grows it by one record,
    // and the writer then fills that slot in place.
    const size_t at = io_pOut->size();
    if (in_iMode == TBX_D_PVM_DP_HZDH_REC_MODE_NSP_QUERY_FILE) {
        _TBX_S_MON_FILE_HEAD_INFO info = {};
        memcpy(info.sFileName, name, sizeof info.sFileName);
        info.dwChannel = static_cast<uint32_t>(in_tFile.iChannel);
        info.iStreamKind = 1;
        info.tStartTime = start;
        info.tEndTime = end;
        info.dwWord172[0] = span;
        info.dwWord172[1] = in_tFile.dwLenKb;
        info.dwWord172[2] = 1;
        info.iVideoCodecId = 1;
        info.iWord192 = 25;
        // The record counts only when the writer reports the full record size written.
        io_pOut->resize(at + TBX_D_MON_FILE_HEAD_INFO_SIZE);
        return TBX_F_PVM_OB_WriteFileHeadInfo(&info, io_pOut->data() + at, TBX_D_MON_FILE_HEAD_INFO_SIZE) ==
               TBX_D_MON_FILE_HEAD_INFO_SIZE;
    }
    _TBX_S_PVM_REC_FILE_INFO info = {};
    memcpy(info.sFileName, name, sizeof info.sFileName);
    info.dwRecTimeLen = span;
    // The device gives kilobytes and the record wants bytes: 2048 KB becomes 2,097,152.
    info.dwFileSize = in_tFile.dwLenKb * 1024u;
    info.dwFileType = 1;
    info.tStartTime = start;
    info.tEndTime = end;
    info.usParam1 = 1;
    // Only the low 16 bits of the cluster fit: 0x12345 is stored as 0x2345.
    info.usParam2 = static_cast<uint16_t>(in_tFile.dwCluster & 0xFFFF);
    info.dwParam3 = in_tFile.byRecType;
    io_pOut->resize(at + TBX_D_PVM_REC_FILE_INFO_SIZE);
    return TBX_F_PVM_OB_WriteRecFileInfo(&info, io_pOut->data() + at, TBX_D_PVM_REC_FILE_INFO_SIZE) ==
           TBX_D_PVM_REC_FILE_INFO_SIZE;
}

} // namespace

// Handles the record-query orders. An order with no matching camera or device is answered at once
// with resource not exist. An order that can neither start nor wait gets a system error. An
// accepted one gets no answer here; FinishQuery or ReturnRecFileOpResult answers it later.
void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoOrderData_RecQuery(unsigned char* in_pMsg, int in_iMsgLen) {
    const char* op = "DoOrderData_QUERY_RECFILE";
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    TBX_F_PVM_ORDER_ReadHead(in_pMsg, in_iMsgLen, &head);
    _TBX_S_PVM_DP_HZDH_DEV_DATA* dev = nullptr;
    if (CameraOf(head.dwCameraConnId, &dev) == nullptr || dev == nullptr) {
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_RESOURCE_NOT_EXIST, op);
        return;
    }
    if (TBX_F_PVM_HZDH_REC_DoRecFileQueryRequest(dev, in_pMsg, in_iMsgLen) != 1)
        TBX_F_PVM_DP_SendOrderAnswer(in_pMsg, in_iMsgLen, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR, op);
}

int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_DoRecFileQueryRequest(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                                         const unsigned char* in_pMsg,
                                                                         int in_iMsgLen) {
    // A 0 here makes the caller answer system error.
    if (in_pDev == nullptr || in_pMsg == nullptr || in_iMsgLen <= 0)
        return 0;
    // A non-empty tRecQuery means a query is running on this device. The new order then waits as a
    // copy, since in_pMsg stays with the caller.
    if (!in_pDev->tRecQuery.empty()) {
        // A bounded queue: a caller flooding one device is told at once.
        if (in_pDev->tRecWaiting.size() >= TBX_D_PVM_DP_HZDH_REC_MAX_WAITING) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_REC_DoRecFileQueryRequest too many waiting queries.");
            return 0;
        }
        in_pDev->tRecWaiting.emplace_back(in_pMsg, in_pMsg + in_iMsgLen);
        return 1;
    }
    // The copy is kept before starting, because StartRecFileQueryFlow reads everything from
    // tRecQuery, not from in_pMsg.
    in_pDev->tRecQuery.assign(in_pMsg, in_pMsg + in_iMsgLen);
    if (TBX_F_PVM_HZDH_REC_StartRecFileQueryFlow(in_pDev) != 1) {
        // A query that cannot start does not stay as the running one.
        TBX_F_PVM_HZDH_REC_ClearQuery(in_pDev);
        return 0;
    }
    return 1;
}

// Parses the kept order by its code. Record and time-section orders carry the camera connection id
// at byte 24, dates at 28 and 40, and, for record queries only, a type mask at 52. NSP orders
// carry a channel at 28 and dates at 64 and 76. The query is marked running only after the first
// page request is sent.
int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_StartRecFileQueryFlow(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev) {
    const std::vector<unsigned char>& q = in_pDev->tRecQuery;
    const int32_t code = CodeOf(q);
    _TBX_S_TD_DATE_TIME start = {}, end = {};
    if (code == ORDER_QUERY_RECFILE || code == TBX_D_PVM_DP_HZDH_REC_TIMESECT_CODE) {
        const uint32_t camId = static_cast<uint32_t>(I32At(q, 24));
        _TBX_S_PVM_DP_HZDH_DEV_DATA* owner = nullptr;
        _TBX_S_PVM_DP_HZDH_CAMERA_DATA* cam = CameraOf(camId, &owner);
        // A camera found on another device is refused just like a missing one, so a query never
        // runs on a device that does not own the camera.
        if (cam == nullptr || owner != in_pDev || !DateAt(q, 28, &start) || !DateAt(q, 40, &end))
            return 0;
        in_pDev->dwRecQueryCameraConnId = camId;
        // The device's channel is 1-based: camera channel 0 is sent as 1.
        in_pDev->byRecChannel = static_cast<uint8_t>(cam->iChNo + 1);
        if (code == ORDER_QUERY_RECFILE) {
            in_pDev->iRecQueryMode = TBX_D_PVM_DP_HZDH_REC_MODE_QUERY_RECFILE;
            const int32_t mask = I32At(q, 52);
            // Mask 2 asks for type 2 and mask 8 for type 1. Any other mask, including several bits
            // together, asks for type 0.
            in_pDev->byRecFileType = mask == 2 ? 2 : mask == 8 ? 1 : 0;
        } else {
            in_pDev->iRecQueryMode = TBX_D_PVM_DP_HZDH_REC_MODE_TIMESECT;
            in_pDev->byRecFileType = 0;
        }
    } else if (code == ORDER_NSP_QUERY_FILE) {
        if (!DateAt(q, 64, &start) || !DateAt(q, 76, &end))
            return 0;
        in_pDev->iRecQueryMode = TBX_D_PVM_DP_HZDH_REC_MODE_NSP_QUERY_FILE;
        in_pDev->dwRecQueryCameraConnId = 0;
        const int32_t ch = I32At(q, 28);
        // Channel -1 means all channels and becomes 255; channel 3 becomes 4.
        in_pDev->byRecChannel = ch == -1 ? 255 : static_cast<uint8_t>(ch + 1);
        in_pDev->byRecFileType = 0;
    } else {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_REC_StartRecFileQueryFlow iMsgId error.");
        return 0;
    }
    // Results restart empty. Paging starts at the query start, and the epoch-second ends are what
    // each device entry is compared against.
    in_pDev->tRecResult.clear();
    in_pDev->iRecResultNum = 0;
    in_pDev->tRecStart = start;
    in_pDev->tRecEnd = end;
    in_pDev->tRecNextStart = start;
    in_pDev->llRecStart = static_cast<int64_t>(TBX_F_SYS_TdTime_To_Timet(&start));
    in_pDev->llRecEnd = static_cast<int64_t>(TBX_F_SYS_TdTime_To_Timet(&end));
    if (TBX_F_PVM_HZDH_REC_SendQueryRecFileReq(in_pDev) != 1)
        return 0;
    // Only the start time is stamped, not each page, so the timer's timeout covers the whole paged
    // query.
    in_pDev->iRecQueryRunning = 1;
    in_pDev->llRecQueryTime = TBX_F_PVM_DP_Now();
    return 1;
}

// Builds the 32-byte page request. It holds the command, seven zero bytes, the channel, a 16-bit
// year, month to second, and the file type: 17 bytes written, the other 15 left zero. Returns 0
// when the device has no order connection.
int TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_SendQueryRecFileReq(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev) {
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = TBX_F_PVM_DP_GetOrderConn(in_pDev);
    if (conn == nullptr)
        return 0;
    const _TBX_S_TD_DATE_TIME& t = in_pDev->tRecNextStart;
    unsigned char head[TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN] = {};
    tbxbo::Writer w(head, sizeof head);
    w.U8(TBX_D_PVM_DP_HZDH_CMD_QUERY_RECFILE_REQ);
    w.Zeros(7);
    w.U8(in_pDev->byRecChannel);
    w.U16(t.usYear);
    w.U8(static_cast<uint8_t>(t.usMonth));
    w.U8(t.byDay);
    w.U8(t.byHour);
    w.U8(t.byMinute);
    w.U8(t.bySecond);
    w.U8(in_pDev->byRecFileType);
    return w.Ok() ? TBX_F_PVM_HZDH_SendDhProData(conn, head, sizeof head) : 0;
}

// Forgets the running query and releases the result memory, which can hold many records. Waiting
// queries are untouched. With iRecQueryRunning at 0, any late page from the device is logged as a
// state error and dropped.
void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_ClearQuery(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev) {
    in_pDev->tRecQuery.clear();
    in_pDev->tRecResult.clear();
    in_pDev->tRecResult.shrink_to_fit();
    in_pDev->iRecResultNum = 0;
    in_pDev->iRecQueryRunning = 0;
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_AnswerRunningQuery(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev,
                                                                       int in_iResult) {
    // The time section's own query has no caller to answer; its playback order is answered
    // by the playback.
    if (in_pDev->tRecQuery.empty())
        return;
    // A time-section query reports its failure to its camera's playback instead of answering an
    // order. In that branch tRecQuery is left as it is, so callers clear it afterward.
    if (CodeOf(in_pDev->tRecQuery) == TBX_D_PVM_DP_HZDH_REC_TIMESECT_CODE) {
        TBX_F_PVM_HZDH_REC_TP_QueryFailed(in_pDev->dwRecQueryCameraConnId);
        return;
    }
    std::vector<unsigned char> msg;
    // Swapping moves the kept order out, leaving tRecQuery empty, and the answer is built from
    // that original order message.
    msg.swap(in_pDev->tRecQuery);
    TBX_F_PVM_DP_SendOrderAnswer(msg.data(), static_cast<int>(msg.size()), in_iResult,
                                 "REC_ReturnRecFileOpResult");
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_ContinueDoListQueryRequ(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev) {
    // A loop, because a waiting query that fails to start is answered and dropped and the next one
    // is tried at once. The loop stops once one runs or none wait; while a query runs it does
    // nothing.
    while (in_pDev->tRecQuery.empty() && !in_pDev->tRecWaiting.empty()) {
        in_pDev->tRecQuery = std::move(in_pDev->tRecWaiting.front());
        in_pDev->tRecWaiting.pop_front();
        if (TBX_F_PVM_HZDH_REC_StartRecFileQueryFlow(in_pDev) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_REC_ContinueDoListQueryRequ "
                                      "TBX_F_PVM_HZDH_REC_StartRecFileQueryFlow fail.");
            TBX_F_PVM_HZDH_REC_AnswerRunningQuery(in_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            TBX_F_PVM_HZDH_REC_ClearQuery(in_pDev);
        }
    }
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_ReturnRecFileOpResult(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, int in_iResult) {
    // The order matters: the answer needs the kept order, clearing comes next, and only then may a
    // waiting query take its place.
    TBX_F_PVM_HZDH_REC_AnswerRunningQuery(in_pDev, in_iResult);
    TBX_F_PVM_HZDH_REC_ClearQuery(in_pDev);
    TBX_F_PVM_HZDH_REC_ContinueDoListQueryRequ(in_pDev);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_FinishQuery(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev) {
    if (in_pDev->iRecQueryMode != TBX_D_PVM_DP_HZDH_REC_MODE_TIMESECT) {
        const bool nsp = in_pDev->iRecQueryMode == TBX_D_PVM_DP_HZDH_REC_MODE_NSP_QUERY_FILE;
        // The order's fixed part as the caller sent it, the entries right after it.
        std::vector<unsigned char> msg;
        msg.swap(in_pDev->tRecQuery);
        // The answer reuses the order cut or zero-padded to where the entries begin, with the
        // records appended. The body length is the message size minus the order body offset, so
        // three records add three record sizes to it.
        msg.resize(static_cast<size_t>(nsp ? kNspFileEntryAt : kRecFileEntryAt), 0);
        msg.insert(msg.end(), in_pDev->tRecResult.begin(), in_pDev->tRecResult.end());
        const int32_t words[][2] = {{4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE},
                                    {16, 0},
                                    {20, static_cast<int32_t>(msg.size()) - TBX_D_PVM_ORDER_BODY_OFFSET},
                                    {nsp ? kNspFileCountAt : kRecFileCountAt, in_pDev->iRecResultNum}};
        bool ok = true;
        // Each word goes through its own 4-byte writer. Nothing is sent if any write fails.
        for (const auto& [at, value] : words) {
            tbxbo::Writer w(msg.data() + at, 4);
            w.I32(value);
            ok = ok && w.Ok();
        }
        if (ok)
            TBX_F_PVM_DP_SendOrderEventData(msg.data(), static_cast<int>(msg.size()));
    } else {
        // Copies: the playback it starts may not rely on the query's buffers.
        const std::vector<unsigned char> records = in_pDev->tRecResult;
        const int count = in_pDev->iRecResultNum;
        const uint32_t camId = in_pDev->dwRecQueryCameraConnId;
        // The query is cleared before the handoff, so the device shows no running query while the
        // time-section playback takes the copied results.
        TBX_F_PVM_HZDH_REC_ClearQuery(in_pDev);
        TBX_F_PVM_HZDH_REC_TP_DoQueryFileOver(camId, records, count);
    }
    // For the other query kinds, this releases the results after the answer is sent, then lets the
    // next waiting query start.
    TBX_F_PVM_HZDH_REC_ClearQuery(in_pDev);
    TBX_F_PVM_HZDH_REC_ContinueDoListQueryRequ(in_pDev);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_DoDhProData_QUERY_RECFILE_RSP(
    _TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev, const unsigned char* in_pPacket, int in_iPacketLen) {
    // Pages arriving with no running query are dropped, for example after a timeout already
    // answered it.
    if (in_pDev->iRecQueryRunning == 0 || in_pDev->tRecQuery.empty()) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_QUERY_RECFILE_RSP state error.");
        return;
    }
    const int ext = in_iPacketLen - TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN;
    // An extension of length 0 is a valid empty page: lastEnd stays -1 and the query finishes with
    // what it has.
    if (ext < 0 || ext % TBX_D_PVM_DP_HZDH_REC_ENTRY_LEN != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_QUERY_RECFILE_RSP iExtLen %d error.", ext);
        TBX_F_PVM_HZDH_REC_ReturnRecFileOpResult(in_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        return;
    }
    const int n = ext / TBX_D_PVM_DP_HZDH_REC_ENTRY_LEN;
    const unsigned char* entries = in_pPacket + TBX_D_PVM_DP_HZDH_PRO_HEAD_LEN;
    const size_t recLen = in_pDev->iRecQueryMode == TBX_D_PVM_DP_HZDH_REC_MODE_NSP_QUERY_FILE
                              ? TBX_D_MON_FILE_HEAD_INFO_SIZE
                              : TBX_D_PVM_REC_FILE_INFO_SIZE;
    int64_t lastEnd = -1;
    for (int i = 0; i < n; ++i) {
        _TBX_S_PVM_DP_HZDH_REC_FILE f;
        // An unreadable entry is skipped without failing the page.
        if (TBX_F_PVM_HZDH_BACK_ReadDevEntry(entries + i * TBX_D_PVM_DP_HZDH_REC_ENTRY_LEN,
                                             TBX_D_PVM_DP_HZDH_REC_ENTRY_LEN, &f) != 1)
            continue;
        // The first entry starting at or after the query end finishes the whole query. Later
        // entries on the same page are not looked at.
        if (f.llStart >= in_pDev->llRecEnd) {
            TBX_F_PVM_HZDH_REC_FinishQuery(in_pDev);
            return;
        }
        // The cap counts records across all pages of this query, not per page.
        if (in_pDev->iRecResultNum >= TBX_D_PVM_DP_HZDH_REC_MAX_RESULTS) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_QUERY_RECFILE_RSP too many records.");
            TBX_F_PVM_HZDH_REC_ReturnRecFileOpResult(in_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        std::vector<unsigned char>& out = in_pDev->tRecResult;
        // Capacity grows by TBX_D_PVM_DP_HZDH_REC_GROW records at a time, so appending record by
        // record does not reallocate each time.
        if (out.size() + recLen > out.capacity())
            out.reserve(out.capacity() + recLen * TBX_D_PVM_DP_HZDH_REC_GROW);
        if (!AppendRecord(&out, in_pDev->iRecQueryMode, f)) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_QUERY_RECFILE_RSP record fail.");
            TBX_F_PVM_HZDH_REC_ReturnRecFileOpResult(in_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        ++in_pDev->iRecResultNum;
        // The next page starts after the last accepted entry's end, not after the largest end
        // seen.
        lastEnd = f.llEnd;
    }
    // A page whose last entry ends at 10:00:00, before the query end, makes the next request start
    // at 10:00:01. A page with no accepted entry, or one reaching the end, finishes the query.
    if (lastEnd >= 0 && lastEnd < in_pDev->llRecEnd) {
        _TBX_S_TD_DATE_TIME next = {};
        if (TBX_F_SYS_Timet_To_TdTime(static_cast<time_t>(lastEnd + 1), &next) != 1) {
            TBX_F_PVM_HZDH_REC_ReturnRecFileOpResult(in_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
            return;
        }
        in_pDev->tRecNextStart = next;
        if (TBX_F_PVM_HZDH_REC_SendQueryRecFileReq(in_pDev) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_DoDhProData_QUERY_RECFILE_RSP next page fail.");
            TBX_F_PVM_HZDH_REC_ReturnRecFileOpResult(in_pDev, TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
        }
        // The query stays running and waits for the next page.
        return;
    }
    TBX_F_PVM_HZDH_REC_FinishQuery(in_pDev);
}

void TBX_C_PVM_DP_HZDH_Protocol::TBX_F_PVM_HZDH_REC_DoQueryTimer(_TBX_S_PVM_DP_HZDH_DEV_DATA* in_pDev) {
    // The timeout counts from the query's start, so a device that keeps sending pages slowly can
    // still time out mid-paging.
    if (in_pDev->iRecQueryRunning == 0 || in_pDev->tRecQuery.empty() ||
        !TBX_F_PVM_DP_Elapsed(in_pDev->llRecQueryTime, TBX_D_PVM_DP_HZDH_REC_QUERY_TIMEOUT_MS))
        return;
    TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_HZDH_REC_DoQueryTimer query timeout.");
    TBX_F_PVM_HZDH_REC_ReturnRecFileOpResult(in_pDev,
                                             in_pDev->iRecQueryMode == TBX_D_PVM_DP_HZDH_REC_MODE_TIMESECT
                                                 ? TBX_D_PVM_ERRORCODE_QUERY_FILE_FAIL
                                                 : TBX_D_PVM_ERRORCODE_SYSTEM_ERROR);
}
