// SRSP list, block and report answers read field by field (see the header).
#include "TBX_PVM_DP_SRSP_Answers.h"

#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstring>

namespace {

// The fixed SRSP message head size, under a short name.
constexpr int kHead = TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE;

// Days since 1970-01-01 for a Gregorian date. Years are counted from March, so the leap day falls
// at the end. For 1970-03-01: era 4, yoe 370, doy 0, doe 135139, giving 584388 + 135139 - 719468 =
// 59, which is Jan 1 (0) plus 59 days.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months 10 and 11 of the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

_TBX_S_TD_DATE_TIME ReadTime(tbxbo::Reader& r) {
    _TBX_S_TD_DATE_TIME t{};
    // When the date-time bytes are not there, the result is an all-zero record.
    const unsigned char* p = r.Span(TBX_D_PVM_DATE_TIME_SIZE);
    if (p != nullptr) {
        TBX_F_PVM_OB_ReadDateTime(p, TBX_D_PVM_DATE_TIME_SIZE, &t);
    }
    return t;
}

// The file information at a record's byte 164 (56 bytes), read into the record.
void ReadFileInfoFields(tbxbo::Reader& r, _TBX_S_PVM_DP_SRSP_FILE_RECORD* io_pRec) {
    // If fewer bytes than the info block remain, the record keeps its earlier values.
    // ReadFileRecordFields has zeroed it, so they are zeros there.
    const unsigned char* info = r.Span(sizeof io_pRec->byInfo);
    if (info == nullptr) {
        return;
    }
    memcpy(io_pRec->byInfo, info, sizeof io_pRec->byInfo);
    tbxbo::Reader f(info, sizeof io_pRec->byInfo); // offsets below are the record's, less 164
    io_pRec->dwTotalLen = f.U32();                 // 164
    io_pRec->iSizeKb = f.I32();                    // 168
    io_pRec->iHasVideo = f.I32();                  // 172
    io_pRec->iHasAudio = f.I32();                  // 176
    // 4 bytes at record offset 180 are not read into fields; byInfo above still holds them.
    f.Skip(4);
    io_pRec->iVideoCodec = f.U8(); // 184
    f.Skip(3);
    io_pRec->iFrameRate = f.I32();  // 188
    io_pRec->iVideoWord = f.I32();  // 192
    io_pRec->iWidth = f.U16();      // 196
    io_pRec->iHeight = f.U16();     // 198
    io_pRec->iAudioCodec = f.U16(); // 200
    f.Skip(2);
    io_pRec->iBitsPerSample = f.I32(); // 204
    io_pRec->iSampleRate = f.I32();    // 208
    io_pRec->iChannels = f.I32();      // 212
    io_pRec->iFlag = f.U8();           // 216
}

void ReadFileRecordFields(tbxbo::Reader& r, _TBX_S_PVM_DP_SRSP_FILE_RECORD* out_pRec) {
    *out_pRec = _TBX_S_PVM_DP_SRSP_FILE_RECORD{};
    r.Bytes(out_pRec->sName, 128);
    // 128 bytes are read and a zero is placed after them, so a name filling all 128 bytes still
    // ends.
    out_pRec->sName[128] = '\0';
    out_pRec->iStreamKind = r.I32();
    out_pRec->iRecordKind = r.I32();
    out_pRec->iAlarmType = r.I32();
    out_pRec->tStart = ReadTime(r);
    out_pRec->tEnd = ReadTime(r);
    // The seconds come from the read date-times. A time that did not read (year 0) gives a value
    // far before 1970.
    out_pRec->llStart = TBX_F_PVM_DP_SRSP_DateTimeToSeconds(out_pRec->tStart);
    out_pRec->llEnd = TBX_F_PVM_DP_SRSP_DateTimeToSeconds(out_pRec->tEnd);
    ReadFileInfoFields(r, out_pRec);
}

// Any code other than 2, 3 and 4, including 0, maps to H.264.
int VideoCodecId(int in_iCodec) {
    switch (in_iCodec) {
    case 2:
        return TBX_D_MON_CODEC_ID_MPEG4;
    case 3:
        return TBX_D_MON_CODEC_ID_MJPEG;
    case 4:
        return TBX_D_MON_CODEC_ID_H265;
    default:
        return TBX_D_MON_CODEC_ID_H264;
    }
}

// Codes not listed, including 0 and 2, map to 21.
int AudioCodecId(int in_iCodec) {
    switch (in_iCodec) {
    case 1:
        return 20;
    case 3:
        return 22;
    case 4:
        return 23;
    case 5:
        return 24;
    case 6:
        return 25;
    default:
        return 21;
    }
}

// The count of a list answer when its length is exactly head + size x count, else -1.
// The count of a list answer when its length is exactly head + size x count, else -1. The
// count is the head's last word; the cursor is left at the first entry.
int64_t ListCount(tbxbo::Reader& r, int in_iLen, int in_iHead, int in_iRecSize) {
    // The count is the head's last 4 bytes. With a 32-byte head and 100-byte records, count 2
    // needs a length of exactly 232; 231 or 233 gives -1.
    r.Seek(static_cast<uint64_t>(in_iHead - 4));
    const int64_t count = r.I32();
    if (!r.Ok() || count < 0 ||
        static_cast<int64_t>(in_iHead) + count * in_iRecSize != static_cast<int64_t>(in_iLen)) {
        return -1;
    }
    return count;
}

tbxbo::Reader PacketReader(const unsigned char* in_pPacket, int in_iLen) {
    // A negative length is read as an empty packet, so every read then fails.
    return tbxbo::Reader(in_pPacket, in_iLen > 0 ? static_cast<size_t>(in_iLen) : 0);
}

// A reply made of the saved order (its head type 1, result 0, body length and count set)
// followed by count entries of in_iEntrySize bytes.
bool StartReply(const unsigned char* in_pOrder, int in_iOrderLen, int64_t in_llCount, int in_iEntrySize,
                int in_iCountOff, std::vector<unsigned char>* out_pReply) {
    // Replies above INT32_MAX / 2 bytes are refused with false, and the reply is left as it was.
    const int64_t total = in_iOrderLen + in_llCount * in_iEntrySize;
    if (total > INT32_MAX / 2) {
        return false;
    }
    // The entries stay zero here; the caller writes them at order length + i × entry size.
    out_pReply->assign(static_cast<size_t>(total), 0);
    unsigned char* p = out_pReply->data();
    memcpy(p, in_pOrder, static_cast<size_t>(in_iOrderLen));
    // The order head gets type response at byte 4, result 0 at 16, and at 20 the length counted
    // from the body offset.
    tbxbo::Put32(p + 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    tbxbo::Put32(p + 16, 0);
    tbxbo::Put32(p + 20, static_cast<uint32_t>(total - TBX_D_PVM_ORDER_BODY_OFFSET));
    tbxbo::Put32(p + in_iCountOff, static_cast<uint32_t>(in_llCount));
    return true;
}

} // namespace

int64_t TBX_F_PVM_DP_SRSP_DateTimeToSeconds(const _TBX_S_TD_DATE_TIME& in_tTime) {
    // A month or day out of range is taken as 1; hours, minutes and seconds are used as given.
    // 1970-01-02 00:00:10 gives 86400 + 10 = 86410.
    const unsigned m = in_tTime.usMonth >= 1 && in_tTime.usMonth <= 12 ? in_tTime.usMonth : 1;
    const unsigned d = in_tTime.byDay >= 1 && in_tTime.byDay <= 31 ? in_tTime.byDay : 1;
    return DaysFromCivil(in_tTime.usYear, m, d) * 86400 + in_tTime.byHour * 3600 + in_tTime.byMinute * 60 +
           in_tTime.bySecond;
}

_TBX_S_TD_DATE_TIME TBX_F_PVM_DP_SRSP_SecondsToDateTime(int64_t in_llSeconds) {
    // Division rounds down for negative seconds: -1 gives day -1 and 86399 seconds, that is
    // 1969-12-31 23:59:59.
    int64_t days = in_llSeconds >= 0 ? in_llSeconds / 86400 : (in_llSeconds - 86399) / 86400;
    const int64_t secs = in_llSeconds - days * 86400;
    // Days are shifted to count from 0000-03-01, the epoch DaysFromCivil uses.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so mp 10 and 11 are January and February of the next year,
    // which is why the year gains 1 when m is 2 or less.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    _TBX_S_TD_DATE_TIME t{};
    t.usYear = static_cast<uint16_t>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
    t.usMonth = static_cast<uint16_t>(m);
    t.byDay = static_cast<uint8_t>(d);
    t.byHour = static_cast<uint8_t>(secs / 3600);
    t.byMinute = static_cast<uint8_t>(secs / 60 % 60);
    t.bySecond = static_cast<uint8_t>(secs % 60);
    return t;
}

void TBX_F_PVM_DP_SRSP_ReadFileInfo(const unsigned char* in_pInfo, _TBX_S_PVM_DP_SRSP_FILE_RECORD* io_pRec) {
    // The pointer must cover the whole byInfo size; the reader is bounded by that size, not by the
    // caller.
    tbxbo::Reader r(in_pInfo, sizeof io_pRec->byInfo);
    ReadFileInfoFields(r, io_pRec);
}

int TBX_F_PVM_DP_SRSP_ReadFileRecord(const unsigned char* in_pRec, int in_iLen,
                                     _TBX_S_PVM_DP_SRSP_FILE_RECORD* out_pRec) {
    // The input must hold at least one whole record; bytes past it are not read.
    if (in_pRec == nullptr || out_pRec == nullptr || in_iLen < TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE) {
        return 0;
    }
    tbxbo::Reader r(in_pRec, TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE);
    ReadFileRecordFields(r, out_pRec);
    return 1;
}

int TBX_F_PVM_DP_SRSP_ReadFileList(const unsigned char* in_pPacket, int in_iLen,
                                   std::vector<_TBX_S_PVM_DP_SRSP_FILE_RECORD>* out_pList) {
    tbxbo::Reader r = PacketReader(in_pPacket, in_iLen);
    const int64_t count =
        ListCount(r, in_iLen, TBX_D_PVM_DP_SRSP_QUERY_FILE_RSP_HEAD, TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE);
    if (count < 0) {
        return 0;
    }
    // The list is sized to the count, then filled in order. A count of 0 gives an empty list and
    // still returns 1.
    out_pList->assign(static_cast<size_t>(count), _TBX_S_PVM_DP_SRSP_FILE_RECORD{});
    for (int64_t i = 0; i < count; ++i) {
        ReadFileRecordFields(r, &(*out_pList)[static_cast<size_t>(i)]);
    }
    return 1;
}

int TBX_F_PVM_DP_SRSP_BuildQueryRecFileReply(const unsigned char* in_pOrder, int in_iOrderLen,
                                             const unsigned char* in_pPacket, int in_iLen,
                                             std::vector<unsigned char>* out_pReply) {
    // The order must have exactly the query order length.
    if (in_pOrder == nullptr || in_iOrderLen != TBX_D_PVM_DP_SRSP_QUERY_RECFILE_ORDER_LEN) {
        return 0;
    }
    std::vector<_TBX_S_PVM_DP_SRSP_FILE_RECORD> list;
    if (TBX_F_PVM_DP_SRSP_ReadFileList(in_pPacket, in_iLen, &list) == 0 ||
        !StartReply(in_pOrder, in_iOrderLen, static_cast<int64_t>(list.size()), TBX_D_PVM_REC_FILE_INFO_SIZE,
                    56, out_pReply)) {
        return 0;
    }
    // The type mask at order byte 52 becomes every entry's file type.
    const uint32_t mask = tbxbo::Get32(in_pOrder + 52);
    for (size_t i = 0; i < list.size(); ++i) {
        const _TBX_S_PVM_DP_SRSP_FILE_RECORD& f = list[i];
        _TBX_S_PVM_REC_FILE_INFO e{};
        tbxbo::CopyText(e.sFileName, sizeof e.sFileName, f.sName);
        // The recorded length in seconds, end minus start.
        e.dwRecTimeLen = static_cast<uint32_t>(f.llEnd - f.llStart);
        // Kilobytes × 1024, kept in 32 bits: 5000 KB gives 5120000.
        e.dwFileSize = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(f.iSizeKb)) * 1024u);
        e.dwFileType = mask;
        e.tStartTime = f.tStart;
        e.tEndTime = f.tEnd;
        // Stream kind 1 gives 1; any other kind gives 0x0102.
        e.usParam1 = f.iStreamKind == 1 ? 1 : 0x0102;
        TBX_F_PVM_OB_WriteRecFileInfo(&e,
                                      out_pReply->data() + in_iOrderLen + i * TBX_D_PVM_REC_FILE_INFO_SIZE,
                                      TBX_D_PVM_REC_FILE_INFO_SIZE);
    }
    return 1;
}

int TBX_F_PVM_DP_SRSP_BuildNspReply(const unsigned char* in_pOrder, int in_iOrderLen, uint16_t in_usFunc,
                                    const unsigned char* in_pPacket, int in_iLen, int in_iChannel,
                                    std::vector<unsigned char>* out_pReply) {
    if (in_pOrder == nullptr || in_iOrderLen != TBX_D_PVM_DP_SRSP_NSP_ORDER_LEN) {
        return 0;
    }
    int head = 0, recSize = 0;
    // Each function has its own head size and record size; any other function is refused.
    switch (in_usFunc) {
    case P3_QUERY_FILE:
        head = TBX_D_PVM_DP_SRSP_QUERY_FILE_RSP_HEAD, recSize = TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE;
        break;
    case P3_NSP_QUERY_FILE:
        head = TBX_D_PVM_DP_SRSP_NSP_QUERY_FILE_RSP_HEAD, recSize = TBX_D_PVM_DP_SRSP_NSP_RECORD_SIZE;
        break;
    case P3_NSP_QUERY_FILE_RANGE:
        head = TBX_D_PVM_DP_SRSP_RANGE_RSP_HEAD, recSize = TBX_D_PVM_DP_SRSP_RANGE_RECORD_SIZE;
        break;
    default:
        return 0;
    }
    tbxbo::Reader packet = PacketReader(in_pPacket, in_iLen);
    const int64_t count = ListCount(packet, in_iLen, head, recSize);
    if (count < 0 ||
        !StartReply(in_pOrder, in_iOrderLen, count, TBX_D_MON_FILE_HEAD_INFO_SIZE, 88, out_pReply)) {
        return 0;
    }
    // Stream kind 2 is kept and anything else is 1. Record kinds 2 and 3 are kept and others are
    // 1. File types 2 to 15 are kept and others are 1, so 0 and 16 both give 1.
    auto streamKind = [](int v) { return v == 2 ? 2 : 1; };
    auto recordKind = [](int v) { return v == 3 || v == 2 ? v : 1; };
    auto fileType = [](int v) { return v >= 2 && v <= 15 ? v : 1; };
    for (int64_t i = 0; i < count; ++i) {
        // Each record gets its own cursor bounded to its span. ListCount has already proved all
        // spans are in the packet.
        tbxbo::Reader r(packet.Span(static_cast<uint64_t>(recSize)), static_cast<size_t>(recSize));
        unsigned char* o = out_pReply->data() + in_iOrderLen + i * TBX_D_MON_FILE_HEAD_INFO_SIZE;
        // A range record fills only the two words at output 140 and 144 and the 24 time bytes at
        // 148. The name and the other fields stay zero.
        if (in_usFunc == P3_NSP_QUERY_FILE_RANGE) {
            r.Skip(4);
            tbxbo::Put32(o + 140, static_cast<uint32_t>(r.I32())); // 4
            tbxbo::Put32(o + 144, static_cast<uint32_t>(r.I32())); // 8
            r.Bytes(o + 148, 24);                                  // 12: start and end
            continue;
        }
        char name[128];
        // Up to 127 characters are read and written into the 128-byte output name field; the
        // trailing numbers give input offsets.
        r.Text(name, sizeof name); // at most 127 characters
        tbxbo::PutText(o, name, 128);
        if (in_usFunc == P3_NSP_QUERY_FILE) {
            tbxbo::Put32(o + 128, r.U16());                                   // 128
            tbxbo::Put32(o + 132, r.U8());                                    // 130
            tbxbo::Put32(o + 136, static_cast<uint32_t>(streamKind(r.U8()))); // 131
            tbxbo::Put32(o + 140, static_cast<uint32_t>(recordKind(r.U8()))); // 132
            tbxbo::Put32(o + 144, static_cast<uint32_t>(fileType(r.U8())));   // 133
            r.Skip(2);
            r.Bytes(o + 148, 24);                                                // 136
            tbxbo::Put32(o + 172, r.U32());                                      // 160
            tbxbo::Put32(o + 176, r.U32());                                      // 164
            tbxbo::Put32(o + 180, r.U8());                                       // 168
            tbxbo::Put32(o + 184, r.U8());                                       // 169
            tbxbo::Put32(o + 188, static_cast<uint32_t>(VideoCodecId(r.U8())));  // 170
            tbxbo::Put32(o + 192, r.U8());                                       // 171
            tbxbo::Put32(o + 196, r.U32());                                      // 172
            r.Bytes(o + 200, 4);                                                 // 176
            tbxbo::Put32(o + 204, static_cast<uint32_t>(AudioCodecId(r.U16()))); // 180
            tbxbo::Put32(o + 208, r.U16());                                      // 182
            tbxbo::Put32(o + 212, r.U32());                                      // 184
            tbxbo::Put32(o + 216, r.U16());                                      // 188
            tbxbo::Put32(o + 220, r.U8() == 1 ? 1 : 2);                          // 190
        } else {
            // The channel comes from the caller, not from the record; output offset 132 stays
            // zero.
            tbxbo::Put32(o + 128, static_cast<uint32_t>(in_iChannel));
            tbxbo::Put32(o + 136, static_cast<uint32_t>(streamKind(r.I32()))); // 128
            tbxbo::Put32(o + 140, static_cast<uint32_t>(recordKind(r.I32()))); // 132
            tbxbo::Put32(o + 144, static_cast<uint32_t>(fileType(r.I32())));   // 136
            r.Bytes(o + 148, 24);                                              // 140
            r.Bytes(o + 172, 16);                                              // 164
            r.Skip(4);
            tbxbo::Put32(o + 188, static_cast<uint32_t>(VideoCodecId(r.U8()))); // 184
            r.Skip(3);
            r.Bytes(o + 192, 12); // 188, 192 and the two 16-bit values
            tbxbo::Put32(o + 204, static_cast<uint32_t>(AudioCodecId(r.U16()))); // 200
            r.Skip(2);
            r.Bytes(o + 208, 12);                       // 204
            tbxbo::Put32(o + 220, r.U8() == 1 ? 1 : 2); // 216
        }
    }
    return 1;
}

int TBX_F_PVM_DP_SRSP_ReadDownloadFrame(const unsigned char* in_pPacket, int in_iLen,
                                        _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME* out_pFrame) {
    if (in_pPacket == nullptr) {
        return 0;
    }
    tbxbo::Reader r = PacketReader(in_pPacket, in_iLen);
    _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME f{};
    // The frame fields start at packet byte 34. In the kind byte the low 4 bits are the frame kind
    // and bits 4 to 5 the block state, so 0x25 gives kind 5, state 2.
    r.Seek(34);
    f.iMediaType = r.U8();
    const uint8_t kind = r.U8();
    f.iFrameKind = kind & 0x0F;
    f.iBlockState = (kind >> 4) & 0x03;
    f.iCodec = r.U8();
    f.iFrameRate = r.U8();
    r.Skip(2);
    f.dwIndexPos = r.U32();
    f.dwPosition = r.U32();
    f.tTime = ReadTime(r);
    // The payload starts at byte 64. A shorter packet fails here and returns 0 with the frame
    // untouched.
    r.Seek(64);
    if (!r.Ok()) {
        return 0;
    }
    f.llTime = TBX_F_PVM_DP_SRSP_DateTimeToSeconds(f.tTime);
    // The payload points into the caller's packet and runs to its end.
    f.pData = r.Here();
    f.iDataLen = static_cast<int>(r.Left());
    *out_pFrame = f;
    return 1;
}

int TBX_F_PVM_DP_SRSP_BuildDataReply(const unsigned char* in_pOrder, int in_iOrderLen, int in_iCopyLen,
                                     int in_iResult, const unsigned char* in_pPacket, int in_iLen,
                                     int in_iAnswerOff, int in_iCountOff, int in_iBodyLen, int in_iFixedLen,
                                     std::vector<unsigned char>* out_pReply) {
    tbxbo::Reader r = PacketReader(in_pPacket, in_iLen);
    // The copied order must reach past the count field, and the answer offset must lie inside the
    // packet.
    if (in_pOrder == nullptr || in_pPacket == nullptr || in_iOrderLen < in_iCopyLen ||
        in_iCopyLen < in_iCountOff || in_iCountOff < TBX_D_PVM_ORDER_MSG_HEAD_SIZE || in_iAnswerOff < 0 ||
        !r.Seek(static_cast<uint64_t>(in_iAnswerOff))) {
        return 0;
    }
    // n starts as all packet bytes after the answer offset.
    int64_t n = static_cast<int64_t>(r.Left());
    // With a fixed length, a success (result 0) needs at least that many bytes, and a failure
    // takes what there is up to it. Fixed 16 with 10 bytes left gives 0 for result 0, else n = 10.
    if (in_iFixedLen > 0) {
        if (in_iResult == 0 && n < in_iFixedLen) {
            return 0;
        }
        n = n < in_iFixedLen ? n : in_iFixedLen;
    }
    // The reply is everything up to the count offset, the 4-byte count and n data bytes; the order
    // copy is cut to that total.
    const int64_t total = static_cast<int64_t>(in_iCountOff) + 4 + n;
    out_pReply->assign(static_cast<size_t>(total), 0);
    unsigned char* p = out_pReply->data();
    memcpy(p, in_pOrder, static_cast<size_t>(in_iCopyLen < total ? in_iCopyLen : total));
    tbxbo::Put32(p + 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    tbxbo::Put32(p + 16, static_cast<uint32_t>(in_iResult));
    // A negative body length means the length is worked out from the reply's total.
    tbxbo::Put32(p + 20,
                 static_cast<uint32_t>(in_iBodyLen >= 0 ? in_iBodyLen : total - TBX_D_PVM_ORDER_BODY_OFFSET));
    tbxbo::Put32(p + in_iCountOff, static_cast<uint32_t>(n));
    if (n > 0) {
        r.Bytes(p + in_iCountOff + 4, static_cast<size_t>(n));
    }
    return 1;
}

int TBX_F_PVM_DP_SRSP_FillUserPop(unsigned char* io_pOrder, const unsigned char* in_pPacket, int in_iLen) {
    // The user's word at 56, the count of rights at 60 and the rights after it.
    tbxbo::Reader r = PacketReader(in_pPacket, in_iLen);
    r.Seek(56);
    const uint32_t word = r.U32();
    int32_t count = r.I32();
    // The count is clamped into 0 to TBX_D_PVM_OB_USER_RIGHT_NUM, so -5 gives 0. The rights for
    // that many entries must then be present.
    count = count < 0 ? 0 : (count > TBX_D_PVM_OB_USER_RIGHT_NUM ? TBX_D_PVM_OB_USER_RIGHT_NUM : count);
    const unsigned char* rights = r.Span(static_cast<uint64_t>(count) * 4);
    if (!r.Ok()) {
        return 0;
    }
    // The order gets the word at 60, the count at 64 and the rights from 68.
    tbxbo::Put32(io_pOrder + 60, word);
    tbxbo::Put32(io_pOrder + 64, static_cast<uint32_t>(count));
    memcpy(io_pOrder + 68, rights, static_cast<size_t>(count) * 4);
    return 1;
}

int TBX_F_PVM_DP_SRSP_FillVerInfo(unsigned char* io_pOrder, const unsigned char* in_pPacket, int in_iLen) {
    tbxbo::Reader r = PacketReader(in_pPacket, in_iLen);
    r.Seek(24);
    const unsigned char* ver = r.Span(16); // two 8-byte values
    if (ver == nullptr) {
        return 0;
    }
    // Packet bytes 24 to 39 go to order bytes 28 to 43.
    memcpy(io_pOrder + 28, ver, 16);
    return 1;
}

int TBX_F_PVM_DP_SRSP_FillWord(unsigned char* io_pOrder, int in_iOrderOff, const unsigned char* in_pPacket,
                               int in_iLen, int in_iAnswerOff) {
    tbxbo::Reader r = PacketReader(in_pPacket, in_iLen);
    // A negative or out-of-packet answer offset gives 0 and leaves the order unchanged.
    if (in_iAnswerOff < 0 || !r.Seek(static_cast<uint64_t>(in_iAnswerOff))) {
        return 0;
    }
    const unsigned char* word = r.Span(4);
    if (word == nullptr) {
        return 0;
    }
    memcpy(io_pOrder + in_iOrderOff, word, 4);
    return 1;
}

int TBX_F_PVM_DP_SRSP_FillSnapshot(unsigned char* io_pOrder, const unsigned char* in_pPacket, int in_iLen) {
    tbxbo::Reader r = PacketReader(in_pPacket, in_iLen);
    r.Seek(20);
    const unsigned char* shot = r.Span(8 + 256); // a word pair, then the picture's 256 bytes
    if (shot == nullptr) {
        return 0;
    }
    // The word pair and picture bytes from packet byte 20 go to order byte 28.
    memcpy(io_pOrder + 28, shot, 8 + 256);
    return 1;
}

int TBX_F_PVM_DP_SRSP_ReadAlarm(const unsigned char* in_pPacket, int in_iLen, uint16_t in_usFunc,
                                _TBX_S_PVM_OB_ALARM_DATA* out_pAlarm, uint32_t* out_pdwChannel) {
    if (in_pPacket == nullptr || out_pAlarm == nullptr || out_pdwChannel == nullptr) {
        return 0;
    }
    // Fixed part of each layout, and where its text begins (the text runs to the end).
    int textOff = 0;
    switch (in_usFunc) {
    case P5_UP_ALARM_INFO:
        textOff = 44;
        break;
    case P5_SEND_ALARM_INFO:
        textOff = 40;
        break;
    case P5_EX_SEND_ALARM_INFO:
        textOff = 72;
        break;
    default:
        return 0;
    }
    tbxbo::Reader r = PacketReader(in_pPacket, in_iLen);
    _TBX_S_PVM_OB_ALARM_DATA a{};
    uint32_t channel = 0;
    // All three layouts start at byte 20. With a 12-byte date-time each adds up to its text
    // offset: 20+4+4+12+4 = 44, 20+4+12+4 = 40, 20+32+4+12+4 = 72.
    r.Seek(20);
    switch (in_usFunc) {
    case P5_UP_ALARM_INFO:
        channel = r.U32();
        a.iAlarmType = r.I32();
        a.tAlarmTime = ReadTime(r);
        a.iAlarmState = r.I32();
        break;
    case P5_SEND_ALARM_INFO:
        channel = r.U32();
        a.tAlarmTime = ReadTime(r);
        a.iAlarmType = r.I32();
        break;
    default:
        r.Text(a.sAlarmSource, 32);
        channel = r.U32();
        a.tAlarmTime = ReadTime(r);
        a.iAlarmType = r.I32();
        break;
    }
    // A short read or a layout that does not end at its text offset gives 0, with both outputs
    // untouched.
    if (!r.Ok() || r.Pos() != static_cast<size_t>(textOff)) {
        return 0;
    }
    *out_pAlarm = a;
    *out_pdwChannel = channel;
    // The text: what came, at most the field less its terminator.
    const int avail = static_cast<int>(r.Left());
    // At most the field less one byte is copied, leaving room for the zero.
    const int n = avail < static_cast<int>(sizeof out_pAlarm->sAlarmText) - 1
                      ? avail
                      : static_cast<int>(sizeof out_pAlarm->sAlarmText) - 1;
    r.Bytes(out_pAlarm->sAlarmText, static_cast<size_t>(n));
    out_pAlarm->sAlarmText[n] = '\0';
    // The text is cut again at its first zero byte, so bytes after a zero inside it are not kept.
    out_pAlarm->sAlarmText[strnlen(out_pAlarm->sAlarmText, static_cast<size_t>(n))] = '\0';
    return 1;
}
