// The stream server's wire: readers of pushed packets and replies, and the download stream.
#include "TBX_VPI_NSPB_Wire.h"

#include "TBX_PVM_OrderBody.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_TOOLS_List.h"

#include <cstring>
#include <new>

// Reads the 24-byte inner head: the function id at 4 and the body length at 20, with the body
// starting at 24. The declared length must fit in what arrived. For example, a 124-byte packet
// declaring 100 is accepted, and one declaring 101 is refused. The body pointer is not copied: it
// points into in_pData.
int TBX_F_VPI_NSPB_ReadPush(const unsigned char* in_pData, int in_iLen, uint32_t* out_pdwFuncId,
                            const unsigned char** out_ppBody, int* out_piBodyLen) {
    if (in_pData == nullptr || in_iLen < 0 || out_pdwFuncId == nullptr || out_ppBody == nullptr ||
        out_piBodyLen == nullptr) {
        return 0;
    }
    // The reader records any overrun instead of failing at once, so the single Ok() check below
    // covers the skips and both word reads.
    tbxbo::Reader r(in_pData, static_cast<size_t>(in_iLen));
    r.Skip(4); // version, direction
    const uint32_t func = r.U32();
    r.Skip(12); // transaction, extra id, result
    const uint32_t bodyLen = r.U32();
    if (!r.Ok() || bodyLen > r.Left()) {
        return 0;
    }
    *out_pdwFuncId = func;
    *out_ppBody = r.Here();
    *out_piBodyLen = static_cast<int>(bodyLen);
    return 1;
}

int TBX_F_VPI_NSPB_ReadMediaPush(const unsigned char* in_pBody, int in_iBodyLen,
                                 _TBX_S_MON_MEDIA_FRAME_HEAD* out_pHead, const unsigned char** out_ppData,
                                 int* out_piDataLen) {
    if (in_pBody == nullptr || in_iBodyLen < 0 || out_pHead == nullptr || out_ppData == nullptr ||
        out_piDataLen == nullptr) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    // Bytes 0 to 7 of the body are two words that are not needed here; the frame head follows at
    // 8.
    r.Skip(8);
    const unsigned char* head = r.Span(TBX_D_MON_MEDIA_FRAME_HEAD_SIZE);
    // The length word at 68 is not trusted: the data is what the body carries.
    r.Skip(4);
    // The head reader must consume exactly the full head size; anything less counts as a malformed
    // body.
    if (!r.Ok() || TBX_F_MON_MEDIA_FRAME_HEAD_Read(head, TBX_D_MON_MEDIA_FRAME_HEAD_SIZE, out_pHead) !=
                       TBX_D_MON_MEDIA_FRAME_HEAD_SIZE) {
        return 0;
    }
    *out_ppData = r.Here();
    *out_piDataLen = static_cast<int>(r.Left());
    return 1;
}

int TBX_F_VPI_NSPB_ReadAlarmPush(const unsigned char* in_pBody, int in_iBodyLen, int32_t* out_piKind,
                                 _TBX_S_TD_DATE_TIME* out_pTime, char* out_sText, int in_iTextSize) {
    if (in_pBody == nullptr || in_iBodyLen < 0 || out_piKind == nullptr || out_pTime == nullptr ||
        out_sText == nullptr || in_iTextSize <= 0) {
        return 0;
    }
    tbxbo::Reader r(in_pBody, static_cast<size_t>(in_iBodyLen));
    // Layout: word at 0, kind at 4, date-time at 8, text after it (at 20 per
    // TBX_D_VPI_NSPB_ALARM_TEXT_AT).
    r.Skip(4);
    const int32_t kind = r.I32();
    const unsigned char* time = r.Span(TBX_D_PVM_DATE_TIME_SIZE);
    if (!r.Ok() || time == nullptr) {
        return 0;
    }
    *out_piKind = kind;
    TBX_F_PVM_OB_ReadDateTime(time, TBX_D_PVM_DATE_TIME_SIZE, out_pTime);
    const size_t left = r.Left();
    const unsigned char* text = r.Span(left);
    // The text ends at the first zero byte, or at the body's end when there is none.
    const void* zero = memchr(text, 0, left);
    size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - text) : left;
    // Clips to leave room for the terminator. For example, in_iTextSize 8 and 10 text bytes with
    // no zero give n = 7 and "ABCDEFG" plus a terminator.
    if (n > static_cast<size_t>(in_iTextSize - 1)) {
        n = static_cast<size_t>(in_iTextSize - 1);
    }
    memcpy(out_sText, text, n);
    out_sText[n] = '\0';
    return 1;
}

int TBX_F_VPI_NSPB_ReadConnectReply(const unsigned char* in_pReply, int in_iLen, uint32_t* out_pdwSession) {
    if (in_pReply == nullptr || in_iLen < 0 || out_pdwSession == nullptr) {
        return 0;
    }
    // The session id is the body's last word.
    tbxbo::Reader r(in_pReply, static_cast<size_t>(in_iLen));
    // Seeking to 1060 and reading a word needs the full 1064-byte body; a shorter reply leaves the
    // reader not Ok.
    r.Seek(TBX_D_VPI_NSPB_CONNECT_SESSION_AT);
    const uint32_t session = r.U32();
    if (!r.Ok()) {
        return 0;
    }
    *out_pdwSession = session;
    return 1;
}

int TBX_F_VPI_NSPB_ReadSearchReply(const unsigned char* in_pReply, int in_iLen, void* io_hList) {
    if (in_pReply == nullptr || in_iLen < 0 || io_hList == nullptr) {
        return -1;
    }
    // The count is the word before the entries.
    tbxbo::Reader r(in_pReply, static_cast<size_t>(in_iLen));
    // The count sits at 32, and entries start at 36.
    r.Seek(TBX_D_VPI_NSPB_SEARCH_ENTRY_AT - 4);
    const int32_t claimed = r.I32();
    if (!r.Ok()) {
        return -1;
    }
    // The number of whole 172-byte entries actually present caps the claimed count. For example, a
    // 602-byte reply leaves 566 bytes after the count, which is 3 entries, so a claim of 10 yields
    // 3. A negative claim yields 0.
    const int carried = static_cast<int>(r.Left() / TBX_D_PVM_REC_FILE_INFO_SIZE);
    const int count = claimed < 0 ? 0 : (claimed > carried ? carried : claimed);
    int added = 0;
    for (int i = 0; i < count; ++i) {
        _TBX_S_PVM_REC_FILE_INFO info{};
        // If an entry fails to decode, the loop stops and the count added so far is returned.
        if (TBX_F_PVM_OB_GetRecFileInfo(in_pReply, in_iLen, i, &info) != 1) {
            break;
        }
        _TBX_S_MPI_MON_REC_FILE file{};
        TBX_F_PVM_OB_RecFileInfoToMonRecFile(&info, &file);
        if (TBX_F_TOOLS_LIST_AddData(io_hList, &file, sizeof file) == 0) {
            // Entries added before the refusal stay in the list.
            return -2;
        }
        ++added;
    }
    return added;
}

// Pointers handed to a sink point into m_buf. Any Append or Reset invalidates them, because it
// erases or reallocates the buffer.
bool TBX_C_VPI_NSPB_DownAssembler::Append(const unsigned char* in_pData, size_t in_nLen) {
    try {
        // The records taken since the last append leave in one move.
        if (m_nRead > 0) {
            m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_nRead));
            m_nRead = 0;
        }
        if (in_pData != nullptr && in_nLen > 0) {
            m_buf.insert(m_buf.end(), in_pData, in_pData + in_nLen);
        }
    } catch (const std::bad_alloc&) {
        // On allocation failure, everything pending is dropped too, so a partial record cannot
        // later be joined with unrelated bytes.
        m_buf.clear();
        m_buf.shrink_to_fit();
        m_nRead = 0;
        return false;
    }
    return true;
}

int TBX_C_VPI_NSPB_DownAssembler::Cut(FrameSink in_pfnSink, void* in_pUser) {
    int frames = 0;
    // Twelve bytes are needed before a record's length word can be trusted.
    while (m_buf.size() - m_nRead >= TBX_D_VPI_NSPB_DOWN_RECORD_PREFIX) {
        tbxbo::Reader pending(m_buf.data() + m_nRead, m_buf.size() - m_nRead);
        pending.Skip(4);
        const uint32_t len = pending.U32();
        // A length below 12 cannot even cover its own prefix. A length above the maximum would
        // make the buffer wait for bytes forever. Either way the stream cannot be resynchronised,
        // so it is discarded.
        if (len < TBX_D_VPI_NSPB_DOWN_RECORD_PREFIX || len > TBX_D_VPI_NSPB_DOWN_RECORD_MAX) {
            Reset();
            return -1;
        }
        // One record: two words, the percentage at 9, then (in a frame record) the frame's
        // head and data.
        tbxbo::Reader rec(m_buf.data() + m_nRead, len);
        // The seek fails when fewer than len bytes are pending. The record stays unread until more
        // bytes are appended.
        if (!pending.Seek(len)) {
            break;
        }
        rec.Skip(9);
        // Every complete record updates the percent, including the short records that carry no
        // frame.
        m_iPercent = rec.U8();
        rec.Seek(TBX_D_VPI_NSPB_DOWN_RECORD_PREFIX);
        // The record is marked taken before the sink runs, so a sink refusal does not hand it over
        // again.
        m_nRead += len;
        // A frame record holds the head from 12 to 72 and the data from 72 to len. For example,
        // len 1072 gives 1000 data bytes, and len 72 updates only the percent.
        if (len >= TBX_D_VPI_NSPB_DOWN_FRAME_RECORD_MIN) {
            _TBX_S_MON_MEDIA_FRAME_HEAD head{};
            TBX_F_MON_MEDIA_FRAME_HEAD_Read(rec.Span(TBX_D_MON_MEDIA_FRAME_HEAD_SIZE),
                                            TBX_D_MON_MEDIA_FRAME_HEAD_SIZE, &head);
            if (in_pfnSink != nullptr &&
                !in_pfnSink(in_pUser, &head, rec.Here(), static_cast<int>(rec.Left()))) {
                return -2;
            }
            ++frames;
        }
    }
    return frames;
}

void TBX_C_VPI_NSPB_DownAssembler::Reset() {
    m_buf.clear();
    // shrink_to_fit also releases the capacity grown by large records.
    m_buf.shrink_to_fit();
    m_nRead = 0;
    m_iPercent = 0;
}
