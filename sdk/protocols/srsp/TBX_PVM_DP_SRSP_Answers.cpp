// SRSP list, block and report answers read field by field (see the header).
#include "TBX_PVM_DP_SRSP_Answers.h"

#include "TBX_PVM_DP_SRSP_ProDefine.h"
#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstring>

namespace {

constexpr int kHead = TBX_D_PVM_DP_SRSP_MSG_HEAD_SIZE;

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

_TBX_S_TD_DATE_TIME ReadTime(const unsigned char* in_p) {
    _TBX_S_TD_DATE_TIME t{};
    TBX_F_PVM_OB_ReadDateTime(in_p, TBX_D_PVM_DATE_TIME_SIZE, &t);
    return t;
}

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
int64_t ListCount(const unsigned char* in_pPacket, int in_iLen, int in_iHead, int in_iCountOff,
                  int in_iRecSize) {
    if (in_pPacket == nullptr || in_iLen < in_iHead) {
        return -1;
    }
    const int64_t count = tbxbo::Get32s(in_pPacket + in_iCountOff);
    if (count < 0 || static_cast<int64_t>(in_iHead) + count * in_iRecSize != static_cast<int64_t>(in_iLen)) {
        return -1;
    }
    return count;
}

// A reply made of the saved order (its head type 1, result 0, body length and count set)
// followed by count entries of in_iEntrySize bytes.
bool StartReply(const unsigned char* in_pOrder, int in_iOrderLen, int64_t in_llCount, int in_iEntrySize,
                int in_iCountOff, std::vector<unsigned char>* out_pReply) {
    const int64_t total = in_iOrderLen + in_llCount * in_iEntrySize;
    if (total > INT32_MAX / 2) {
        return false;
    }
    out_pReply->assign(static_cast<size_t>(total), 0);
    unsigned char* p = out_pReply->data();
    memcpy(p, in_pOrder, static_cast<size_t>(in_iOrderLen));
    tbxbo::Put32(p + 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    tbxbo::Put32(p + 16, 0);
    tbxbo::Put32(p + 20, static_cast<uint32_t>(total - TBX_D_PVM_ORDER_BODY_OFFSET));
    tbxbo::Put32(p + in_iCountOff, static_cast<uint32_t>(in_llCount));
    return true;
}

} // namespace

int64_t TBX_F_PVM_DP_SRSP_DateTimeToSeconds(const _TBX_S_TD_DATE_TIME& in_tTime) {
    const unsigned m = in_tTime.usMonth >= 1 && in_tTime.usMonth <= 12 ? in_tTime.usMonth : 1;
    const unsigned d = in_tTime.byDay >= 1 && in_tTime.byDay <= 31 ? in_tTime.byDay : 1;
    return DaysFromCivil(in_tTime.usYear, m, d) * 86400 + in_tTime.byHour * 3600 + in_tTime.byMinute * 60 +
           in_tTime.bySecond;
}

_TBX_S_TD_DATE_TIME TBX_F_PVM_DP_SRSP_SecondsToDateTime(int64_t in_llSeconds) {
    int64_t days = in_llSeconds >= 0 ? in_llSeconds / 86400 : (in_llSeconds - 86399) / 86400;
    const int64_t secs = in_llSeconds - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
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
    memcpy(io_pRec->byInfo, in_pInfo, sizeof io_pRec->byInfo);
    const unsigned char* p = in_pInfo - 164; // record offsets below
    io_pRec->dwTotalLen = tbxbo::Get32(p + 164);
    io_pRec->iSizeKb = tbxbo::Get32s(p + 168);
    io_pRec->iHasVideo = tbxbo::Get32s(p + 172);
    io_pRec->iHasAudio = tbxbo::Get32s(p + 176);
    io_pRec->iVideoCodec = p[184];
    io_pRec->iFrameRate = tbxbo::Get32s(p + 188);
    io_pRec->iVideoWord = tbxbo::Get32s(p + 192);
    io_pRec->iWidth = tbxbo::Get16(p + 196);
    io_pRec->iHeight = tbxbo::Get16(p + 198);
    io_pRec->iAudioCodec = tbxbo::Get16(p + 200);
    io_pRec->iBitsPerSample = tbxbo::Get32s(p + 204);
    io_pRec->iSampleRate = tbxbo::Get32s(p + 208);
    io_pRec->iChannels = tbxbo::Get32s(p + 212);
    io_pRec->iFlag = p[216];
}

int TBX_F_PVM_DP_SRSP_ReadFileRecord(const unsigned char* in_pRec, int in_iLen,
                                     _TBX_S_PVM_DP_SRSP_FILE_RECORD* out_pRec) {
    if (in_pRec == nullptr || out_pRec == nullptr || in_iLen < TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE) {
        return 0;
    }
    *out_pRec = _TBX_S_PVM_DP_SRSP_FILE_RECORD{};
    memcpy(out_pRec->sName, in_pRec, 128);
    out_pRec->sName[128] = '\0';
    out_pRec->iStreamKind = tbxbo::Get32s(in_pRec + 128);
    out_pRec->iRecordKind = tbxbo::Get32s(in_pRec + 132);
    out_pRec->iAlarmType = tbxbo::Get32s(in_pRec + 136);
    out_pRec->tStart = ReadTime(in_pRec + 140);
    out_pRec->tEnd = ReadTime(in_pRec + 152);
    out_pRec->llStart = TBX_F_PVM_DP_SRSP_DateTimeToSeconds(out_pRec->tStart);
    out_pRec->llEnd = TBX_F_PVM_DP_SRSP_DateTimeToSeconds(out_pRec->tEnd);
    TBX_F_PVM_DP_SRSP_ReadFileInfo(in_pRec + 164, out_pRec);
    return 1;
}

int TBX_F_PVM_DP_SRSP_ReadFileList(const unsigned char* in_pPacket, int in_iLen,
                                   std::vector<_TBX_S_PVM_DP_SRSP_FILE_RECORD>* out_pList) {
    const int64_t count = ListCount(in_pPacket, in_iLen, TBX_D_PVM_DP_SRSP_QUERY_FILE_RSP_HEAD, 64,
                                    TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE);
    if (count < 0) {
        return 0;
    }
    out_pList->assign(static_cast<size_t>(count), _TBX_S_PVM_DP_SRSP_FILE_RECORD{});
    for (int64_t i = 0; i < count; ++i) {
        TBX_F_PVM_DP_SRSP_ReadFileRecord(in_pPacket + TBX_D_PVM_DP_SRSP_QUERY_FILE_RSP_HEAD +
                                             i * TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE,
                                         TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE, &(*out_pList)[i]);
    }
    return 1;
}

int TBX_F_PVM_DP_SRSP_BuildQueryRecFileReply(const unsigned char* in_pOrder, int in_iOrderLen,
                                             const unsigned char* in_pPacket, int in_iLen,
                                             std::vector<unsigned char>* out_pReply) {
    if (in_pOrder == nullptr || in_iOrderLen != TBX_D_PVM_DP_SRSP_QUERY_RECFILE_ORDER_LEN) {
        return 0;
    }
    std::vector<_TBX_S_PVM_DP_SRSP_FILE_RECORD> list;
    if (TBX_F_PVM_DP_SRSP_ReadFileList(in_pPacket, in_iLen, &list) == 0 ||
        !StartReply(in_pOrder, in_iOrderLen, static_cast<int64_t>(list.size()), TBX_D_PVM_REC_FILE_INFO_SIZE,
                    56, out_pReply)) {
        return 0;
    }
    const uint32_t mask = tbxbo::Get32(in_pOrder + 52);
    for (size_t i = 0; i < list.size(); ++i) {
        const _TBX_S_PVM_DP_SRSP_FILE_RECORD& f = list[i];
        _TBX_S_PVM_REC_FILE_INFO e{};
        tbxbo::CopyText(e.sFileName, sizeof e.sFileName, f.sName);
        e.dwRecTimeLen = static_cast<uint32_t>(f.llEnd - f.llStart);
        e.dwFileSize = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(f.iSizeKb)) * 1024u);
        e.dwFileType = mask;
        e.tStartTime = f.tStart;
        e.tEndTime = f.tEnd;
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
    int head = 0, countOff = 0, recSize = 0;
    switch (in_usFunc) {
    case P3_QUERY_FILE:
        head = TBX_D_PVM_DP_SRSP_QUERY_FILE_RSP_HEAD, countOff = 64,
        recSize = TBX_D_PVM_DP_SRSP_FILE_RECORD_SIZE;
        break;
    case P3_NSP_QUERY_FILE:
        head = TBX_D_PVM_DP_SRSP_NSP_QUERY_FILE_RSP_HEAD, countOff = 84,
        recSize = TBX_D_PVM_DP_SRSP_NSP_RECORD_SIZE;
        break;
    case P3_NSP_QUERY_FILE_RANGE:
        head = TBX_D_PVM_DP_SRSP_RANGE_RSP_HEAD, countOff = 80, recSize = TBX_D_PVM_DP_SRSP_RANGE_RECORD_SIZE;
        break;
    default:
        return 0;
    }
    const int64_t count = ListCount(in_pPacket, in_iLen, head, countOff, recSize);
    if (count < 0 ||
        !StartReply(in_pOrder, in_iOrderLen, count, TBX_D_MON_FILE_HEAD_INFO_SIZE, 88, out_pReply)) {
        return 0;
    }
    auto streamKind = [](int v) { return v == 2 ? 2 : 1; };
    auto recordKind = [](int v) { return v == 3 || v == 2 ? v : 1; };
    auto fileType = [](int v) { return v >= 2 && v <= 15 ? v : 1; };
    for (int64_t i = 0; i < count; ++i) {
        const unsigned char* r = in_pPacket + head + i * recSize;
        unsigned char* o = out_pReply->data() + in_iOrderLen + i * TBX_D_MON_FILE_HEAD_INFO_SIZE;
        if (in_usFunc == P3_NSP_QUERY_FILE_RANGE) {
            tbxbo::Put32(o + 140, static_cast<uint32_t>(tbxbo::Get32s(r + 4)));
            tbxbo::Put32(o + 144, static_cast<uint32_t>(tbxbo::Get32s(r + 8)));
            memcpy(o + 148, r + 12, 24); // start and end
            continue;
        }
        char name[128];
        tbxbo::GetText(r, name, sizeof name); // at most 127 characters
        tbxbo::PutText(o, name, 128);
        if (in_usFunc == P3_NSP_QUERY_FILE) {
            tbxbo::Put32(o + 128, tbxbo::Get16(r + 128));
            tbxbo::Put32(o + 132, r[130]);
            tbxbo::Put32(o + 136, static_cast<uint32_t>(streamKind(r[131])));
            tbxbo::Put32(o + 140, static_cast<uint32_t>(recordKind(r[132])));
            tbxbo::Put32(o + 144, static_cast<uint32_t>(fileType(r[133])));
            memcpy(o + 148, r + 136, 24);
            tbxbo::Put32(o + 172, tbxbo::Get32(r + 160));
            tbxbo::Put32(o + 176, tbxbo::Get32(r + 164));
            tbxbo::Put32(o + 180, r[168]);
            tbxbo::Put32(o + 184, r[169]);
            tbxbo::Put32(o + 188, static_cast<uint32_t>(VideoCodecId(r[170])));
            tbxbo::Put32(o + 192, r[171]);
            tbxbo::Put32(o + 196, tbxbo::Get32(r + 172));
            memcpy(o + 200, r + 176, 4);
            tbxbo::Put32(o + 204, static_cast<uint32_t>(AudioCodecId(tbxbo::Get16(r + 180))));
            tbxbo::Put32(o + 208, tbxbo::Get16(r + 182));
            tbxbo::Put32(o + 212, tbxbo::Get32(r + 184));
            tbxbo::Put32(o + 216, tbxbo::Get16(r + 188));
            tbxbo::Put32(o + 220, r[190] == 1 ? 1 : 2);
        } else {
            tbxbo::Put32(o + 128, static_cast<uint32_t>(in_iChannel));
            tbxbo::Put32(o + 136, static_cast<uint32_t>(streamKind(tbxbo::Get32s(r + 128))));
            tbxbo::Put32(o + 140, static_cast<uint32_t>(recordKind(tbxbo::Get32s(r + 132))));
            tbxbo::Put32(o + 144, static_cast<uint32_t>(fileType(tbxbo::Get32s(r + 136))));
            memcpy(o + 148, r + 140, 24);
            memcpy(o + 172, r + 164, 16);
            tbxbo::Put32(o + 188, static_cast<uint32_t>(VideoCodecId(r[184])));
            memcpy(o + 192, r + 188, 12); // 188, 192 and the two 16-bit values
            tbxbo::Put32(o + 204, static_cast<uint32_t>(AudioCodecId(tbxbo::Get16(r + 200))));
            memcpy(o + 208, r + 204, 12);
            tbxbo::Put32(o + 220, r[216] == 1 ? 1 : 2);
        }
    }
    return 1;
}

int TBX_F_PVM_DP_SRSP_ReadDownloadFrame(const unsigned char* in_pPacket, int in_iLen,
                                        _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME* out_pFrame) {
    if (in_pPacket == nullptr || in_iLen < 64) {
        return 0;
    }
    *out_pFrame = _TBX_S_PVM_DP_SRSP_DOWNLOAD_FRAME{};
    out_pFrame->iMediaType = in_pPacket[34];
    out_pFrame->iFrameKind = in_pPacket[35] & 0x0F;
    out_pFrame->iBlockState = (in_pPacket[35] >> 4) & 0x03;
    out_pFrame->iCodec = in_pPacket[36];
    out_pFrame->iFrameRate = in_pPacket[37];
    out_pFrame->dwIndexPos = tbxbo::Get32(in_pPacket + 40);
    out_pFrame->dwPosition = tbxbo::Get32(in_pPacket + 44);
    out_pFrame->tTime = ReadTime(in_pPacket + 48);
    out_pFrame->llTime = TBX_F_PVM_DP_SRSP_DateTimeToSeconds(out_pFrame->tTime);
    out_pFrame->pData = in_pPacket + 64;
    out_pFrame->iDataLen = in_iLen - 64;
    return 1;
}

int TBX_F_PVM_DP_SRSP_BuildDataReply(const unsigned char* in_pOrder, int in_iOrderLen, int in_iCopyLen,
                                     int in_iResult, const unsigned char* in_pPacket, int in_iLen,
                                     int in_iAnswerOff, int in_iCountOff, int in_iBodyLen, int in_iFixedLen,
                                     std::vector<unsigned char>* out_pReply) {
    if (in_pOrder == nullptr || in_pPacket == nullptr || in_iOrderLen < in_iCopyLen ||
        in_iCopyLen < in_iCountOff || in_iCountOff < TBX_D_PVM_ORDER_MSG_HEAD_SIZE ||
        in_iLen < in_iAnswerOff) {
        return 0;
    }
    int64_t n = static_cast<int64_t>(in_iLen) - in_iAnswerOff;
    if (in_iFixedLen > 0) {
        if (in_iResult == 0 && n < in_iFixedLen) {
            return 0;
        }
        n = n < in_iFixedLen ? n : in_iFixedLen;
    }
    const int64_t total = static_cast<int64_t>(in_iCountOff) + 4 + n;
    out_pReply->assign(static_cast<size_t>(total), 0);
    unsigned char* p = out_pReply->data();
    memcpy(p, in_pOrder, static_cast<size_t>(in_iCopyLen < total ? in_iCopyLen : total));
    tbxbo::Put32(p + 4, TBX_D_PVM_ORDER_MSG_TYPE_RESPONSE);
    tbxbo::Put32(p + 16, static_cast<uint32_t>(in_iResult));
    tbxbo::Put32(p + 20,
                 static_cast<uint32_t>(in_iBodyLen >= 0 ? in_iBodyLen : total - TBX_D_PVM_ORDER_BODY_OFFSET));
    tbxbo::Put32(p + in_iCountOff, static_cast<uint32_t>(n));
    if (n > 0) {
        memcpy(p + in_iCountOff + 4, in_pPacket + in_iAnswerOff, static_cast<size_t>(n));
    }
    return 1;
}

int TBX_F_PVM_DP_SRSP_FillUserPop(unsigned char* io_pOrder, const unsigned char* in_pPacket, int in_iLen) {
    if (in_pPacket == nullptr || in_iLen < 64) {
        return 0;
    }
    int32_t count = tbxbo::Get32s(in_pPacket + 60);
    count = count < 0 ? 0 : (count > TBX_D_PVM_OB_USER_RIGHT_NUM ? TBX_D_PVM_OB_USER_RIGHT_NUM : count);
    if (static_cast<int64_t>(in_iLen) < 64 + 4 * static_cast<int64_t>(count)) {
        return 0;
    }
    tbxbo::Put32(io_pOrder + 60, tbxbo::Get32(in_pPacket + 56));
    tbxbo::Put32(io_pOrder + 64, static_cast<uint32_t>(count));
    memcpy(io_pOrder + 68, in_pPacket + 64, static_cast<size_t>(count) * 4);
    return 1;
}

int TBX_F_PVM_DP_SRSP_FillVerInfo(unsigned char* io_pOrder, const unsigned char* in_pPacket, int in_iLen) {
    if (in_pPacket == nullptr || in_iLen < 40) {
        return 0;
    }
    memcpy(io_pOrder + 28, in_pPacket + 24, 8);
    memcpy(io_pOrder + 36, in_pPacket + 32, 8);
    return 1;
}

int TBX_F_PVM_DP_SRSP_FillWord(unsigned char* io_pOrder, int in_iOrderOff, const unsigned char* in_pPacket,
                               int in_iLen, int in_iAnswerOff) {
    if (in_pPacket == nullptr || in_iLen < in_iAnswerOff + 4) {
        return 0;
    }
    memcpy(io_pOrder + in_iOrderOff, in_pPacket + in_iAnswerOff, 4);
    return 1;
}

int TBX_F_PVM_DP_SRSP_FillSnapshot(unsigned char* io_pOrder, const unsigned char* in_pPacket, int in_iLen) {
    if (in_pPacket == nullptr || in_iLen < 28 + 256) {
        return 0;
    }
    memcpy(io_pOrder + 28, in_pPacket + 20, 8);
    memcpy(io_pOrder + 36, in_pPacket + 28, 256);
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
    if (in_iLen < textOff) {
        return 0;
    }
    *out_pAlarm = _TBX_S_PVM_OB_ALARM_DATA{};
    const unsigned char* p = in_pPacket;
    switch (in_usFunc) {
    case P5_UP_ALARM_INFO:
        *out_pdwChannel = tbxbo::Get32(p + 20);
        out_pAlarm->iAlarmType = tbxbo::Get32s(p + 24);
        out_pAlarm->tAlarmTime = ReadTime(p + 28);
        out_pAlarm->iAlarmState = tbxbo::Get32s(p + 40);
        break;
    case P5_SEND_ALARM_INFO:
        *out_pdwChannel = tbxbo::Get32(p + 20);
        out_pAlarm->tAlarmTime = ReadTime(p + 24);
        out_pAlarm->iAlarmType = tbxbo::Get32s(p + 36);
        break;
    default:
        tbxbo::GetText(p + 20, out_pAlarm->sAlarmSource, 32);
        *out_pdwChannel = tbxbo::Get32(p + 52);
        out_pAlarm->tAlarmTime = ReadTime(p + 56);
        out_pAlarm->iAlarmType = tbxbo::Get32s(p + 68);
        break;
    }
    // The text: what came, at most the field less its terminator.
    const int avail = in_iLen - textOff;
    const int n = avail < static_cast<int>(sizeof out_pAlarm->sAlarmText) - 1
                      ? avail
                      : static_cast<int>(sizeof out_pAlarm->sAlarmText) - 1;
    memcpy(out_pAlarm->sAlarmText, p + textOff, static_cast<size_t>(n));
    out_pAlarm->sAlarmText[n] = '\0';
    out_pAlarm->sAlarmText[strnlen(out_pAlarm->sAlarmText, static_cast<size_t>(n))] = '\0';
    return 1;
}
