// The 12-byte date-time record as a field of a wire body, through the bounded reader and
// writer: 16-bit year and month, 8-bit day, hour, minute and second, 32-bit reserved.
#pragma once

#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_FuncShare.h"

namespace tbxbo {

inline void PutDateTime(Writer& w, const _TBX_S_TD_DATE_TIME& in_tTime) {
    w.U16(in_tTime.usYear);
    w.U16(in_tTime.usMonth);
    w.U8(in_tTime.byDay);
    w.U8(in_tTime.byHour);
    w.U8(in_tTime.byMinute);
    w.U8(in_tTime.bySecond);
    w.U32(in_tTime.dwReserved);
}

inline void GetDateTime(Reader& r, _TBX_S_TD_DATE_TIME* out_pTime) {
    out_pTime->usYear = r.U16();
    out_pTime->usMonth = r.U16();
    out_pTime->byDay = r.U8();
    out_pTime->byHour = r.U8();
    out_pTime->byMinute = r.U8();
    out_pTime->bySecond = r.U8();
    out_pTime->dwReserved = r.U32();
}

} // namespace tbxbo
