/*
 * Turns a device's recorded-file list record into the answer for a PVM file query, and encodes and
 * decodes file names of the form "XMRF[begin-end-size]name" with the times and size in
 * hexadecimal. BuildFileListAnswer reads the order head to choose between the recorded-file query
 * and the two NSP queries, walks the record's fixed-size entries, and builds each entry's name
 * with MakeName. It then writes each entry in the answer's format and places the entries after the
 * response head. ParseName reverses MakeName, and the two TypeOf helpers map a mask or NSP search
 * settings to a file type and event letter.
 */
#include "TBX_PVM_DP_HZXM_RecFile.h"

#include "TBX_PVM_OrderMsg.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr char kPrefix[] = "XMRF[";
// Bytes of the parser's file-list record before its entries, and of one entry.
constexpr int kListHead = 72;
// One entry is 8 skipped bytes, a 128-byte name, two 20-byte time texts and a 4-byte length: 8 +
// 128 + 20 + 20 + 4 = 180.
constexpr int kListEntry = 180;
// Where the entries of the two answers begin (message offsets) and their sizes.
constexpr int kRecAnswerHead = TBX_D_PVM_ORDER_BODY_OFFSET + TBX_D_PVM_OB_QUERY_RECFILE_ENTRY_OFFSET;
constexpr int kNspAnswerHead = TBX_D_PVM_ORDER_BODY_OFFSET + TBX_D_PVM_OB_NSP_QUERY_FILE_ENTRY_OFFSET;

// 1 to 8 hexadecimal digits at *io_p, ending at in_cEnd; the cursor moves past in_cEnd.
bool ReadHex(const char** io_p, const char* in_pEnd, char in_cEnd, uint32_t* out_pValue) {
    const char* p = *io_p;
    uint32_t v = 0;
    int digits = 0;
    // Stops at the terminator or at in_pEnd. Only reaching the terminator counts as success, so
    // the cursor stays put on any failure. For example, "1F-" gives 0x1F and leaves the cursor
    // after '-'.
    while (p < in_pEnd && *p != in_cEnd) {
        const char c = *p;
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            return false;
        }
        // A ninth digit would shift bits out of the 32-bit value, so it is refused rather than
        // wrapped.
        if (++digits > 8) {
            return false;
        }
        v = (v << 4) | static_cast<uint32_t>(d);
        ++p;
    }
    if (digits == 0 || p >= in_pEnd) {
        return false;
    }
    *io_p = p + 1;
    *out_pValue = v;
    return true;
}

// A device time text as time_t; false when it does not read or does not fit 32 bits.
bool TextToTime(const char* in_sText, uint32_t* out_pTime) {
    const time_t t = TBX_F_SYS_Str_To_Time(in_sText);
    // A negative result, which may mean the text did not parse, and times past 32 bits are both
    // rejected, because names and entries carry times as uint32_t.
    if (t < 0 || static_cast<uint64_t>(t) > UINT32_MAX) {
        return false;
    }
    *out_pTime = static_cast<uint32_t>(t);
    return true;
}

// One file of the parser's list record.
struct DevFile {
    char sFileName[128];
    char sBeginTime[20];
    char sEndTime[20];
    uint32_t dwLengthKb;
};

bool ReadDevFile(tbxbo::Reader* io_pReader, DevFile* out_pFile) {
    io_pReader->Skip(8); // disk and serial number
    io_pReader->Text(out_pFile->sFileName, sizeof out_pFile->sFileName);
    io_pReader->Text(out_pFile->sBeginTime, sizeof out_pFile->sBeginTime);
    io_pReader->Text(out_pFile->sEndTime, sizeof out_pFile->sEndTime);
    out_pFile->dwLengthKb = io_pReader->U32();
    return io_pReader->Ok();
}

} // namespace

int TBX_F_PVM_DP_HZXM_REC_MakeName(uint32_t in_dwBeginTime, uint32_t in_dwEndTime, uint32_t in_dwSize,
                                   const char* in_sFileName, char* out_sName, int in_iSize) {
    // The output is cleared before any later check can fail, so every 0 return after this point
    // leaves an empty string.
    if (out_sName == nullptr || in_iSize <= 0) {
        return 0;
    }
    out_sName[0] = '\0';
    if (in_sFileName == nullptr) {
        return 0;
    }
    // strnlen reads at most one byte past the limit, which is enough to tell that a name is too
    // long without scanning an unterminated buffer.
    const size_t len = strnlen(in_sFileName, TBX_D_PVM_DP_HZXM_REC_NAME_MAX_FILE + 1);
    if (len == 0 || len > TBX_D_PVM_DP_HZXM_REC_NAME_MAX_FILE) {
        return 0;
    }
    // Each field is always 8 upper-case hex digits. Begin 0x10, end 0x20, size 0x400 and "a.264"
    // give "XMRF[00000010-00000020-00000400]a.264", which is 37 characters.
    const int n = snprintf(out_sName, static_cast<size_t>(in_iSize), "XMRF[%8.8X-%8.8X-%8.8X]%s",
                           in_dwBeginTime, in_dwEndTime, in_dwSize, in_sFileName);
    // A negative result or truncation is a failure, so a partial name is never returned.
    if (n < 0 || n >= in_iSize) {
        out_sName[0] = '\0';
        return 0;
    }
    return 1;
}

int TBX_F_PVM_DP_HZXM_REC_ParseName(const char* in_sName, int in_iLen,
                                    _TBX_S_PVM_DP_HZXM_REC_NAME* out_pName) {
    if (in_sName == nullptr || out_pName == nullptr || in_iLen <= 0) {
        return 0;
    }
    // The string ends at its terminator or at in_iLen bytes, whichever comes first. A name
    // therefore does not need to be NUL-terminated inside in_iLen.
    const char* end = in_sName + strnlen(in_sName, static_cast<size_t>(in_iLen));
    const size_t prefix = sizeof kPrefix - 1;
    // At least one byte must follow the prefix before the hex fields are read.
    if (static_cast<size_t>(end - in_sName) <= prefix || memcmp(in_sName, kPrefix, prefix) != 0) {
        return 0;
    }
    const char* p = in_sName + prefix;
    _TBX_S_PVM_DP_HZXM_REC_NAME name{};
    if (!ReadHex(&p, end, '-', &name.dwBeginTime) || !ReadHex(&p, end, '-', &name.dwEndTime) ||
        !ReadHex(&p, end, ']', &name.dwSize) || name.dwEndTime < name.dwBeginTime) {
        return 0;
    }
    const size_t fileLen = static_cast<size_t>(end - p);
    // The name was zero-initialised, and a length below the field size always leaves a terminator.
    // *out_pName is written only on full success.
    if (fileLen == 0 || fileLen >= sizeof name.sFileName) {
        return 0;
    }
    memcpy(name.sFileName, p, fileLen);
    *out_pName = name;
    return 1;
}

void TBX_F_PVM_DP_HZXM_REC_TypeOfMask(uint32_t in_dwMask, const char** out_psType, const char** out_psEvent) {
    struct Row {
        uint32_t mask;
        const char* type;
        const char* event;
    };
    static const Row kRows[] = {
        {1, "h264", "R"},    {2, "h264", "M"},    {4, "h264", "H"},    {8, "h264", "A"},   {256, "jpg", "R"},
        {512, "jpg", "M"},   {1024, "jpg", "H"},  {2048, "jpg", "A"},  {4096, "jpg", "*"}, {8192, "jpg", "*"},
        {16384, "jpg", "*"}, {32768, "jpg", "*"}, {65280, "jpg", "*"},
    };
    *out_psType = "h264";
    *out_psEvent = "*";
    // Only an exact match counts, so a mask that combines bits, such as 3, falls back to "h264"
    // and "*".
    for (const Row& r : kRows) {
        if (r.mask == in_dwMask) {
            *out_psType = r.type;
            *out_psEvent = r.event;
            return;
        }
    }
}

void TBX_F_PVM_DP_HZXM_REC_TypeOfNspQuery(int in_iFileKind, int in_iSearchKind,
                                          const unsigned char* in_pFlags, int in_iFlagNum,
                                          const char** out_psType, const char** out_psEvent) {
    *out_psType = in_iFileKind == 2 ? "jpg" : "h264";
    switch (in_iSearchKind) {
    case 1: {
        *out_psEvent = "A";
        // At most 16 flags are read. A negative count reads none, and any flag equal to 2 turns
        // the event from "A" into "M".
        const int n = in_pFlags == nullptr ? 0 : (in_iFlagNum > 16 ? 16 : in_iFlagNum);
        for (int i = 0; i < n; ++i) {
            if (in_pFlags[i] == 2) {
                *out_psEvent = "M";
            }
        }
        return;
    }
    case 2:
        *out_psEvent = "H";
        return;
    case 3:
        *out_psEvent = "R";
        return;
    default:
        *out_psEvent = "*";
        return;
    }
}

int TBX_F_PVM_DP_HZXM_REC_BuildFileListAnswer(const unsigned char* in_pOrder, int in_iOrderLen,
                                              const unsigned char* in_pRecord, int in_iRecordLen,
                                              int in_iChNo, int in_iStreamNo,
                                              std::vector<unsigned char>* out_pAnswer) {
    _TBX_S_PVM_ORDER_MSG_HEAD head;
    if (in_pRecord == nullptr || out_pAnswer == nullptr ||
        TBX_F_PVM_ORDER_ReadHead(in_pOrder, in_iOrderLen, &head) == 0) {
        return 0;
    }
    // Only the recorded-file query and the two NSP queries are answered. The choice sets the
    // answer's head length and entry size, and which order words are copied into the entries.
    const bool nsp = head.iOrderCode == ORDER_NSP_QUERY_FILE || head.iOrderCode == ORDER_NSP_QUERY_FILE_RANGE;
    if (head.iOrderCode != ORDER_QUERY_RECFILE && !nsp) {
        return 0;
    }
    const int answerHead = nsp ? kNspAnswerHead : kRecAnswerHead;
    const int entrySize = nsp ? TBX_D_MON_FILE_HEAD_INFO_SIZE : TBX_D_PVM_REC_FILE_INFO_SIZE;
    if (in_iOrderLen < answerHead) {
        return 0;
    }
    tbxbo::Reader r(in_pRecord, in_iRecordLen > 0 ? static_cast<size_t>(in_iRecordLen) : 0);
    r.Skip(68); // session id, a spare field, "Ret"
    const int32_t count = r.I32();
    // The count is checked against the bytes left before reserving or looping. A large or negative
    // count fails here instead of driving a huge allocation or reads past the record.
    if (!r.Ok() || count < 0 || static_cast<int64_t>(count) * kListEntry > static_cast<int64_t>(r.Left())) {
        return 0;
    }
    static_assert(kListHead == 72, "file list head");
    // Words of the NSP request the entries repeat.
    const int32_t w36 = nsp ? tbxbo::Get32s(in_pOrder + 36) : 0;
    const int32_t w40 = nsp ? tbxbo::Get32s(in_pOrder + 40) : 0;
    const int32_t w44 = nsp ? tbxbo::Get32s(in_pOrder + 44) : 0;
    const uint32_t mask = nsp ? 0 : tbxbo::Get32(in_pOrder + 52);

    std::vector<unsigned char> entries;
    entries.reserve(static_cast<size_t>(count) * static_cast<size_t>(entrySize));
    int written = 0;
    // The loop returns 0 only when the record runs out. Entries with unreadable times, end before
    // begin, or no valid name are skipped, so written can be smaller than count.
    for (int32_t i = 0; i < count; ++i) {
        DevFile f{};
        if (!ReadDevFile(&r, &f)) {
            return 0;
        }
        uint32_t begin = 0;
        uint32_t end = 0;
        _TBX_S_TD_DATE_TIME tBegin{};
        _TBX_S_TD_DATE_TIME tEnd{};
        if (!TextToTime(f.sBeginTime, &begin) || !TextToTime(f.sEndTime, &end) || end < begin ||
            TBX_F_SYS_StrTime_To_TdTime(f.sBeginTime, &tBegin) == 0 ||
            TBX_F_SYS_StrTime_To_TdTime(f.sEndTime, &tEnd) == 0) {
            continue;
        }
        const uint64_t bytes = static_cast<uint64_t>(f.dwLengthKb) * 1024;
        // The length is in KB. For example, 5,000,000 KB is 5,120,000,000 bytes, which is above
        // UINT32_MAX, so the size clamps to 4294967295.
        const uint32_t size = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
        char name[TBX_D_PVM_DP_HZXM_REC_NAME_SIZE];
        // NSP names carry the length in KB, while recorded-file names carry the clamped byte size.
        if (TBX_F_PVM_DP_HZXM_REC_MakeName(begin, end, nsp ? f.dwLengthKb : size, f.sFileName, name,
                                           sizeof name) == 0) {
            continue;
        }
        const size_t at = entries.size();
        // The entry's slot is sized first, and the writer then serialises the struct into exactly
        // entrySize bytes at that offset.
        entries.resize(at + static_cast<size_t>(entrySize));
        if (nsp) {
            _TBX_S_MON_FILE_HEAD_INFO e{};
            memcpy(e.sFileName, name, sizeof name);
            e.dwChannel = static_cast<uint32_t>(in_iChNo);
            e.dwWord132 = static_cast<uint32_t>(in_iStreamNo);
            e.iStreamKind = w36;
            e.iRecordKind = w40;
            e.iFileType = w44;
            e.tStartTime = tBegin;
            e.tEndTime = tEnd;
            // The first word holds the duration in seconds of the time_t values, and the second
            // holds the raw KB length.
            e.dwWord172[0] = end - begin;
            e.dwWord172[1] = f.dwLengthKb;
            e.dwWord172[2] = 1;
            e.dwWord172[3] = 0;
            e.iVideoCodecId = 10;
            TBX_F_PVM_OB_WriteFileHeadInfo(&e, entries.data() + at, entrySize);
        } else {
            _TBX_S_PVM_REC_FILE_INFO e{};
            memcpy(e.sFileName, name, sizeof name);
            e.dwRecTimeLen = end - begin;
            e.dwFileSize = size;
            e.dwFileType = mask;
            e.tStartTime = tBegin;
            e.tEndTime = tEnd;
            TBX_F_PVM_OB_WriteRecFileInfo(&e, entries.data() + at, entrySize);
        }
        ++written;
    }
    const int total = answerHead + static_cast<int>(entries.size());
    // The buffer is zero-filled to its final size. The response builder must report exactly total
    // bytes, or the answer is refused.
    out_pAnswer->assign(static_cast<size_t>(total), 0);
    if (TBX_F_PVM_ORDER_BuildNewResponse(in_pOrder, in_iOrderLen, answerHead, 0, total, out_pAnswer->data(),
                                         total) != total) {
        return 0;
    }
    // The written count goes into the last 4 bytes of the head, just before the first entry, and
    // counts only the entries actually emitted.
    tbxbo::Put32(out_pAnswer->data() + answerHead - 4, static_cast<uint32_t>(written));
    if (!entries.empty()) {
        memcpy(out_pAnswer->data() + answerHead, entries.data(), entries.size());
    }
    return 1;
}
