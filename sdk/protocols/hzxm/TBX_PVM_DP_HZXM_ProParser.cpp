/*
 * Turns HZXM packets received from a device into fixed records for the rest of the SDK.
 * ParserNextProPacket walks a receive buffer. It finds packet starts through FindNextFullPacket,
 * cuts out one whole packet, passes it to ParserSinglePacket and moves the unread bytes to the
 * front. ParserSinglePacket either copies a passed-on packet as it is, or reads the JSON body into
 * a document; Dispatch then picks the builder for the message id. Each builder writes, into the
 * caller's growable output buffer, the 16 received head bytes, the record length and the record,
 * reading members through a Reply that logs which member failed. The two functions at the end
 * convert between dotted IPv4 text and the device's "0x" text.
 */
#include "TBX_PVM_DP_HZXM_ProParser.h"

#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_JSON_Parser.h"
#include "TBX_JSON_PrWork.h"
#include "TBX_JSON_Reader.h"
#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"

#include <json/json.h>

#include <arpa/inet.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ---------------------------------------------------------------------------------------
// Log lines

constexpr const char* kNext = "TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket";
// Function names put at the front of log lines written by the packet walker and the single-packet
// parser, so the log shows the public entry point, not the internal helper.
constexpr const char* kSingle = "TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket";

// ---------------------------------------------------------------------------------------
// Text helpers (the runtime's shared date-time and text helpers take this role once present)

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only meaningful for a character that IsHexDigit accepts: any other character falls to the last
// branch and gives a number with no hexadecimal meaning, so each caller checks the digit first.
unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return static_cast<unsigned>(c - 'A' + 10);
}

// "0x" (optional) and hexadecimal digits; the low 32 bits of their value.
uint32_t HexTextToDword(const char* in_sText) {
    const char* p = in_sText;
    // Only "0x" or "0X" directly at the start is skipped; a bare "0x" with no digits after it
    // yields 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    }
    uint32_t v = 0;
    // Reading stops at the first character that is not a hex digit. Each digit shifts the earlier
    // ones 4 bits left in 32 bits, so digits past the eighth push the first ones out:
    // "0x123456789" gives 0x23456789.
    for (; IsHexDigit(*p); ++p) {
        v = (v << 4) | HexValue(*p);
    }
    return v;
}

// The leading decimal digits of the text (capped, so long texts cannot overflow).
uint32_t DecimalPrefix(const char* in_sText) {
    // The value is kept in 64 bits and clamped after every digit, so it never exceeds 4294967295
    // and v * 10 + 9 cannot wrap. For example "99999999999" yields 4294967295, and a text with no
    // leading digit yields 0.
    uint64_t v = 0;
    for (const char* p = in_sText; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) {
            v = UINT32_MAX;
        }
    }
    return static_cast<uint32_t>(v);
}

// "hh:mm:ss" into a time of day: leading blanks skipped, then up to three ":"-separated
// sections shorter than 12 characters, each read as a decimal number; reading stops at the
// first missing or too long section.
void StrToTdTime(const char* in_sText, _TBX_S_TD_TIME* out_pTime) {
    const char* p = in_sText;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    uint8_t* fields[3] = {&out_pTime->byHour, &out_pTime->byMinute, &out_pTime->bySecond};
    // Each pass fills one field. Fields that are not reached keep whatever the record already
    // held, so "08:30" sets hour 8 and minute 30 and leaves the second as it was.
    for (uint8_t* field : fields) {
        if (*p == '\0') {
            return;
        }
        const char* colon = strchr(p, ':');
        const size_t len = colon != nullptr ? static_cast<size_t>(colon - p) : strlen(p);
        // A section of 12 or more characters ends the reading instead of being cut, because
        // section holds at most 11 characters plus its zero.
        if (len >= 12) {
            return;
        }
        char section[12] = {};
        memcpy(section, p, len);
        *field = static_cast<uint8_t>(atoi(section));
        // Without a further colon the pointer moves to the end of the text, so the next pass finds
        // '\0' and returns.
        p = colon != nullptr ? colon + 1 : p + len;
    }
}

// "yyyy-mm-dd hh:mm:ss" into the date-time record; fields that do not read stay 0.
void StrToTdDateTime(const char* in_sText, _TBX_S_TD_DATE_TIME* out_pTime) {
    int v[6] = {};
    // sscanf stops at the first conversion that does not match, so later entries of v keep their
    // initial 0. The widths cap each field; a year of five digits reads only four, and the fifth
    // digit then fails against '-', so every later field reads as 0.
    sscanf(in_sText, "%4d-%2d-%2d %2d:%2d:%2d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    out_pTime->usYear = static_cast<uint16_t>(v[0]);
    out_pTime->usMonth = static_cast<uint16_t>(v[1]);
    out_pTime->byDay = static_cast<uint8_t>(v[2]);
    out_pTime->byHour = static_cast<uint8_t>(v[3]);
    out_pTime->byMinute = static_cast<uint8_t>(v[4]);
    out_pTime->bySecond = static_cast<uint8_t>(v[5]);
    // The reserved word is set too, so no part of the record depends on what was there before.
    out_pTime->dwReserved = 0;
}

// "1 08:00:00-17:30:00": enabled when the first character is '1'; start from the third
// character; end after the first '-'.
void StrToTimeSection(const char* in_sText, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_TIMESECTION* out_pEntry) {
    out_pEntry->iEnable = in_sText[0] == '1' ? 1 : 0;
    const size_t len = strlen(in_sText);
    // A text shorter than two characters passes its own end, so StrToTdTime returns at once and
    // the start time keeps its earlier value.
    StrToTdTime(len >= 2 ? in_sText + 2 : in_sText + len, &out_pEntry->tStartTime);
    // The first '-' in the text marks the end time. A text without a '-' leaves the end time
    // untouched.
    const char* dash = strchr(in_sText, '-');
    if (dash != nullptr) {
        StrToTdTime(dash + 1, &out_pEntry->tEndTime);
    }
}

// The channel number of a name such as "Detect.MotionDetect.[3]".
bool ChannelFromName(const char* in_sName, int32_t* out_piChannel) {
    const size_t len = strlen(in_sName);
    // A name needs a closing ']' as its last character and at least three characters in all, so
    // "[]" and "3]" are refused.
    if (len < 3 || in_sName[len - 1] != ']') {
        return false;
    }
    size_t open = len - 1;
    // Walks back from just before the ']' to the nearest '['; when no '[' exists, open reaches 0
    // and the name is refused.
    while (open > 0 && in_sName[open - 1] != '[') {
        --open;
    }
    if (open == 0) {
        return false;
    }
    const size_t digits = len - 1 - open;
    // Between 1 and 9 digits are accepted, so v * 10 stays below 2^31 and cannot overflow int32.
    // An empty "[]" and a 10-digit index are both refused; "[03]" gives 3.
    if (digits == 0 || digits > 9) {
        return false;
    }
    int32_t v = 0;
    for (size_t i = open; i < len - 1; ++i) {
        if (in_sName[i] < '0' || in_sName[i] > '9') {
            return false;
        }
        v = v * 10 + (in_sName[i] - '0');
    }
    *out_piChannel = v;
    return true;
}

// ---------------------------------------------------------------------------------------
// Reading members of a reply. Every failure is logged with the builder's name and the member
// (never its value) and fails the parse.

class Reply {
  public:
    // Pairs one JSON document with the builder name used in log lines. Every read formats a path
    // from a printf format into path_ and queries the document at that path. A null document,
    // which is what an empty body produces, makes every read fail, and each failure is logged. The
    // document must outlive the Reply.
    Reply(_TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sFunc) : doc_(in_pDoc), func_(in_sFunc) {}

    const char* Func() const { return func_; }

    // A text shorter than the field.
    __attribute__((format(printf, 4, 5))) bool Str(char* out_sBuf, int in_iSize, const char* in_sFormat,
                                                   ...) {
        va_list args;
        va_start(args, in_sFormat);
        const int rc = ReadText(out_sBuf, in_iSize, in_sFormat, args);
        va_end(args);
        // Fail logs and always returns false, so a read that did not succeed yields false.
        // ReadText has already emptied the field at that point.
        return rc == 0 || Fail(in_sFormat);
    }

    // A signed or unsigned integer, taken as 32 bits.
    __attribute__((format(printf, 3, 4))) bool Int(int32_t* out_piValue, const char* in_sFormat, ...) {
        va_list args;
        va_start(args, in_sFormat);
        const bool pathOk = MakePath(in_sFormat, args);
        va_end(args);
        int v = 0;
        // A path that does not fit in path_ and a missing document fail in the same way as a
        // missing member. The output is written only on success.
        if (pathOk && doc_ != nullptr && TBX_F_JSON_READER_GetValueInt(doc_, path_, &v) == 0) {
            *out_piValue = v;
            return true;
        }
        return Fail(in_sFormat);
    }

    // As Str, but a text that is there and too long for the field is told apart: kTooLong,
    // and nothing is logged.
    enum class Text { kOk, kTooLong, kFailed };
    __attribute__((format(printf, 4, 5))) Text StrOrLong(char* out_sBuf, int in_iSize, const char* in_sFormat,
                                                         ...) {
        va_list args;
        va_start(args, in_sFormat);
        const int rc = ReadText(out_sBuf, in_iSize, in_sFormat, args);
        va_end(args);
        if (rc == 0) {
            return Text::kOk;
        }
        // Only the reader's buffer-too-small result is reported as too long, and it is not logged;
        // any other non-zero result is logged as a failure.
        if (rc == TBX_D_JSON_RESULT_BUF_SMALL) {
            return Text::kTooLong;
        }
        Fail(in_sFormat);
        return Text::kFailed;
    }

    // A JSON true or false as 1 or 0.
    __attribute__((format(printf, 3, 4))) bool Bool(int32_t* out_piValue, const char* in_sFormat, ...) {
        va_list args;
        va_start(args, in_sFormat);
        const bool pathOk = MakePath(in_sFormat, args);
        va_end(args);
        unsigned int v = 0;
        if (pathOk && doc_ != nullptr && TBX_F_JSON_READER_GetValueBool(doc_, path_, &v) == 0) {
            *out_piValue = v != 0 ? 1 : 0;
            return true;
        }
        return Fail(in_sFormat);
    }

    // The number of elements of an array or object; quiet, the caller decides what a
    // missing member means.
    __attribute__((format(printf, 3, 4))) bool Count(int* out_piNum, const char* in_sFormat, ...) {
        va_list args;
        va_start(args, in_sFormat);
        const bool pathOk = MakePath(in_sFormat, args);
        va_end(args);
        int n = 0;
        // Unlike the other reads, this one does not log; callers that treat a missing array as an
        // error write their own log line.
        if (pathOk && doc_ != nullptr && TBX_F_JSON_READER_QueryClildNodeNum(doc_, path_, &n) == 0) {
            *out_piNum = n;
            return true;
        }
        return false;
    }

  private:
    // The reader's result for the text at the path (-1 for a path that does not fit); the
    // field is emptied unless it is 0.
    int ReadText(char* out_sBuf, int in_iSize, const char* in_sFormat, va_list in_args) {
        // MakePath runs first. When the path does not fit, or there is no document, the reader is
        // not called and -1 is returned.
        const int rc = MakePath(in_sFormat, in_args) && doc_ != nullptr
                           ? TBX_F_JSON_READER_GetValueString(doc_, path_, in_iSize, out_sBuf)
                           : -1;
        if (rc != 0) {
            // Emptied on any failure, so a failed field never holds part of a text or a leftover
            // from an earlier read.
            out_sBuf[0] = '\0';
        }
        return rc;
    }

    bool MakePath(const char* in_sFormat, va_list in_args) {
        // vsnprintf returns the length it needed. A value of 256 or more means path_ was cut
        // short, and that counts as a failure instead of querying a truncated path.
        const int n = vsnprintf(path_, sizeof path_, in_sFormat, in_args);
        return n >= 0 && static_cast<size_t>(n) < sizeof path_;
    }

    bool Fail(const char* in_sFormat) {
        // Paths under a configuration name start with the name in quotes: log the member.
        const char* member = in_sFormat;
        // Configuration paths begin with the quoted name and a slash, which are the first 5
        // characters. Skipping them logs "Enable" for "\"%s\"/Enable". The unexpanded format is
        // logged, so a path such as "OPFileQuery[%d]/FileName" appears with its %d as written, and
        // no text from the reply reaches the log.
        if (strncmp(member, "\"%s\"/", 5) == 0) {
            member += 5;
        }
        TBX_F_LOG_SR_WriteLogF(2, "%s get value %s fail.", func_, member);
        return false;
    }

    _TBX_S_JSON_DOCUMENT_DATA* doc_;
    const char* func_;
    // Every path a builder formats must fit in 255 characters; a longer one fails in MakePath.
    char path_[256] = {};
};

// The output packet: 16 bytes of the received head, the record length, the zeroed record.
struct Output {
    // The caller's growable output buffer as a pointer to the buffer pointer, together with its
    // capacity and the length of the packet written into it. The builders write through these
    // pointers so the caller's buffer can be reallocated.
    unsigned char** ppBuf;
    int* piCap;
    int* piLen;
};

// Grows the caller's buffer to the head plus the record through the memory manager, sets the
// packet length, and returns the place where the record starts. If a builder fails after this
// call, the length stays set; ParserSinglePacket then resets it to 0.
void* CreateProDataPacket(const char* in_sFunc, const unsigned char* in_pHead, int64_t in_lRecordLen,
                          const Output& io_out) {
    const int64_t total = TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE + in_lRecordLen;
    // A negative record length, or a total that does not fit in int, is refused before any
    // allocation. Doing the sum in 64 bits lets a long file list be measured without wrapping.
    if (in_lRecordLen < 0 || total > INT_MAX ||
        TBX_F_MEM_MG_AllocDataBuf(io_out.ppBuf, io_out.piCap, static_cast<int>(total)) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_DP_HZXM_PPR_CreateProDataPacket fail.", in_sFunc);
        return nullptr;
    }
    unsigned char* out = *io_out.ppBuf;
    // The first 16 bytes of the received head are kept as they are. The 4 bytes after them, which
    // held the body length in the received packet, now hold the record length.
    memcpy(out, in_pHead, 16);
    tbxbo::Put32(out + 16, static_cast<uint32_t>(in_lRecordLen));
    *io_out.piLen = static_cast<int>(total);
    return out + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
}

template <typename T>
T* CreateRecord(const char* in_sFunc, const unsigned char* in_pHead, const Output& io_out,
                int64_t in_lExtra = 0) {
    // The record sits 20 bytes into the buffer, so a record type that needs more than 4-byte
    // alignment could be misaligned there; the assert stops such a type from compiling.
    static_assert(alignof(T) <= 4, "records are read at offset 20 of a malloc'd buffer");
    return static_cast<T*>(
        CreateProDataPacket(in_sFunc, in_pHead, static_cast<int64_t>(sizeof(T)) + in_lExtra, io_out));
}

// Records that keep the reply's text behind them.
template <typename T>
T* CreateRecordWithText(const char* in_sFunc, const unsigned char* in_pHead, const Output& io_out,
                        const char* in_sText) {
    const size_t len = strlen(in_sText);
    // Adds the text and its zero as extra room behind the record. iJsonDataLen counts the text
    // without the zero, and sJsonData receives the zero too.
    T* rec = CreateRecord<T>(in_sFunc, in_pHead, io_out, static_cast<int64_t>(len) + 1);
    if (rec != nullptr) {
        rec->iJsonDataLen = static_cast<int32_t>(len);
        memcpy(rec->sJsonData, in_sText, len + 1);
    }
    return rec;
}

// The start the replies that name what they carry share: the record with the text and its
// Ret; for an accepted answer also the session id and the name. kRefused: the device refused,
// the record is whole as it is; kNamed: read on with the name.
enum class NamedReply { kFailed, kRefused, kNamed };
template <class T>
NamedReply OpenNamedReply(Reply& r, const unsigned char* in_pHead, const Output& out, const char* in_sText,
                          T** out_ppRec, char (&out_sName)[64]) {
    T* rec = CreateRecordWithText<T>(r.Func(), in_pHead, out, in_sText);
    *out_ppRec = rec;
    // The record already exists when Ret fails to read, so *out_ppRec can be non-null even on
    // kFailed; callers decide only by the result.
    if (rec == nullptr || !r.Int(&rec->iRet, "Ret")) {
        return NamedReply::kFailed;
    }
    if (rec->iRet != TBX_D_PVM_DP_HZXM_RET_OK) {
        return NamedReply::kRefused;
    }
    // The session and the name are read only for an accepted answer. A refused reply keeps them
    // empty and still counts as a success.
    if (!r.Str(rec->sSessionID, sizeof rec->sSessionID, "SessionID") ||
        !r.Str(out_sName, sizeof out_sName, "Name")) {
        return NamedReply::kFailed;
    }
    return NamedReply::kNamed;
}

// ---------------------------------------------------------------------------------------
// Result builders

bool ParserBody_C1_LOGIN_RSP(Reply& r, const unsigned char* in_pHead, const Output& out) {
    auto* rec = CreateRecord<_TBX_S_PVM_DP_HZXM_PRO_BODY_C1_LOGIN_RSP>(r.Func(), in_pHead, out);
    // A missing Ret fails the parse.
    if (rec == nullptr || !r.Int(&rec->iRet, "Ret")) {
        return false;
    }
    // A refused login succeeds with only iRet set, so the consumer checks iRet before using the
    // other fields.
    if (rec->iRet != TBX_D_PVM_DP_HZXM_RET_OK) {
        return true;
    }
    // The device names its type member with one trailing blank.
    return r.Int(&rec->iAliveInterval, "AliveInterval") && r.Int(&rec->iChannelNum, "ChannelNum") &&
           r.Str(rec->sDeviceType, sizeof rec->sDeviceType, "DeviceType ") &&
           r.Int(&rec->iExtraChannel, "ExtraChannel") &&
           r.Str(rec->sSessionID, sizeof rec->sSessionID, "SessionID");
}

bool ParserBody_C1_KEEPALIVE_REQ(Reply& r, const unsigned char* in_pHead, const Output& out) {
    auto* rec = CreateRecord<_TBX_S_PVM_DP_HZXM_PRO_BODY_C1_KEEPALIVE_REQ>(r.Func(), in_pHead, out);
    // Both members are required, Name first; the first one missing stops the read and fails the
    // packet.
    return rec != nullptr && r.Str(rec->sName, sizeof rec->sName, "Name") &&
           r.Str(rec->sSessionID, sizeof rec->sSessionID, "SessionID");
}

// Name, SessionID, Ret.
bool ParserBody_RET_RSP(Reply& r, const unsigned char* in_pHead, const Output& out) {
    auto* rec = CreateRecord<_TBX_S_PVM_DP_HZXM_PRO_BODY_RET_RSP>(r.Func(), in_pHead, out);
    // Reads in the order Ret, Name, SessionID; the first missing member ends the parse with a
    // logged failure.
    return rec != nullptr && r.Int(&rec->iRet, "Ret") && r.Str(rec->sName, sizeof rec->sName, "Name") &&
           r.Str(rec->sSessionID, sizeof rec->sSessionID, "SessionID");
}

// SessionID, Name, Ret.
bool ParserBody_SESSION_NAME_RET_RSP(Reply& r, const unsigned char* in_pHead, const Output& out,
                                     bool in_bReadName) {
    auto* rec = CreateRecord<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_NAME_RET_RSP>(r.Func(), in_pHead, out);
    // When in_bReadName is false, Name is not read and sName stays as allocated. Dispatch uses
    // this for the talk reply only.
    return rec != nullptr && r.Int(&rec->iRet, "Ret") &&
           r.Str(rec->sSessionID, sizeof rec->sSessionID, "SessionID") &&
           (!in_bReadName || r.Str(rec->sName, sizeof rec->sName, "Name"));
}

// SessionID, Ret.
bool ParserBody_SESSION_RET_RSP(Reply& r, const unsigned char* in_pHead, const Output& out) {
    auto* rec = CreateRecord<_TBX_S_PVM_DP_HZXM_PRO_BODY_SESSION_RET_RSP>(r.Func(), in_pHead, out);
    return rec != nullptr && r.Int(&rec->iRet, "Ret") &&
           r.Str(rec->sSessionID, sizeof rec->sSessionID, "SessionID");
}

bool ParserBody_C18_TIMEQUERY_RSP(Reply& r, const unsigned char* in_pHead, const Output& out) {
    auto* rec = CreateRecord<_TBX_S_PVM_DP_HZXM_PRO_BODY_C18_TIMEQUERY_RSP>(r.Func(), in_pHead, out);
    // 40 bytes hold "yyyy-mm-dd hh:mm:ss", which is 19 characters; a longer text fails Str and so
    // fails the packet.
    char text[40] = {};
    if (rec == nullptr || !r.Int(&rec->iRet, "Ret") ||
        !r.Str(rec->sSessionID, sizeof rec->sSessionID, "SessionID") ||
        !r.Str(text, sizeof text, "OPTimeQuery")) {
        return false;
    }
    // An empty time is refused here, because StrToTdDateTime would turn it into an all-zero time
    // that looks like a reading.
    if (text[0] == '\0') {
        TBX_F_LOG_SR_WriteLogF(2, "%s OPTimeQuery empty fail.", r.Func());
        return false;
    }
    StrToTdDateTime(text, &rec->tDevTime);
    return true;
}

bool ParserBody_C3_CONFIG_CHANNELTILE_GET_RSP(Reply& r, const unsigned char* in_pHead, const Output& out) {
    auto* rec =
        CreateRecord<_TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_CHANNELTILE_GET_RSP>(r.Func(), in_pHead, out);
    if (rec == nullptr || !r.Int(&rec->iRet, "Ret") || !r.Str(rec->sName, sizeof rec->sName, "Name") ||
        !r.Str(rec->sSessionID, sizeof rec->sSessionID, "SessionID")) {
        return false;
    }
    int n = 0;
    // A reply without a ChannelTitle array is a failure, and it is logged here because Count
    // itself is quiet.
    if (!r.Count(&n, "ChannelTitle")) {
        TBX_F_LOG_SR_WriteLogF(2, "%s get value ChannelTitle fail.", r.Func());
        return false;
    }
    // Extra titles are dropped rather than failing the reply: with a table of 64, a reply listing
    // 70 titles keeps the first 64.
    rec->iTitleNum = n < TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE ? n : TBX_D_PVM_DP_HZXM_MAX_CHANNEL_TITLE;
    for (int i = 0; i < rec->iTitleNum; ++i) {
        // Each kept title must read; one missing or too long title fails the whole reply.
        if (!r.Str(rec->sTitle[i], sizeof rec->sTitle[i], "ChannelTitle[%d]", i)) {
            return false;
        }
    }
    return true;
}

// The reply is read in two passes. Ret and SessionID go into locals first so that the list length
// is known before the record is sized. Then the record is built with room for every listed file,
// and finally it is trimmed to the files kept.
bool ParserBody_C17_FILESEARCH_RSP(Reply& r, const unsigned char* in_pHead, const Output& out) {
    int32_t ret = 0;
    char session[128] = {};
    if (!r.Int(&ret, "Ret") || !r.Str(session, sizeof session, "SessionID")) {
        return false;
    }
    int n = 0;
    // A refused search, or a reply without OPFileQuery, gives an empty list and still counts as a
    // success.
    if (ret != TBX_D_PVM_DP_HZXM_RET_OK || !r.Count(&n, "OPFileQuery")) {
        n = 0;
    }
    // Room for all n files is reserved up front: 10 files need the record plus 10 x 180 bytes. The
    // room is trimmed later if files are skipped.
    const int64_t extra =
        static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(_TBX_S_PVM_DP_HZXM_PRO_FILE_INFO));
    auto* rec = CreateRecord<_TBX_S_PVM_DP_HZXM_PRO_BODY_C17_FILESEARCH_RSP>(r.Func(), in_pHead, out, extra);
    if (rec == nullptr) {
        return false;
    }
    rec->iRet = ret;
    memcpy(rec->sSessionID, session, sizeof rec->sSessionID - 1);
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        // f is indexed by kept, not by i, so the slot of a skipped file is reused by the next file
        // and the list stays packed.
        _TBX_S_PVM_DP_HZXM_PRO_FILE_INFO& f = rec->stFileInfo[kept];
        // A file name too long for its field costs that one file, not the whole list: the
        // search is still answered with the others (a name that long could not be played back
        // anyway).
        const Reply::Text name = r.StrOrLong(f.sFileName, sizeof f.sFileName, "OPFileQuery[%d]/FileName", i);
        if (name == Reply::Text::kFailed) {
            return false;
        }
        char length[32] = {};
        if (!r.Str(length, sizeof length, "OPFileQuery[%d]/FileLength", i) ||
            !r.Str(f.sBeginTime, sizeof f.sBeginTime, "OPFileQuery[%d]/BeginTime", i) ||
            !r.Str(f.sEndTime, sizeof f.sEndTime, "OPFileQuery[%d]/EndTime", i) ||
            !r.Int(&f.iDiskNo, "OPFileQuery[%d]/DiskNo", i) ||
            !r.Int(&f.iSerialNo, "OPFileQuery[%d]/SerialNo", i)) {
            return false;
        }
        if (name == Reply::Text::kTooLong) {
            TBX_F_LOG_SR_WriteLogF(2, "%s OPFileQuery[%d]/FileName too long, skipped.", r.Func(), i);
            // The skipped slot is cleared, so the next file written there inherits nothing from
            // it, and a last skipped slot holds no leftover data.
            f = _TBX_S_PVM_DP_HZXM_PRO_FILE_INFO{};
            continue;
        }
        // FileLength arrives as hexadecimal text, so "0x00001000" gives 4096.
        f.dwFileLength = HexTextToDword(length);
        ++kept;
    }
    rec->iFileNum = kept;
    // The record holds the files kept: 72 + 180 x their count.
    const int64_t recordLen = static_cast<int64_t>(sizeof *rec) +
                              static_cast<int64_t>(kept) * static_cast<int64_t>(sizeof rec->stFileInfo[0]);
    // The length in the head and piLen are rewritten so they exclude the slots of skipped files.
    // With 10 files listed and 2 skipped, the record length is 72 + 8 x 180 = 1512. The reserved
    // bytes past that stay allocated but lie beyond piLen.
    tbxbo::Put32(*out.ppBuf + 16, static_cast<uint32_t>(recordLen));
    *out.piLen = static_cast<int>(TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE + recordLen);
    return true;
}

bool ParserBody_C21_ALARM_REQ(Reply& r, const unsigned char* in_pHead, const Output& out) {
    auto* rec = CreateRecord<_TBX_S_PVM_DP_HZXM_PRO_BODY_C21_ALARM_REQ>(r.Func(), in_pHead, out);
    // All five members are required; the first one missing fails the alarm packet.
    return rec != nullptr && r.Str(rec->sSessionID, sizeof rec->sSessionID, "SessionID") &&
           r.Int(&rec->iChannel, "AlarmInfo/Channel") &&
           r.Str(rec->sEvent, sizeof rec->sEvent, "AlarmInfo/Event") &&
           r.Str(rec->sStartTime, sizeof rec->sStartTime, "AlarmInfo/StartTime") &&
           r.Str(rec->sStatus, sizeof rec->sStatus, "AlarmInfo/Status");
}

// ----- system information

bool ReadWifiAp(Reply& r, _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_WIFIAP* out_pBody) {
    if (!r.Int(&out_pBody->iWifiApNum, "WifiAP/Numbers")) {
        return false;
    }
    // A count above TBX_D_PVM_DP_HZXM_MAX_WIFI_AP fails the whole reply instead of being cut. A
    // zero or negative count reads no entries and succeeds.
    if (out_pBody->iWifiApNum > TBX_D_PVM_DP_HZXM_MAX_WIFI_AP) {
        TBX_F_LOG_SR_WriteLogF(2, "%s WifiAP Numbers fail.", r.Func());
        return false;
    }
    for (int i = 0; i < out_pBody->iWifiApNum; ++i) {
        _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIFIAP_INFO& ap = out_pBody->stWifiAp[i];
        // Every member of each listed access point must read; one missing member fails the reply.
        if (!r.Str(ap.sAuth, sizeof ap.sAuth, "WifiAP/WifiAP[%d]/Auth", i) ||
            !r.Int(&ap.iChannel, "WifiAP/WifiAP[%d]/Channel", i) ||
            !r.Str(ap.sEncrypType, sizeof ap.sEncrypType, "WifiAP/WifiAP[%d]/EncrypType", i) ||
            !r.Str(ap.sNetType, sizeof ap.sNetType, "WifiAP/WifiAP[%d]/NetType", i) ||
            !r.Str(ap.sRSSI, sizeof ap.sRSSI, "WifiAP/WifiAP[%d]/RSSI", i) ||
            !r.Str(ap.sSSID, sizeof ap.sSSID, "WifiAP/WifiAP[%d]/SSID", i)) {
            return false;
        }
    }
    return true;
}

bool ReadStorageInfo(Reply& r, _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_STORAGEINFO* out_pBody) {
    int32_t declared = 0;
    if (!r.Int(&declared, "StorageInfo[0]/PartNumber")) {
        return false;
    }
    // The loop is bounded by the partitions actually present, whatever the count says.
    int present = 0;
    // A missing Partition array is not an error: it counts as zero partitions, and the reply
    // succeeds with an empty table.
    if (!r.Count(&present, "StorageInfo[0]/Partition")) {
        present = 0;
    }
    int stored = 0;
    // The loop stops at the smallest of three limits: the declared count, the partitions present,
    // and the size of the table. A partition with a missing member is skipped with a log line
    // instead of failing the reply, and stored keeps the table packed.
    for (int i = 0; i < declared && i < present && stored < TBX_D_PVM_DP_HZXM_MAX_STORAGE_PART; ++i) {
        int32_t serial = 0;
        char total[32] = {};
        char remain[32] = {};
        if (!r.Int(&serial, "StorageInfo[0]/Partition[%d]/LogicSerialNo", i) ||
            !r.Str(total, sizeof total, "StorageInfo[0]/Partition[%d]/TotalSpace", i) ||
            !r.Str(remain, sizeof remain, "StorageInfo[0]/Partition[%d]/RemainSpace", i)) {
            TBX_F_LOG_SR_WriteLogF(2, "%s StorageInfo Partition[%d] skipped.", r.Func(), i);
            continue;
        }
        out_pBody->stPartition[stored].iLogicSerialNo = serial;
        // Space values are hexadecimal texts, read in the same way as FileLength.
        out_pBody->stPartition[stored].dwTotalSpace = HexTextToDword(total);
        out_pBody->stPartition[stored].dwRemainSpace = HexTextToDword(remain);
        ++stored;
    }
    out_pBody->iPartNum = stored;
    return true;
}

int32_t JsonInt(const Json::Value& in_obj, const char* in_sName) {
    const Json::Value& v = in_obj[in_sName];
    // A member that is missing, or for which isInt() is false, reads as 0 instead of failing.
    return v.isInt() ? v.asInt() : 0;
}

// Copies at most size - 1 bytes so the field always ends in a zero.
void JsonText(const Json::Value& in_obj, const char* in_sName, char* out_sBuf, size_t in_ulSize) {
    const Json::Value& v = in_obj[in_sName];
    out_sBuf[0] = '\0';
    if (!v.isString()) {
        return;
    }
    const char* begin = nullptr;
    const char* end = nullptr;
    v.getString(&begin, &end);
    size_t len = static_cast<size_t>(end - begin);
    // in_ulSize must be at least 1. A longer text is cut to fit, unlike Reply::Str, which fails on
    // a text that is too long.
    if (len > in_ulSize - 1) {
        len = in_ulSize - 1;
    }
    memcpy(out_sBuf, begin, len);
    out_sBuf[len] = '\0';
}

// Reads the whole body text again with jsoncpp instead of the shared document, so every member is
// optional: a missing or mistyped member gives 0 or an empty text instead of failing the reply.
bool ReadSystemInfo(Reply& r, const char* in_sText, _TBX_S_PVM_DP_HZXM_PRO_BODY_SYS_SYSTEMINFO* out_pBody) {
    try {
        Json::Reader reader;
        Json::Value root;
        // The false argument means comments are not kept. A body that is not a JSON object is a
        // logged failure.
        if (!reader.parse(in_sText, in_sText + strlen(in_sText), root, false) || !root.isObject()) {
            TBX_F_LOG_SR_WriteLogF(2, "%s Json::Reader parse fail.", r.Func());
            return false;
        }
        const Json::Value& info = root["SystemInfo"];
        if (!info.isObject()) {
            return true; // every member missing: all 0 and empty
        }
        out_pBody->iAlarmInChannel = JsonInt(info, "AlarmInChannel");
        out_pBody->iAlarmOutChannel = JsonInt(info, "AlarmOutChannel");
        JsonText(info, "BuildTime", out_pBody->sBuildTime, sizeof out_pBody->sBuildTime);
        out_pBody->iCombineSwitch = JsonInt(info, "CombineSwitch");
        JsonText(info, "DeviceRunTime", out_pBody->sDeviceRunTime, sizeof out_pBody->sDeviceRunTime);
        out_pBody->iExtraChannel = JsonInt(info, "ExtraChannel");
        JsonText(info, "HardWare", out_pBody->sHardWare, sizeof out_pBody->sHardWare);
        JsonText(info, "SerialNo", out_pBody->sSerialNo, sizeof out_pBody->sSerialNo);
        JsonText(info, "SoftWareVersion", out_pBody->sSoftWareVersion, sizeof out_pBody->sSoftWareVersion);
        out_pBody->iTalkInChannel = JsonInt(info, "TalkInChannel");
        out_pBody->iTalkOutChannel = JsonInt(info, "iTalkOutChannel");
        out_pBody->iVideoInChannel = JsonInt(info, "VideoInChannel");
        out_pBody->iVideoOutChannel = JsonInt(info, "VideoOutChannel");
        return true;
    } catch (const std::exception&) {
        TBX_F_LOG_SR_WriteLogF(2, "%s Json::Reader parse fail.", r.Func());
        return false;
    }
}

bool ParserBody_C2_SYSINFO_RSP(Reply& r, const unsigned char* in_pHead, const Output& out,
                               const char* in_sText) {
    _TBX_S_PVM_DP_HZXM_PRO_BODY_C2_SYSINFO_RSP* rec = nullptr;
    char name[64] = {};
    const NamedReply got = OpenNamedReply(r, in_pHead, out, in_sText, &rec, name);
    if (got != NamedReply::kNamed) {
        // A refused reply succeeds with a record holding only iRet and the text. A read failure
        // fails the packet.
        return got == NamedReply::kRefused;
    }
    // For an accepted reply, the name chooses which union member is filled, and iType records that
    // choice for the consumer.
    if (strcmp(name, "WifiAP") == 0) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_WIFI_AP;
        return ReadWifiAp(r, &rec->uBody.stWifiAp);
    }
    if (strcmp(name, "StorageInfo") == 0) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_STORAGE_INFO;
        return ReadStorageInfo(r, &rec->uBody.stStorageInfo);
    }
    if (strcmp(name, "SystemInfo") == 0) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_SYSTEM_INFO;
        return ReadSystemInfo(r, in_sText, &rec->uBody.stSystemInfo);
    }
    // An unknown name fails the packet, even though the record has already been built.
    TBX_F_LOG_SR_WriteLogF(2, "%s sName error.", r.Func());
    return false;
}

bool ParserBody_C12_ABILITY_RSP(Reply& r, const unsigned char* in_pHead, const Output& out,
                                const char* in_sText) {
    _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ABILITY_RSP* rec = nullptr;
    char name[64] = {};
    const NamedReply got = OpenNamedReply(r, in_pHead, out, in_sText, &rec, name);
    if (got != NamedReply::kNamed) {
        return got == NamedReply::kRefused;
    }
    if (strcmp(name, "EncodeCapability") != 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s sName error.", r.Func());
        return false;
    }
    rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_ENCODE_CAPABILITY;
    // Exactly two EncodeInfo entries are read, and both must be complete; a reply with only one
    // entry fails, and entries past the second are ignored.
    rec->iEncodeInfoNum = 2;
    for (int i = 0; i < 2; ++i) {
        _TBX_S_PVM_DP_HZXM_PRO_BODY_C12_ENCODE_INFO& e = rec->stEncodeInfo[i];
        if (!r.Str(e.sCompressionMask, sizeof e.sCompressionMask,
                   "EncodeCapability/EncodeInfo[%d]/CompressionMask", i) ||
            !r.Bool(&e.bEnable, "EncodeCapability/EncodeInfo[%d]/Enable", i) ||
            !r.Bool(&e.bHaveAudio, "EncodeCapability/EncodeInfo[%d]/HaveAudio", i) ||
            !r.Str(e.sResolutionMask, sizeof e.sResolutionMask,
                   "EncodeCapability/EncodeInfo[%d]/ResolutionMask", i) ||
            !r.Str(e.sStreamType, sizeof e.sStreamType, "EncodeCapability/EncodeInfo[%d]/StreamType", i)) {
            return false;
        }
    }
    return true;
}

// ----- configuration

// A device address member ("0x0101A8C0") stored as dotted decimal.
bool ReadAddress(Reply& r, const char* in_sName, const char* in_sMember, char* out_sBuf) {
    // 16 bytes hold the 10-character "0x" form. A longer member fails Str, and a malformed one
    // fails the conversion. out_sBuf needs 16 bytes.
    char device[16] = {};
    if (!r.Str(device, sizeof device, "\"%s\"/%s", in_sName, in_sMember)) {
        return false;
    }
    if (TBX_F_PVM_DP_HZXM_PPR_TransXmIpaddrStrToCommIpaddrStr(device, out_sBuf) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s %s trans ip fail.", r.Func(), in_sMember);
        return false;
    }
    return true;
}

bool ReadNetCommon(Reply& r, const char* n, _TBX_S_PVM_DP_HZXM_PRO_BODY_NET_ADDR_DATA* b) {
    // Every member is required; the first one missing ends the read with a logged failure, and the
    // address members must also convert.
    return r.Str(b->sDeviceID, sizeof b->sDeviceID, "\"%s\"/DeviceID", n) &&
           ReadAddress(r, n, "GateWay", b->sGateWay) && ReadAddress(r, n, "HostIP", b->sHostIP) &&
           r.Str(b->sHostName, sizeof b->sHostName, "\"%s\"/HostName", n) &&
           r.Int(&b->iHttpPort, "\"%s\"/HttpPort", n) && r.Str(b->sMAC, sizeof b->sMAC, "\"%s\"/MAC", n) &&
           r.Int(&b->iMaxBps, "\"%s\"/MaxBps", n) &&
           r.Str(b->sMonMode, sizeof b->sMonMode, "\"%s\"/MonMode", n) &&
           r.Int(&b->iSSLPort, "\"%s\"/SSLPort", n) && ReadAddress(r, n, "Submask", b->sSubmask) &&
           r.Int(&b->iTCPMaxConn, "\"%s\"/TCPMaxConn", n) && r.Int(&b->iTCPPort, "\"%s\"/TCPPort", n) &&
           r.Str(b->sTransferPlan, sizeof b->sTransferPlan, "\"%s\"/TransferPlan", n) &&
           r.Int(&b->iUDPPort, "\"%s\"/UDPPort", n) && r.Bool(&b->bUseHSDownLoad, "\"%s\"/UseHSDownLoad", n);
}

bool ReadNetDhcp(Reply& r, const char* n, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_NETDHCP* b) {
    int count = 0;
    // For this name the quoted name itself is the array, so the path is just "\"%s\"".
    if (!r.Count(&count, "\"%s\"", n)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s get value %s fail.", r.Func(), "NetDHCP");
        return false;
    }
    // Entries past TBX_D_PVM_DP_HZXM_MAX_NETDHCP are dropped; every kept entry must have both
    // Interface and Enable.
    b->iNum = count < TBX_D_PVM_DP_HZXM_MAX_NETDHCP ? count : TBX_D_PVM_DP_HZXM_MAX_NETDHCP;
    for (int i = 0; i < b->iNum; ++i) {
        if (!r.Str(b->stNetDhcp[i].sInterface, sizeof b->stNetDhcp[i].sInterface, "\"%s\"[%d]/Interface", n,
                   i) ||
            !r.Bool(&b->stNetDhcp[i].bEnable, "\"%s\"[%d]/Enable", n, i)) {
            return false;
        }
    }
    return true;
}

bool ReadNetWifi(Reply& r, const char* n, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NETWORK_WIFI* b) {
    // All members are required. The three addresses are converted from the device's "0x" form into
    // dotted decimal.
    return r.Bool(&b->bEnable, "\"%s\"/Enable", n) && r.Str(b->sSSID, sizeof b->sSSID, "\"%s\"/SSID", n) &&
           r.Int(&b->iChannel, "\"%s\"/Channel", n) && r.Int(&b->iKeyType, "\"%s\"/KeyType", n) &&
           r.Str(b->sKeys, sizeof b->sKeys, "\"%s\"/Keys", n) &&
           r.Str(b->sAuth, sizeof b->sAuth, "\"%s\"/Auth", n) &&
           r.Str(b->sEncrypType, sizeof b->sEncrypType, "\"%s\"/EncrypType", n) &&
           r.Str(b->sNetType, sizeof b->sNetType, "\"%s\"/NetType", n) &&
           ReadAddress(r, n, "HostIP", b->sHostIP) && ReadAddress(r, n, "Submask", b->sSubmask) &&
           ReadAddress(r, n, "GateWay", b->sGateWay);
}

bool ReadEncodeInfo(Reply& r, int ch, const char* f, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_ENCODE_INFO* e) {
    // The paths are built under the bare "Simplify.Encode" array with a channel index, not under a
    // quoted name, so Fail logs the whole format. f selects the MainFormat or ExtraFormat object.
    return r.Bool(&e->bVideoEnable, "Simplify.Encode[%d]/%s/VideoEnable", ch, f) &&
           r.Bool(&e->bAudioEnable, "Simplify.Encode[%d]/%s/AudioEnable", ch, f) &&
           r.Int(&e->iBitRate, "Simplify.Encode[%d]/%s/Video/BitRate", ch, f) &&
           r.Str(e->sBitRateControl, sizeof e->sBitRateControl, "Simplify.Encode[%d]/%s/Video/BitRateControl",
                 ch, f) &&
           r.Str(e->sCompression, sizeof e->sCompression, "Simplify.Encode[%d]/%s/Video/Compression", ch,
                 f) &&
           r.Int(&e->iFPS, "Simplify.Encode[%d]/%s/Video/FPS", ch, f) &&
           r.Int(&e->iGOP, "Simplify.Encode[%d]/%s/Video/GOP", ch, f) &&
           r.Int(&e->iQuality, "Simplify.Encode[%d]/%s/Video/Quality", ch, f) &&
           r.Str(e->sResolution, sizeof e->sResolution, "Simplify.Encode[%d]/%s/Video/Resolution", ch, f);
}

bool ReadSimplifyEncode(Reply& r, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_SIMPLIFY_ENCODE* b) {
    int count = 0;
    // A missing array and an empty array both fail. More channels than
    // TBX_D_PVM_DP_HZXM_MAX_ENCODE_CH are cut, and each kept channel needs both formats.
    if (!r.Count(&count, "Simplify.Encode") || count < 1) {
        TBX_F_LOG_SR_WriteLogF(2, "%s Simplify.Encode node num fail.", r.Func());
        return false;
    }
    b->iChNum = count < TBX_D_PVM_DP_HZXM_MAX_ENCODE_CH ? count : TBX_D_PVM_DP_HZXM_MAX_ENCODE_CH;
    for (int ch = 0; ch < b->iChNum; ++ch) {
        if (!ReadEncodeInfo(r, ch, "MainFormat", &b->stChannel[ch].stMainFormat) ||
            !ReadEncodeInfo(r, ch, "ExtraFormat", &b->stChannel[ch].stExtraFormat)) {
            return false;
        }
    }
    return true;
}

// A time-section table: exactly 7 days of exactly 6 texts.
bool ReadTimeSections(
    Reply& r, const char* n,
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_TIMESECTION (*out_pTable)[TBX_D_PVM_DP_HZXM_TIMESECTION_NUM]) {
    int days = 0;
    // Any other day count fails the reply instead of being cut, because the table has fixed
    // dimensions and every slot must be filled.
    if (!r.Count(&days, "\"%s\"/EventHandler/TimeSection", n) || days != TBX_D_PVM_DP_HZXM_TIMESECTION_DAYS) {
        TBX_F_LOG_SR_WriteLogF(2, "%s TimeSection node num fail.", r.Func());
        return false;
    }
    for (int d = 0; d < TBX_D_PVM_DP_HZXM_TIMESECTION_DAYS; ++d) {
        int entries = 0;
        if (!r.Count(&entries, "\"%s\"/EventHandler/TimeSection[%d]", n, d) ||
            entries != TBX_D_PVM_DP_HZXM_TIMESECTION_NUM) {
            TBX_F_LOG_SR_WriteLogF(2, "%s TimeSection[%d] node num fail.", r.Func(), d);
            return false;
        }
        for (int e = 0; e < TBX_D_PVM_DP_HZXM_TIMESECTION_NUM; ++e) {
            char text[32] = {};
            // 32 bytes hold a text such as "1 08:00:00-17:30:00", which is 19 characters; a longer
            // text fails the reply.
            if (!r.Str(text, sizeof text, "\"%s\"/EventHandler/TimeSection[%d][%d]", n, d, e)) {
                return false;
            }
            StrToTimeSection(text, &out_pTable[d][e]);
        }
    }
    return true;
}

bool ReadNetEmail(Reply& r, const char* n, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_NET_EMAIL* b) {
    if (!r.Str(b->sServerName, sizeof b->sServerName, "\"%s\"/MailServer/Name", n) ||
        !r.Str(b->sUserName, sizeof b->sUserName, "\"%s\"/MailServer/UserName", n) ||
        !r.Str(b->sPassword, sizeof b->sPassword, "\"%s\"/MailServer/Password", n) ||
        !r.Bool(&b->bAnonymity, "\"%s\"/MailServer/Anonymity", n) ||
        !r.Int(&b->iPort, "\"%s\"/MailServer/Port", n)) {
        return false;
    }
    int receivers = 0;
    if (!r.Count(&receivers, "\"%s\"/Recievers", n)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s get value Recievers fail.", r.Func());
        return false;
    }
    // At most five receivers are read, and each of them must be present, but only the first one is
    // kept in the record.
    for (int i = 0; i < receivers && i < 5; ++i) {
        char receiver[128] = {};
        if (!r.Str(receiver, sizeof receiver, "\"%s\"/Recievers[%d]", n, i)) {
            return false;
        }
        if (i == 0) {
            memcpy(b->sRecievers, receiver, sizeof b->sRecievers);
        }
    }
    if (!r.Str(b->sSendAddr, sizeof b->sSendAddr, "\"%s\"/SendAddr", n) ||
        !r.Str(b->sTitle, sizeof b->sTitle, "\"%s\"/Title", n)) {
        return false;
    }
    int schedules = 0;
    if (!r.Count(&schedules, "\"%s\"/Schedule", n)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s get value Schedule fail.", r.Func());
        return false;
    }
    // Schedule entries past the table size are not read; missing entries leave their slots as
    // allocated.
    for (int i = 0; i < schedules && i < TBX_D_PVM_DP_HZXM_EMAIL_SCHEDULE_NUM; ++i) {
        char text[32] = {};
        if (!r.Str(text, sizeof text, "\"%s\"/Schedule[%d]", n, i)) {
            return false;
        }
        StrToTimeSection(text, &b->stSchedule[i]);
    }
    // The SSL and enable flags come last, so a reply that lacks either of them fails only after
    // every other member has been filled in.
    return r.Bool(&b->bUseSSL, "\"%s\"/UseSSL", n) && r.Bool(&b->bEnable, "\"%s\"/Enable", n);
}

bool ReadChannel(Reply& r, const char* n, int32_t* out_piChannel) {
    // The channel comes from the bracketed index at the end of the configuration name, such as
    // "Detect.MotionDetect.[3]"; a name without one fails the reply.
    if (!ChannelFromName(n, out_piChannel)) {
        TBX_F_LOG_SR_WriteLogF(2, "%s get channel from sNameStr fail.", r.Func());
        return false;
    }
    return true;
}

bool ReadMotionDetect(Reply& r, const char* n, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_MOTION_DETECT* b) {
    if (!ReadChannel(r, n, &b->iChannel) || !r.Bool(&b->bEnable, "\"%s\"/Enable", n) ||
        !r.Int(&b->iLevel, "\"%s\"/Level", n)) {
        return false;
    }
    int rows = 0;
    // Region must have exactly TBX_D_PVM_DP_HZXM_REGION_ROWS rows. Each row is kept both as its
    // text and as the hexadecimal value of that text.
    if (!r.Count(&rows, "\"%s\"/Region", n) || rows != TBX_D_PVM_DP_HZXM_REGION_ROWS) {
        TBX_F_LOG_SR_WriteLogF(2, "%s Region node num fail.", r.Func());
        return false;
    }
    for (int i = 0; i < TBX_D_PVM_DP_HZXM_REGION_ROWS; ++i) {
        if (!r.Str(b->sRegion[i], sizeof b->sRegion[i], "\"%s\"/Region[%d]", n, i)) {
            return false;
        }
        b->dwRegion[i] = HexTextToDword(b->sRegion[i]);
    }
    return r.Bool(&b->bSnapEnable, "\"%s\"/EventHandler/SnapEnable", n) &&
           r.Bool(&b->bRecordEnable, "\"%s\"/EventHandler/RecordEnable", n) &&
           r.Bool(&b->bMailEnable, "\"%s\"/EventHandler/MailEnable", n) &&
           r.Int(&b->iRecordLatch, "\"%s\"/EventHandler/RecordLatch", n) &&
           r.Bool(&b->bAlarmOutEnable, "\"%s\"/EventHandler/AlarmOutEnable", n) &&
           r.Int(&b->iAlarmOutLatch, "\"%s\"/EventHandler/AlarmOutLatch", n) &&
           r.Bool(&b->bBeepEnable, "\"%s\"/EventHandler/BeepEnable", n) &&
           ReadTimeSections(r, n, b->stTimeSection);
}

bool ReadBlindDetect(Reply& r, const char* n, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_BLIND_DETECT* b) {
    // Also used for Detect.LossDetect, which fills the same stBlindDetect member; only iType tells
    // the two apart.
    return ReadChannel(r, n, &b->iChannel) && r.Bool(&b->bEnable, "\"%s\"/Enable", n) &&
           r.Bool(&b->bAlarmOutEnable, "\"%s\"/EventHandler/AlarmOutEnable", n) &&
           r.Int(&b->iAlarmOutLatch, "\"%s\"/EventHandler/AlarmOutLatch", n) &&
           r.Bool(&b->bBeepEnable, "\"%s\"/EventHandler/BeepEnable", n) &&
           r.Bool(&b->bRecordEnable, "\"%s\"/EventHandler/RecordEnable", n);
}

bool ReadLocalAlarm(Reply& r, const char* n, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_LOCAL_ALARM* b) {
    // 16 bytes are enough for the two sensor names; a longer text fails the read, and so fails the
    // reply.
    char sensor[16] = {};
    if (!ReadChannel(r, n, &b->iChannel) || !r.Bool(&b->bEnable, "\"%s\"/Enable", n) ||
        !r.Str(sensor, sizeof sensor, "\"%s\"/SensorType", n)) {
        return false;
    }
    // Only "NC" (stored as 0) and "NO" (stored as 1) are accepted; any other sensor type fails the
    // reply.
    if (strcmp(sensor, "NC") == 0) {
        b->iSensorType = 0;
    } else if (strcmp(sensor, "NO") == 0) {
        b->iSensorType = 1;
    } else {
        TBX_F_LOG_SR_WriteLogF(2, "%s SensorType fail.", r.Func());
        return false;
    }
    return r.Bool(&b->bSnapEnable, "\"%s\"/EventHandler/SnapEnable", n) &&
           r.Bool(&b->bRecordEnable, "\"%s\"/EventHandler/RecordEnable", n) &&
           r.Int(&b->iRecordLatch, "\"%s\"/EventHandler/RecordLatch", n) &&
           r.Bool(&b->bAlarmOutEnable, "\"%s\"/EventHandler/AlarmOutEnable", n) &&
           r.Int(&b->iAlarmOutLatch, "\"%s\"/EventHandler/AlarmOutLatch", n) &&
           r.Bool(&b->bBeepEnable, "\"%s\"/EventHandler/BeepEnable", n) &&
           ReadTimeSections(r, n, b->stTimeSection);
}

// "0x00000001": after an optional "0x" the digits are read as a decimal number; any
// non-zero value is 1.
bool ReadFlag(Reply& r, const char* n, const char* in_sMember, uint32_t* out_pdwValue) {
    char text[32] = {};
    if (!r.Str(text, sizeof text, "\"%s\"/%s", n, in_sMember)) {
        return false;
    }
    const char* digits = (text[0] == '0' && text[1] == 'x') ? text + 2 : text;
    *out_pdwValue = DecimalPrefix(digits) != 0 ? 1 : 0;
    return true;
}

bool ReadCameraParam(Reply& r, const char* n, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_CAMERA_PARAM* b) {
    // Needs the channel from the name and both flag members; the first one that fails ends the
    // read.
    return ReadChannel(r, n, &b->iChannel) && ReadFlag(r, n, "PictureFlip", &b->dwPictureFlip) &&
           ReadFlag(r, n, "PictureMirror", &b->dwPictureMirror);
}

// The five attribute members under a prefix such as "AVEnc.VideoWidget[0]/Covers[3]".
bool ReadWidgetAttr(Reply& r, const char* in_sPrefix, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_WIDGET_ATTR* a) {
    if (!r.Str(a->sBackColor, sizeof a->sBackColor, "%s/BackColor", in_sPrefix) ||
        !r.Bool(&a->bEncodeBlend, "%s/EncodeBlend", in_sPrefix) ||
        !r.Str(a->sFrontColor, sizeof a->sFrontColor, "%s/FrontColor", in_sPrefix) ||
        !r.Bool(&a->bPreviewBlend, "%s/PreviewBlend", in_sPrefix)) {
        return false;
    }
    // RelativePos must have at least four entries; any entries past the fourth are not read.
    for (int i = 0; i < 4; ++i) {
        if (!r.Int(&a->iRelativePos[i], "%s/RelativePos[%d]", in_sPrefix, i)) {
            return false;
        }
    }
    return true;
}

bool ReadVideoWidget(Reply& r, _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET* b) {
    int count = 0;
    if (!r.Count(&count, "AVEnc.VideoWidget")) {
        TBX_F_LOG_SR_WriteLogF(2, "%s AVEnc.VideoWidget node num fail.", r.Func());
        return false;
    }
    // Channels past TBX_D_PVM_DP_HZXM_MAX_WIDGET_CH are dropped. Every kept channel must be
    // complete, or the reply fails.
    b->iChNum = count < TBX_D_PVM_DP_HZXM_MAX_WIDGET_CH ? count : TBX_D_PVM_DP_HZXM_MAX_WIDGET_CH;
    for (int ch = 0; ch < b->iChNum; ++ch) {
        _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_VIDEO_WIDGET_CH& c = b->stChannel[ch];
        // 64 bytes hold the longest prefix built here,
        // "AVEnc.VideoWidget[n]/ChannelTitleAttribute", for any int channel number.
        char prefix[64];
        if (!r.Str(c.sChannelTitleName, sizeof c.sChannelTitleName, "AVEnc.VideoWidget[%d]/ChannelTitle/Name",
                   ch) ||
            !r.Str(c.sChannelTitleSerialNo, sizeof c.sChannelTitleSerialNo,
                   "AVEnc.VideoWidget[%d]/ChannelTitle/SerialNo", ch)) {
            return false;
        }
        snprintf(prefix, sizeof prefix, "AVEnc.VideoWidget[%d]/ChannelTitleAttribute", ch);
        if (!ReadWidgetAttr(r, prefix, &c.stChannelTitleAttribute)) {
            return false;
        }
        // Every one of the TBX_D_PVM_DP_HZXM_WIDGET_COVERS slots is read, whatever CoversNum says,
        // so the reply must carry every slot.
        for (int i = 0; i < TBX_D_PVM_DP_HZXM_WIDGET_COVERS; ++i) {
            snprintf(prefix, sizeof prefix, "AVEnc.VideoWidget[%d]/Covers[%d]", ch, i);
            if (!ReadWidgetAttr(r, prefix, &c.stCovers[i])) {
                return false;
            }
        }
        if (!r.Int(&c.iCoversNum, "AVEnc.VideoWidget[%d]/CoversNum", ch)) {
            return false;
        }
        snprintf(prefix, sizeof prefix, "AVEnc.VideoWidget[%d]/TimeTitleAttribute", ch);
        if (!ReadWidgetAttr(r, prefix, &c.stTimeTitleAttribute)) {
            return false;
        }
    }
    return true;
}

// Prefix test used for names that carry an index, such as "Detect.MotionDetect.[3]", so that each
// index matches its family.
bool StartsWith(const char* in_sText, const char* in_sPrefix) {
    return strncmp(in_sText, in_sPrefix, strlen(in_sPrefix)) == 0;
}

bool ParserBody_C3_CONFIG_GET_RSP(Reply& r, const unsigned char* in_pHead, const Output& out,
                                  const char* in_sText) {
    _TBX_S_PVM_DP_HZXM_PRO_BODY_C3_CONFIG_GET_RSP* rec = nullptr;
    char n[64] = {};
    const NamedReply got = OpenNamedReply(r, in_pHead, out, in_sText, &rec, n);
    if (got != NamedReply::kNamed) {
        return got == NamedReply::kRefused;
    }
    _TBX_S_PVM_DP_HZXM_PRO_BODY_CFG_DATA& b = rec->uBody;
    // Exact names are tested before prefixes. None of the prefixes below is a prefix of another,
    // so their order does not change which branch a name takes.
    if (strcmp(n, "NetWork.NetCommon") == 0) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_COMMON;
        return ReadNetCommon(r, n, &b.stNetCommon);
    }
    if (strcmp(n, "NetWork.NetDHCP") == 0) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_DHCP;
        return ReadNetDhcp(r, n, &b.stNetDhcp);
    }
    if (strcmp(n, "NetWork.Wifi") == 0) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_WIFI;
        return ReadNetWifi(r, n, &b.stNetWifi);
    }
    // The encode and widget readers are not given the name; they read the whole family array from
    // the document.
    if (StartsWith(n, "Simplify.Encode")) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_SIMPLIFY_ENCODE;
        return ReadSimplifyEncode(r, &b.stEncode);
    }
    if (StartsWith(n, "NetWork.NetEmail")) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_NET_EMAIL;
        return ReadNetEmail(r, n, &b.stNetEmail);
    }
    if (StartsWith(n, "Detect.MotionDetect")) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_MOTION_DETECT;
        return ReadMotionDetect(r, n, &b.stMotionDetect);
    }
    if (StartsWith(n, "Detect.BlindDetect")) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_BLIND_DETECT;
        return ReadBlindDetect(r, n, &b.stBlindDetect);
    }
    if (StartsWith(n, "Detect.LossDetect")) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_LOSS_DETECT;
        return ReadBlindDetect(r, n, &b.stBlindDetect);
    }
    if (StartsWith(n, "Alarm.LocalAlarm")) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_LOCAL_ALARM;
        return ReadLocalAlarm(r, n, &b.stLocalAlarm);
    }
    if (StartsWith(n, "Camera.Param")) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_CAMERA_PARAM;
        return ReadCameraParam(r, n, &b.stCameraParam);
    }
    if (StartsWith(n, "AVEnc.VideoWidget")) {
        rec->iType = TBX_D_PVM_DP_HZXM_CFG_TYPE_VIDEO_WIDGET;
        return ReadVideoWidget(r, &b.stVideoWidget);
    }
    // An accepted reply with an unknown name fails the packet after its record has been built.
    TBX_F_LOG_SR_WriteLogF(2, "%s sName error.", r.Func());
    return false;
}

// ---------------------------------------------------------------------------------------
// Dispatch

bool IsPassedOn(uint16_t in_usMessageId) {
    // These ids are not read as JSON; ParserSinglePacket copies their head and body to the output
    // exactly as they arrived.
    switch (in_usMessageId) {
    case TBX_D_PVM_DP_HZXM_C14_MONITOR_DATA:
    case TBX_D_PVM_DP_HZXM_C15_PLAY_DATA:
    case 1423: // end of played-back data; the module's handler reads only the id
    case TBX_D_PVM_DP_HZXM_C15_DOWNLOAD_DATA:
    case TBX_D_PVM_DP_HZXM_C16_TALK_DATA_RSP:
    case TBX_D_PVM_DP_HZXM_C27_RS485_WRITE_RSP:
    case TBX_D_PVM_DP_HZXM_C27_TRANSPARENT_COMM_RSP:
        return true;
    default:
        return false;
    }
}

// Builds one Reply per case, so log lines carry that builder's public name. out_pbKnown tells an
// unknown id (false, with nothing written to the output) apart from a builder failure.
bool Dispatch(uint16_t in_usMessageId, _TBX_S_JSON_DOCUMENT_DATA* in_pDoc, const char* in_sText,
              const unsigned char* in_pHead, const Output& out, bool* out_pbKnown) {
    *out_pbKnown = true;
    switch (in_usMessageId) {
    case TBX_D_PVM_DP_HZXM_C1_LOGIN_RSP: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C1_LOGIN_RSP");
        return ParserBody_C1_LOGIN_RSP(r, in_pHead, out);
    }
    case TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_REQ: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C1_KEEPALIVE_REQ");
        return ParserBody_C1_KEEPALIVE_REQ(r, in_pHead, out);
    }
    case TBX_D_PVM_DP_HZXM_C1_KEEPALIVE_RSP:
    case TBX_D_PVM_DP_HZXM_C13_PTZ_RSP:
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_SET_RSP: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_RET_RSP");
        return ParserBody_RET_RSP(r, in_pHead, out);
    }
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_SET_RSP:
    case TBX_D_PVM_DP_HZXM_C14_MONITOR_RSP:
    case TBX_D_PVM_DP_HZXM_C14_MONITOR_CLAIM_RSP:
    case TBX_D_PVM_DP_HZXM_C15_PLAY_RSP:
    case TBX_D_PVM_DP_HZXM_C15_PLAY_CLAIM_RSP:
    case TBX_D_PVM_DP_HZXM_C16_TALK_RSP:
    case TBX_D_PVM_DP_HZXM_C16_TALK_CLAIM_RSP: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_SESSION_NAME_RET_RSP");
        // Only the talk reply is read without a Name member.
        return ParserBody_SESSION_NAME_RET_RSP(r, in_pHead, out,
                                               in_usMessageId != TBX_D_PVM_DP_HZXM_C16_TALK_RSP);
    }
    case TBX_D_PVM_DP_HZXM_C18_SYSMANAGER_RSP:
    case TBX_D_PVM_DP_HZXM_C19_DSIKMANAGER_RSP:
    case TBX_D_PVM_DP_HZXM_C20_MODIFYPASSWORD_RSP:
    case TBX_D_PVM_DP_HZXM_C21_GUARD_RSP:
    case TBX_D_PVM_DP_HZXM_C21_UNGUARD_RSP: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_SESSION_RET_RSP");
        return ParserBody_SESSION_RET_RSP(r, in_pHead, out);
    }
    case TBX_D_PVM_DP_HZXM_C18_TIMEQUERY_RSP: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C18_TIMEQUERY_RSP");
        return ParserBody_C18_TIMEQUERY_RSP(r, in_pHead, out);
    }
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_CHANNELTILE_GET_RSP: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C3_CONFIG_CHANNELTILE_GET_RSP");
        return ParserBody_C3_CONFIG_CHANNELTILE_GET_RSP(r, in_pHead, out);
    }
    case TBX_D_PVM_DP_HZXM_C17_FILESEARCH_RSP: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C17_FILESEARCH_RSP");
        return ParserBody_C17_FILESEARCH_RSP(r, in_pHead, out);
    }
    case TBX_D_PVM_DP_HZXM_C21_ALARM_REQ: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C21_ALARM_REQ");
        return ParserBody_C21_ALARM_REQ(r, in_pHead, out);
    }
    case TBX_D_PVM_DP_HZXM_C2_SYSINFO_RSP: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C2_SYSINFO_RSP");
        return ParserBody_C2_SYSINFO_RSP(r, in_pHead, out, in_sText);
    }
    case TBX_D_PVM_DP_HZXM_C12_ABILITY_RSP: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C12_ABILITY_RSP");
        return ParserBody_C12_ABILITY_RSP(r, in_pHead, out, in_sText);
    }
    case TBX_D_PVM_DP_HZXM_C3_CONFIG_GET_RSP: {
        Reply r(in_pDoc, "TBX_F_PVM_DP_HZXM_PPR_ParserBody_C3_CONFIG_GET_RSP");
        return ParserBody_C3_CONFIG_GET_RSP(r, in_pHead, out, in_sText);
    }
    case TBX_D_PVM_DP_HZXM_C17_TIMESECT_FILESEARCH_RSP: {
        // Consumed without a record; nothing is left in the output to dispatch on.
        if (*out.ppBuf != nullptr && *out.piCap >= TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE) {
            memset(*out.ppBuf, 0, TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE);
        }
        *out.piLen = 0;
        return true;
    }
    default:
        *out_pbKnown = false;
        return false;
    }
}

// Where the JSON document stopped reading the text: its error text ends with up to 40
// characters from that point, which are looked up in the text. -1 when unknown.
int JsonErrorPosition(const char* in_sText) {
    _TBX_S_JSON_DOCUMENT_DATA doc;
    // A separate document is built with the library parser only to obtain its error text. It is
    // released and then uninitialised whatever the outcome.
    TBX_F_JSON_PR_InitJsonDocData(&doc);
    int pos = -1;
    if (TBX_F_JSON_PARSER_ParserJsonDoc(&doc, in_sText) != 1 && doc.sErrorInfo != nullptr) {
        const char* mark = strstr(doc.sErrorInfo, " ErrDoc: ");
        if (mark != nullptr) {
            // Skips " ErrDoc: ", which is 9 characters, so the fragment starts at the first
            // character after the marker.
            std::string fragment(mark + 9);
            if (!fragment.empty()) {
                fragment.pop_back(); // the closing "."
            }
            const size_t textLen = strlen(in_sText);
            if (fragment.size() < 40) {
                // Fewer than 40 characters were left: the error lies that far from the end.
                pos = static_cast<int>(textLen - fragment.size());
            } else {
                // A full fragment is searched for in the text, and the first place it occurs is
                // reported; -1 when it is not found.
                const char* at = strstr(in_sText, fragment.c_str());
                pos = at != nullptr ? static_cast<int>(at - in_sText) : -1;
            }
        }
    }
    TBX_F_JSON_PARSER_ReleaseJsonDoc(&doc);
    TBX_F_JSON_PR_UninitJsonDocData(&doc);
    return pos;
}

} // namespace

namespace {

// Whether the body bytes that have arrived open a JSON object: "{", then (when it has come)
// a quote or the closing brace, spaces allowed between.
bool OpensAsJson(const unsigned char* in_pBody, int64_t in_lLen) {
    int64_t i = 0;
    // Returns false at once for an empty body or one whose first byte is not '{'.
    if (i >= in_lLen || in_pBody[i] != '{') {
        return false;
    }
    for (++i; i < in_lLen; ++i) {
        const unsigned char c = in_pBody[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        // The first byte after "{" that is not a blank must open a member name or close an empty
        // object.
        return c == '"' || c == '}';
    }
    // Only blanks have arrived after "{", which nothing contradicts yet, so the body counts as
    // opening as JSON.
    return true;
}

} // namespace

// Returns the offset of the first plausible packet start, or -1. Every offset is tried, so a flag
// byte inside a body can become a candidate; the checks below discard such candidates.
int64_t TBX_F_PVM_DP_HZXM_PPR_FindNextFullPacket(const unsigned char* in_pBuf, int64_t in_lLen) {
    if (in_pBuf == nullptr || in_lLen < 23) {
        return -1;
    }
    for (int64_t p = 0; p <= in_lLen - 23; ++p) {
        tbxbo::Reader head(in_pBuf + p, static_cast<size_t>(in_lLen - p));
        if (head.U8() != TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG) {
            continue;
        }
        // Skips the 13 bytes between the flag and the message id, so the id is read at offset 14
        // and the body length at offset 16.
        head.Skip(13);
        const uint16_t id = head.U16();
        const uint32_t body = head.U32();
        // A candidate whose body length or message id is out of these bounds is not a packet
        // start.
        if (body >= 0x100000 || id > 1999) {
            continue;
        }
        // Confirmed by the successor's start byte with a whole head behind it, or, before
        // that has come, by a body that opens as JSON. A candidate that cannot be confirmed
        // yet does not hold back the scan: a stray plausible head in garbage would otherwise
        // keep a good packet behind it waiting for up to a megabyte more.
        if (head.Has(static_cast<uint64_t>(body) + 20)) {
            head.Skip(body);
            // A whole packet is confirmed only when the byte right after it is another flag byte;
            // otherwise the scan goes on.
            if (head.U8() == TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG) {
                return p;
            }
            continue;
        }
        const int64_t bodyAt = p + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
        // Only the body bytes that have already arrived are checked, never more than the body
        // length.
        const int64_t bodyHere = in_lLen - bodyAt < static_cast<int64_t>(body) ? in_lLen - bodyAt : body;
        // A candidate with no body bytes yet cannot be confirmed, and the scan moves past it.
        if (bodyHere > 0 && OpensAsJson(in_pBuf + bodyAt, bodyHere)) {
            return p;
        }
    }
    return -1;
}

namespace {

// Takes at most one good packet from the front of the buffer per call. Noise before it and packets
// that failed to parse are dropped. The bytes not taken are moved to the front and *io_piBufLen is
// updated. Returns 1 when a packet was parsed into the output, and 0 when more data is needed or
// nothing was usable.
int ParserNextProPacketImpl(unsigned char* io_pBuf, int* io_piBufLen, unsigned char** io_ppOut,
                            int* io_piOutCap, int* io_piOutLen, unsigned char** io_ppRaw, int* io_piRawCap,
                            int* io_piRawLen) {
    if (io_pBuf == nullptr || io_piBufLen == nullptr || *io_piBufLen <= 0 || io_ppOut == nullptr ||
        io_piOutCap == nullptr || io_piOutLen == nullptr) {
        return 0;
    }
    const int64_t len = *io_piBufLen;
    int64_t off = 0;    // bytes taken from the front
    int64_t keep = len; // end of what stays buffered
    int result = 0;
    while (off < keep) {
        // When the current byte is not a flag, jump to the next plausible start. When none is
        // found, the loop stops and those bytes stay buffered until more data arrives.
        if (io_pBuf[off] != TBX_D_PVM_DP_HZXM_PRO_HEAD_FLAG) {
            const int64_t start = TBX_F_PVM_DP_HZXM_PPR_FindNextFullPacket(io_pBuf + off, keep - off);
            if (start < 0) {
                break;
            }
            off += start;
        }
        const int64_t rest = keep - off;
        if (rest < TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE) {
            break;
        }
        _TBX_S_PVM_DP_HZXM_PRO_HEAD head;
        TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(io_pBuf + off, static_cast<int>(rest), &head);
        // The length is cast to signed, so a length of 2^31 or more becomes negative and is
        // refused below.
        const int32_t body = static_cast<int32_t>(head.dwDataLen);
        const int64_t packetLen = static_cast<int64_t>(body) + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE;
        // An incomplete packet that would reach TBX_D_PVM_DP_HZXM_PPR_MAX_PACKET_LEN cannot be
        // waited for, so the whole buffer is dropped (off and keep both become len, leaving
        // nothing). A complete packet of any length is still parsed.
        if (body < 0 || (packetLen > rest && packetLen >= TBX_D_PVM_DP_HZXM_PPR_MAX_PACKET_LEN)) {
            TBX_F_LOG_SR_WriteLogF(2, "%s iPacketLen >= 1024*1024*2.", kNext);
            off = keep = len; // the whole buffer goes
            break;
        }
        if (packetLen > rest) {
            // Bytes skipped so far are dropped below, and the partial packet stays at the front
            // for the next call.
            break; // wait for the rest
        }
        const int ok = TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(io_pBuf + off, static_cast<int>(packetLen),
                                                                io_ppOut, io_piOutCap, io_piOutLen);
        if (ok == 1) {
            // The raw bytes are copied only by the Ex entry point. A failed copy is logged, but
            // the parsed packet still counts as taken.
            if (io_ppRaw != nullptr && io_piRawCap != nullptr && io_piRawLen != nullptr &&
                TBX_F_MEM_MG_SetDataToBuf(io_ppRaw, io_piRawCap, io_piRawLen, io_pBuf + off,
                                          static_cast<int>(packetLen)) != 1) {
                TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MEM_MG_SetDataToBuf fail.", kNext);
            }
            off += packetLen;
            result = 1;
            // One packet per call; the caller calls again for the next one.
            break;
        }
        // Only this packet goes: its length is known, and the packets behind it are whole.
        TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket fail.", kNext);
        off += packetLen;
    }
    // When nothing was taken, the buffer is left untouched. Otherwise, with len 100 and off 60, 40
    // bytes move to the front and *io_piBufLen becomes 40.
    if (off > 0) {
        const int64_t remain = len - off;
        if (remain > 0) {
            memmove(io_pBuf, io_pBuf + off, static_cast<size_t>(remain));
        }
        *io_piBufLen = static_cast<int>(remain);
    }
    return result;
}

} // namespace

// The plain entry point takes the same steps without keeping a copy of the raw packet.
int TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacket(unsigned char* io_pBuf, int* io_piBufLen,
                                              unsigned char** io_ppOut, int* io_piOutCap, int* io_piOutLen) {
    return ParserNextProPacketImpl(io_pBuf, io_piBufLen, io_ppOut, io_piOutCap, io_piOutLen, nullptr, nullptr,
                                   nullptr);
}

// Like ParserNextProPacket, and in addition it puts the raw bytes of each packet it takes into the
// second buffer.
int TBX_F_PVM_DP_HZXM_PPR_ParserNextProPacketEx(unsigned char* io_pBuf, int* io_piBufLen,
                                                unsigned char** io_ppOut, int* io_piOutCap, int* io_piOutLen,
                                                unsigned char** io_ppRaw, int* io_piRawCap,
                                                int* io_piRawLen) {
    return ParserNextProPacketImpl(io_pBuf, io_piBufLen, io_ppOut, io_piOutCap, io_piOutLen, io_ppRaw,
                                   io_piRawCap, io_piRawLen);
}

// Parses exactly one packet whose head and body are both in in_pPacket; bytes past the body are
// ignored. Returns 1 with the output filled, and 0 otherwise.
int TBX_F_PVM_DP_HZXM_PPR_ParserSinglePacket(const unsigned char* in_pPacket, int in_iPacketLen,
                                             unsigned char** io_ppOut, int* io_piOutCap, int* io_piOutLen) {
    if (in_pPacket == nullptr || in_iPacketLen < TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE || io_ppOut == nullptr ||
        io_piOutCap == nullptr || io_piOutLen == nullptr) {
        return 0;
    }
    _TBX_S_PVM_DP_HZXM_PRO_HEAD head;
    TBX_F_PVM_DP_HZXM_PRO_HEAD_Read(in_pPacket, in_iPacketLen, &head);
    const uint16_t id = head.wMessageId;
    const int32_t body = static_cast<int32_t>(head.dwDataLen);
    // The body must fit in the bytes given: with 50 bytes and a 20-byte head, the body can be at
    // most 30 bytes.
    if (body < 0 || body > in_iPacketLen - TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE) {
        TBX_F_LOG_SR_WriteLogF(2, "%s iDataLen error, usMessageId: %d, iDataLen: %d, iPacketLen: %d.",
                               kSingle, id, body, in_iPacketLen);
        return 0;
    }
    const Output out{io_ppOut, io_piOutCap, io_piOutLen};
    if (IsPassedOn(id)) {
        // Passed-on packets are copied as head plus body only, so any trailing bytes are not
        // included.
        if (TBX_F_MEM_MG_SetDataToBuf(io_ppOut, io_piOutCap, io_piOutLen, in_pPacket,
                                      TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE + body) != 1) {
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_MEM_MG_SetDataToBuf fail.", kSingle);
            return 0;
        }
        return 1;
    }

    // The body as a zero-terminated text; an empty body builds no document, so every
    // builder fails at its first member.
    char* text = static_cast<char*>(malloc(static_cast<size_t>(body) + 1));
    if (text == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s malloc fail.", kSingle);
        return 0;
    }
    memcpy(text, in_pPacket + TBX_D_PVM_DP_HZXM_PRO_HEAD_SIZE, static_cast<size_t>(body));
    text[body] = '\0';
    _TBX_S_JSON_DOCUMENT_DATA* doc = nullptr;
    if (body > 0) {
        // Only a non-empty body is read into a document; an empty body leaves doc null.
        doc = TBX_F_JSON_READER_CreateJsonReader(text);
        if (doc == nullptr) {
            // Replies carry passwords: never the text, only where reading stopped.
            TBX_F_LOG_SR_WriteLogF(2, "%s TBX_F_JSON_READER_CreateJsonReader fail.", kSingle);
            // Building the error position parses the text a second time with the library parser.
            TBX_F_LOG_SR_WriteLogF(2, "%s usMessageId: %d, iDataLen: %d, iErrorPos: %d.", kSingle, id, body,
                                   JsonErrorPosition(text));
            free(text);
            return 0;
        }
    }
    bool known = false;
    const bool ok = Dispatch(id, doc, text, in_pPacket, out, &known);
    // For an unknown id nothing was written, so the output is left as it was. For a builder
    // failure, piLen is set to 0 so a half-filled record is not taken.
    if (!known) {
        TBX_F_LOG_SR_WriteLogF(2, "%s usMessageId error, usMessageId: %d.", kSingle, id);
    } else if (!ok) {
        TBX_F_LOG_SR_WriteLogF(2, "%s fail, usMessageId: %d, iDataLen: %d.", kSingle, id, body);
        *io_piOutLen = 0;
    }
    // doc is null for an empty body and is passed on as it is.
    TBX_F_JSON_READER_DestroyJsonReader(doc);
    free(text);
    return ok ? 1 : 0;
}

// Drops the bytes in front of the next plausible packet start, so the buffer begins there. Returns
// 1 when a start was found, and 0 with the buffer unchanged when none was.
int TBX_F_PVM_DP_HZXM_PPR_GetErrorNextFullPacket(unsigned char* io_pBuf, int* io_piBufLen) {
    if (io_pBuf == nullptr || io_piBufLen == nullptr || *io_piBufLen <= 0) {
        return 0;
    }
    const int64_t start = TBX_F_PVM_DP_HZXM_PPR_FindNextFullPacket(io_pBuf, *io_piBufLen);
    if (start < 0) {
        return 0;
    }
    if (start > 0) {
        TBX_F_MEM_MG_BufInsideCopy(io_pBuf, io_piBufLen, static_cast<int>(start));
    }
    return 1;
}

void TBX_F_PVM_DP_HZXM_PPR_ReleasePacketBuf(unsigned char* in_pBuf) {
    // free does nothing for a null pointer.
    free(in_pBuf);
}

int TBX_F_PVM_DP_HZXM_PPR_TransXmIpaddrStrToCommIpaddrStr(const char* in_sXmIp, char* out_sCommIp) {
    // Accepts only exactly "0x" (lowercase x) followed by 8 hexadecimal digits; anything else
    // returns 0 and leaves the output unwritten.
    if (in_sXmIp == nullptr || out_sCommIp == nullptr || strlen(in_sXmIp) != 10 || in_sXmIp[0] != '0' ||
        in_sXmIp[1] != 'x') {
        return 0;
    }
    for (int i = 2; i < 10; ++i) {
        if (!IsHexDigit(in_sXmIp[i])) {
            return 0;
        }
    }
    unsigned octet[4];
    for (int k = 0; k < 4; ++k) {
        // The pairs are read from the end of the text: "0x0101A8C0" gives C0, A8, 01, 01, which is
        // 192.168.1.1.
        const int at = 8 - 2 * k; // the first octet is the last pair
        octet[k] = HexValue(in_sXmIp[at]) * 16 + HexValue(in_sXmIp[at + 1]);
    }
    snprintf(out_sCommIp, 16, "%u.%u.%u.%u", octet[0], octet[1], octet[2], octet[3]);
    return 1;
}

int TBX_F_PVM_DP_HZXM_PPR_TransCommIpaddrStrToXmIpaddrStr(const char* in_sCommIp, char* out_sXmIp) {
    if (in_sCommIp == nullptr || out_sXmIp == nullptr) {
        return 0;
    }
    unsigned char a[4];
    // inet_pton accepts only four dotted decimal octets, so a host name or a "0x" text returns 0.
    if (inet_pton(AF_INET, in_sCommIp, a) != 1) {
        return 0;
    }
    // Host order with its bytes reversed: the first octet lands in the low byte.
    const uint32_t v = static_cast<uint32_t>(a[0]) | (static_cast<uint32_t>(a[1]) << 8) |
                       (static_cast<uint32_t>(a[2]) << 16) | (static_cast<uint32_t>(a[3]) << 24);
    snprintf(out_sXmIp, 11, "0x%8.8X", v);
    return 1;
}
