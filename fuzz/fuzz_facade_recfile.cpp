// The player's record-file conversion on 172-byte file entries holding any bytes: names
// without a zero, any times, sizes and parameters. Each entry becomes a file item and the item
// the camera's record again; every whole entry of the input is one case, and the bytes after
// the entries give a seek target.
#include "KXSPlayer.h"
#include "TBX_SYS_ByteCursor.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kEntry = 172;

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

_TBX_S_TD_DATE_TIME ReadTime(tbxbo::Reader& r) {
    _TBX_S_TD_DATE_TIME t{};
    t.usYear = r.U16();
    t.usMonth = r.U16();
    t.byDay = r.U8();
    t.byHour = r.U8();
    t.byMinute = r.U8();
    t.bySecond = r.U8();
    t.dwReserved = r.U32();
    return t;
}

_TBX_S_MPI_MON_REC_FILE ReadEntry(tbxbo::Reader& r) {
    _TBX_S_MPI_MON_REC_FILE f{};
    r.Bytes(f.sFileName, sizeof f.sFileName);
    f.dwFileSize = r.U32();
    f.dwFileType = r.U32();
    f.tStartTime = ReadTime(r);
    f.tEndTime = ReadTime(r);
    f.dwRecTimeLen = r.U32();
    f.usParam1 = r.U16();
    f.usParam2 = r.U16();
    f.dwParam3 = r.U32();
    return f;
}

bool SameTime(const _TBX_S_TD_DATE_TIME& a, const _TBX_S_TD_DATE_TIME& b) {
    return a.usYear == b.usYear && a.usMonth == b.usMonth && a.byDay == b.byDay && a.byHour == b.byHour &&
           a.byMinute == b.byMinute && a.bySecond == b.bySecond && a.dwReserved == b.dwReserved;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t entries = size / kEntry;
    tbxbo::Reader r(data, size);
    // The seek target: the bytes after the entries (zero when there are none).
    tbxbo::Reader tail(data + entries * kEntry, size - entries * kEntry);
    const _TBX_S_TD_DATE_TIME targetTime = ReadTime(tail);
    const KXSDateTime target = KXSDateTimeFromTBX(targetTime);
    for (size_t i = 0; i < entries; ++i) {
        const _TBX_S_MPI_MON_REC_FILE in = ReadEntry(r);
        Check(r.Ok());
        KXSRecFile item(in);
        item.setDevId("dev-fuzz");
        const std::string& name = item.fileName();
        Check(name.size() <= sizeof in.sFileName);

        const _TBX_S_MPI_MON_REC_FILE out = KXSPlayer::tbxRecFileOf(item);
        const size_t len = strnlen(out.sFileName, sizeof out.sFileName);
        // Always terminated, a prefix of the name, cut only before a character's first byte.
        Check(len < sizeof out.sFileName);
        Check(name.compare(0, len, out.sFileName, len) == 0);
        if (len < name.size() && name.find('\0') == std::string::npos) {
            Check(len == 0 || (static_cast<unsigned char>(name[len]) & 0xC0) != 0x80);
        }
        if (name.size() < sizeof out.sFileName && name.find('\0') == std::string::npos) {
            Check(len == name.size());
        }
        Check(out.dwFileSize == in.dwFileSize && out.dwFileType == in.dwFileType &&
              out.dwRecTimeLen == in.dwRecTimeLen);
        Check(SameTime(out.tStartTime, in.tStartTime) && SameTime(out.tEndTime, in.tEndTime));

        // A seek lands within the file whatever its times.
        const int32_t offset = KXSPlayer::seekOffsetOf(item, target);
        Check(offset >= 0);
        Check(KXSPlayer::seekOffsetOf(item, item.startTime()) == 0);
    }
    return 0;
}
