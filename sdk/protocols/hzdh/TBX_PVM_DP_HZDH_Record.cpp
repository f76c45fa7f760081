/*
 * Converts HZDH record-file data between the device's wire forms and the module's own forms:
 * packed dates to and from date-time records, 24-byte device entries and start-play orders to file
 * records, and file records to and from their text names. A record read from an entry is named
 * with MakeBackFileName. The name later comes back in a start-play order, where ParserBackFileName
 * restores the record before a play range is taken from it. ClipFile and ReadStartPlayOrder give a
 * range whose span and KiB amount feed SeekPosition, and the Build functions fill the 32-byte
 * playback command heads.
 */
#include "TBX_PVM_DP_HZDH_Record.h"

#include "TBX_SYS_ByteCursor.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A signed decimal number from *io_pAt up to the terminator; false when it is empty, holds
// anything else or does not fit 64 bits.
bool ReadNumber(const std::string& in_sText, size_t* io_pAt, char in_cEnd, int64_t* out_pValue) {
    // Works on a copy of the position, so *io_pAt moves only when the whole number and its
    // terminator were read.
    size_t at = *io_pAt;
    bool neg = false;
    if (at < in_sText.size() && in_sText[at] == '-') {
        neg = true;
        ++at;
    }
    const size_t first = at;
    uint64_t v = 0;
    while (at < in_sText.size() && in_sText[at] >= '0' && in_sText[at] <= '9') {
        // Stops before v * 10 + 9 could pass INT64_MAX, so the negation below never overflows;
        // INT64_MAX itself and a few values just under it are rejected too.
        if (v > (static_cast<uint64_t>(INT64_MAX) - 9) / 10)
            return false;
        v = v * 10 + static_cast<uint64_t>(in_sText[at] - '0');
        ++at;
    }
    // At least one digit must be followed at once by the terminator: "-_" and "12x" fail, and so
    // does a number running to the end of the text.
    if (at == first || at >= in_sText.size() || in_sText[at] != in_cEnd)
        return false;
    *out_pValue = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    *io_pAt = at + 1;
    return true;
}

} // namespace

void TBX_F_PVM_HZDH_PackedDateToTd(uint32_t in_dwDate, _TBX_S_TD_DATE_TIME* out_pTime) {
    *out_pTime = {};
    // Example: year bits 21, month 3, day 5, hour 10, minute 30, second 15 unpack to 2021-03-05
    // 10:30:15; the six year bits reach only 2063.
    out_pTime->usYear = static_cast<uint16_t>((in_dwDate >> 26) + 2000);
    out_pTime->usMonth = static_cast<uint16_t>((in_dwDate >> 22) & 0x0F);
    out_pTime->byDay = static_cast<uint8_t>((in_dwDate >> 17) & 0x1F);
    out_pTime->byHour = static_cast<uint8_t>((in_dwDate >> 12) & 0x1F);
    out_pTime->byMinute = static_cast<uint8_t>((in_dwDate >> 6) & 0x3F);
    out_pTime->bySecond = static_cast<uint8_t>(in_dwDate & 0x3F);
}

uint32_t TBX_F_PVM_HZDH_TdToPackedDate(const _TBX_S_TD_DATE_TIME& in_tTime) {
    // Years before 2000 become 0, and through the 0x3F mask years after 2063 wrap, so 2064 packs
    // as 2000; month, day and time are masked, not checked.
    const uint32_t year = in_tTime.usYear >= 2000 ? static_cast<uint32_t>(in_tTime.usYear - 2000) : 0;
    return ((year & 0x3F) << 26) | ((in_tTime.usMonth & 0x0Fu) << 22) | ((in_tTime.byDay & 0x1Fu) << 17) |
           ((in_tTime.byHour & 0x1Fu) << 12) | ((in_tTime.byMinute & 0x3Fu) << 6) |
           (in_tTime.bySecond & 0x3Fu);
}

int TBX_F_PVM_HZDH_BACK_ReadDevEntry(const unsigned char* in_pEntry, int in_iLen,
                                     _TBX_S_PVM_DP_HZDH_REC_FILE* out_pFile) {
    // The entry must hold at least 24 bytes; the reader is bound to exactly 24 even when more
    // follow.
    if (in_pEntry == nullptr || in_iLen < TBX_D_PVM_DP_HZDH_REC_ENTRY_LEN || out_pFile == nullptr)
        return 0;
    tbxbo::Reader r(in_pEntry, TBX_D_PVM_DP_HZDH_REC_ENTRY_LEN);
    _TBX_S_PVM_DP_HZDH_REC_FILE f = {};
    // Layout read here: channel in the low nibble of byte 0, bytes 1-3 unread, start and end
    // packed dates at 4 and 8, KiB length at 12, cluster at 16, drive at 20, record type at 21,
    // bytes 22-23 unread.
    f.iChannel = r.U8() & 0x0F;
    r.Skip(3);
    _TBX_S_TD_DATE_TIME start, end;
    TBX_F_PVM_HZDH_PackedDateToTd(r.U32(), &start);
    TBX_F_PVM_HZDH_PackedDateToTd(r.U32(), &end);
    f.dwLenKb = r.U32();
    f.dwCluster = r.U32();
    f.byDrive = r.U8();
    f.byRecType = r.U8();
    if (!r.Ok())
        return 0;
    f.llStart = static_cast<int64_t>(TBX_F_SYS_TdTime_To_Timet(&start));
    f.llEnd = static_cast<int64_t>(TBX_F_SYS_TdTime_To_Timet(&end));
    // A negative converted time rejects the entry, and *out_pFile is written only after every
    // check passed.
    if (f.llStart < 0 || f.llEnd < 0)
        return 0;
    *out_pFile = f;
    return 1;
}

int TBX_F_PVM_HZDH_BACK_MakeBackFileName(const _TBX_S_PVM_DP_HZDH_REC_FILE& in_tFile, char* out_sName,
                                         int in_iSize) {
    if (out_sName == nullptr || in_iSize <= 0)
        return 0;
    // Times print through long, and length, drive, cluster and type through int, so a cluster
    // above INT32_MAX prints negative and the parser casts it back. Example: channel 2, times
    // 1600000000 to 1600000600, 5120 KiB, drive 1, cluster 77, type 0 gives
    // RF_2_1600000000_1600000600_5120_1_77_0.dat.
    const int n =
        snprintf(out_sName, static_cast<size_t>(in_iSize), "RF_%d_%ld_%ld_%d_%d_%d_%d.dat", in_tFile.iChannel,
                 static_cast<long>(in_tFile.llStart), static_cast<long>(in_tFile.llEnd),
                 static_cast<int>(in_tFile.dwLenKb), static_cast<int>(in_tFile.byDrive),
                 static_cast<int>(in_tFile.dwCluster), static_cast<int>(in_tFile.byRecType));
    // snprintf returns the untruncated length, so n >= in_iSize means the name was cut; the buffer
    // is then emptied rather than left holding part of a name.
    if (n <= 0 || n >= in_iSize) {
        out_sName[0] = '\0';
        return 0;
    }
    return n;
}

int TBX_F_PVM_HZDH_BACK_ParserBackFileName(const char* in_sName, int in_iSize,
                                           _TBX_S_PVM_DP_HZDH_REC_FILE* out_pFile) {
    if (in_sName == nullptr || in_iSize <= 3 || out_pFile == nullptr)
        return 0;
    // The text stops at the first NUL or after in_iSize bytes, whichever comes first.
    const std::string text(in_sName, strnlen(in_sName, static_cast<size_t>(in_iSize)));
    // The first three characters are skipped without being compared. Fields 0-5 end in '_' and
    // field 6 in '.', and whatever follows the dot is not read.
    size_t at = 3;
    int64_t v[7];
    for (int i = 0; i < 7; ++i) {
        if (!ReadNumber(text, &at, i < 6 ? '_' : '.', &v[i]))
            return 0;
    }
    // Every later step divides by the file's span and length or indexes by the channel.
    const bool u32Ok = v[3] >= INT32_MIN && v[3] <= UINT32_MAX && v[5] >= INT32_MIN && v[5] <= UINT32_MAX;
    // The start must be positive and the end after it, so a span computed from a parsed file is
    // never zero.
    if (v[0] < 0 || v[0] > 15 || v[1] <= 0 || v[2] <= v[1] || v[3] == 0 || !u32Ok || v[4] < 0 || v[4] > 255 ||
        v[6] < 0 || v[6] > 255)
        return 0;
    _TBX_S_PVM_DP_HZDH_REC_FILE f = {};
    f.iChannel = static_cast<int32_t>(v[0]);
    f.llStart = v[1];
    f.llEnd = v[2];
    f.dwLenKb = static_cast<uint32_t>(v[3]);
    f.byDrive = static_cast<uint8_t>(v[4]);
    f.dwCluster = static_cast<uint32_t>(v[5]);
    f.byRecType = static_cast<uint8_t>(v[6]);
    *out_pFile = f;
    return 1;
}

namespace {

// The share of the length a clipped range plays, truncated.
uint32_t ShareOf(const _TBX_S_PVM_DP_HZDH_REC_FILE& in_tFile, int64_t in_llFrom, int64_t in_llTo) {
    if (in_llFrom == in_tFile.llStart || in_llTo == in_tFile.llEnd)
        return in_tFile.dwLenKb;
    // Example: a 100 s, 1000 KiB file played over 30 s inside it gives 0.3 x 1000 = 300 KiB, with
    // the fraction dropped.
    const double share =
        static_cast<double>(in_llTo - in_llFrom) / static_cast<double>(in_tFile.llEnd - in_tFile.llStart);
    return static_cast<uint32_t>(share * static_cast<double>(in_tFile.dwLenKb));
}

} // namespace

int TBX_F_PVM_HZDH_BACK_ReadStartPlayOrder(const unsigned char* in_pMsg, int in_iMsgLen,
                                           _TBX_S_PVM_DP_HZDH_REC_FILE* out_pFile,
                                           _TBX_S_PVM_DP_HZDH_PLAY_RANGE* out_pRange) {
    constexpr int kNameAt = 28, kFlagAt = 156, kStartAt = 160, kEndAt = 172;
    // A message that ends at or before the name offset cannot carry a name.
    if (in_pMsg == nullptr || out_pFile == nullptr || out_pRange == nullptr || in_iMsgLen <= kNameAt)
        return 1001;
    _TBX_S_PVM_DP_HZDH_REC_FILE f;
    // The name is read from the smaller of the 128-byte name field and what remains of the
    // message, so a name without a NUL stays inside the buffer.
    if (TBX_F_PVM_HZDH_BACK_ParserBackFileName(
            reinterpret_cast<const char*>(in_pMsg + kNameAt),
            std::min(in_iMsgLen - kNameAt, TBX_D_PVM_DP_HZDH_REC_NAME_SIZE), &f) != 1)
        return 1001;
    // A message too short for the flag leaves r.Ok() false and is treated like flag 0, so the
    // whole file plays.
    tbxbo::Reader r(in_pMsg, static_cast<size_t>(in_iMsgLen));
    r.Skip(kFlagAt);
    const uint32_t flag = r.U32();
    // Starts as the whole file: from and to are the file's bounds, the span is filled in below and
    // the amount is the full length.
    _TBX_S_PVM_DP_HZDH_PLAY_RANGE range = {f.llStart, f.llEnd, 0, f.dwLenKb};
    if (r.Ok() && flag != 0) {
        _TBX_S_TD_DATE_TIME s = {}, e = {};
        tbxbo::Reader d(in_pMsg, static_cast<size_t>(in_iMsgLen));
        // Each date holds year and month as 16-bit values, then day, hour, minute and second as
        // bytes, 8 bytes in all; the 4 bytes from 168 to 172 are skipped.
        d.Skip(kStartAt);
        s.usYear = d.U16();
        s.usMonth = d.U16();
        s.byDay = d.U8();
        s.byHour = d.U8();
        s.byMinute = d.U8();
        s.bySecond = d.U8();
        d.Skip(kEndAt - kStartAt - 8);
        e.usYear = d.U16();
        e.usMonth = d.U16();
        e.byDay = d.U8();
        e.byHour = d.U8();
        e.byMinute = d.U8();
        e.bySecond = d.U8();
        // A message too short for the dates is rejected with 2002, unlike one too short for the
        // flag.
        if (!d.Ok())
            return 2002;
        range.llFrom = static_cast<int64_t>(TBX_F_SYS_TdTime_To_Timet(&s));
        range.llTo = static_cast<int64_t>(TBX_F_SYS_TdTime_To_Timet(&e));
        if (range.llFrom < f.llStart || range.llFrom > f.llEnd || range.llTo < f.llStart ||
            range.llTo > f.llEnd || range.llFrom >= range.llTo)
            return 2002;
        range.dwAmountKb = ShareOf(f, range.llFrom, range.llTo);
    }
    // Set on both paths from the final bounds; for example, 1000 to 1600 gives 600.
    range.dwSpan = static_cast<uint32_t>(range.llTo - range.llFrom);
    *out_pFile = f;
    *out_pRange = range;
    return 0;
}

int TBX_F_PVM_HZDH_BACK_ClipFile(const _TBX_S_PVM_DP_HZDH_REC_FILE& in_tFile, int64_t in_llStart,
                                 int64_t in_llEnd, _TBX_S_PVM_DP_HZDH_PLAY_RANGE* out_pRange) {
    // Rejects a file with no length in time, and a section that ends at or before the file's start
    // or starts at or after its end.
    if (out_pRange == nullptr || in_tFile.llEnd <= in_tFile.llStart || in_tFile.llEnd <= in_llStart ||
        in_tFile.llStart >= in_llEnd)
        return 0;
    _TBX_S_PVM_DP_HZDH_PLAY_RANGE r;
    // An end of the section that lies outside the file is replaced by the file's own bound.
    // Example: file 100-200 and section 150-300 give 150-200, a span of 50 and, for a 1000 KiB
    // file, 50 / 100 x 1000 = 500 KiB.
    r.llFrom = in_llStart >= in_tFile.llStart && in_llStart <= in_tFile.llEnd ? in_llStart : in_tFile.llStart;
    r.llTo = in_llEnd >= in_tFile.llStart && in_llEnd <= in_tFile.llEnd ? in_llEnd : in_tFile.llEnd;
    // Catches a reversed section, such as 180 to 120 inside a file of 100-200.
    if (r.llTo <= r.llFrom)
        return 0;
    r.dwSpan = static_cast<uint32_t>(r.llTo - r.llFrom);
    // Only a range covering the whole file gets the exact length; any part is scaled and
    // truncated.
    r.dwAmountKb = r.llFrom == in_tFile.llStart && r.llTo == in_tFile.llEnd
                       ? in_tFile.dwLenKb
                       : static_cast<uint32_t>(static_cast<double>(r.llTo - r.llFrom) /
                                               static_cast<double>(in_tFile.llEnd - in_tFile.llStart) *
                                               static_cast<double>(in_tFile.dwLenKb));
    *out_pRange = r;
    return 1;
}

uint32_t TBX_F_PVM_HZDH_BACK_SeekPosition(int64_t in_llSeconds, uint32_t in_dwAmountKb, uint32_t in_dwSpan) {
    // Under 4 s the device is always asked for position 1; from 4 s on, 3 s are taken off first.
    if (in_llSeconds < 4)
        return 1;
    // A zero span cannot be divided, so the whole amount is returned.
    if (in_dwSpan == 0)
        return in_dwAmountKb;
    // In 64 bits: seconds times KiB overflows 32 bits for long files.
    const uint64_t pos = static_cast<uint64_t>(in_llSeconds - 3) * in_dwAmountKb / in_dwSpan;
    // Example: 53 s into a 100 s, 1000 KiB range gives (53 - 3) x 1000 / 100 = 500; a seek past
    // the end is held at the amount.
    return pos < in_dwAmountKb ? static_cast<uint32_t>(pos) : in_dwAmountKb;
}

void TBX_F_PVM_HZDH_BACK_BuildBackplayReq(int in_iChannel, const _TBX_S_TD_DATE_TIME& in_tStart,
                                          uint32_t in_dwEndPacked, uint8_t in_byDrive, uint32_t in_dwCluster,
                                          unsigned char out_pHead[32]) {
    memset(out_pHead, 0, 32);
    tbxbo::Writer w(out_pHead, 32);
    w.U8(TBX_D_PVM_DP_HZDH_CMD_BACKPLAY_REQ);
    w.Zeros(7);
    // Head layout: command at 0, zeros to 7, channel + 1 at 8, the 16-bit start year at 9, month
    // narrowed to a byte at 11, day to second at 12-15, drive at 16, cluster at 17, zeros, 1 at 27
    // and the packed end at 28, filling all 32 bytes.
    w.U8(static_cast<uint8_t>(in_iChannel + 1));
    w.U16(in_tStart.usYear);
    w.U8(static_cast<uint8_t>(in_tStart.usMonth));
    w.U8(in_tStart.byDay);
    w.U8(in_tStart.byHour);
    w.U8(in_tStart.byMinute);
    w.U8(in_tStart.bySecond);
    w.U8(in_byDrive);
    w.U32(in_dwCluster); // 17: unaligned
    w.Zeros(6);
    w.U8(1); // 27
    w.U32(in_dwEndPacked);
}

void TBX_F_PVM_HZDH_BACK_BuildBackplayPause(int in_iChannel, bool in_bContinue, unsigned char out_pHead[32]) {
    memset(out_pHead, 0, 32);
    // Only bytes 0, 1 and 8 are set: the command, 1 to continue or 0 to pause, and the channel +
    // 1; the cleared rest stays zero.
    out_pHead[0] = TBX_D_PVM_DP_HZDH_CMD_BACKPLAY_PAUSE;
    out_pHead[1] = in_bContinue ? 1 : 0;
    out_pHead[8] = static_cast<unsigned char>(in_iChannel + 1);
}

void TBX_F_PVM_HZDH_BACK_BuildBackplaySeek(int in_iChannel, uint32_t in_dwPosKb,
                                           unsigned char out_pHead[32]) {
    // The writer stops at byte 20, so the clear is what leaves bytes 20-31 zero.
    memset(out_pHead, 0, 32);
    tbxbo::Writer w(out_pHead, 32);
    w.U8(TBX_D_PVM_DP_HZDH_CMD_BACKPLAY_SEEK);
    w.Zeros(7);
    w.U8(static_cast<uint8_t>(in_iChannel + 1));
    w.U32(0xFFFFFFFFu); // 9: unaligned
    w.Zeros(3);
    w.U32(in_dwPosKb); // 16
}

int TBX_F_PVM_HZDH_BACK_PacingPeriodMs(int in_iFrameRate) {
    // 0 means no rate has been learned yet and gives 1000 / 15 = 66 ms; 200 is held to 100 (10 ms)
    // and -5 to 1 (1000 ms).
    const int rate = in_iFrameRate == 0 ? 15 : std::clamp(in_iFrameRate, 1, 100);
    return 1000 / rate;
}
