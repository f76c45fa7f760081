// Date-time texts: the full form, the time-of-day form and the conversions they feed.
#include "TBX_SYS_FuncShare.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A zone with daylight saving, so skipped and repeated hours are reachable.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text exactly as large as the input, so any read past its end is caught.
    auto text = std::make_unique<char[]>(size + 1);
    if (size > 0) {
        std::memcpy(text.get(), data, size);
    }
    text[size] = '\0';

    time_t t = TBX_F_SYS_Str_To_Time(text.get());
    auto out = std::make_unique<char[]>(TBX_D_SYS_DATE_TIME_TEXT_SIZE);
    if (t != -1) {
        TBX_F_SYS_Time_To_Str(t, out.get());
    }

    _TBX_S_TD_DATE_TIME dt{};
    if (TBX_F_SYS_StrTime_To_TdTime(text.get(), &dt)) {
        if (dt.dwReserved != 0) {
            abort();
        }
        if (TBX_F_SYS_TdTime_To_TimeStr(&dt, out.get()) && std::strlen(out.get()) != 19) {
            abort();
        }
        time_t back = TBX_F_SYS_TdTime_To_Timet(&dt);
        _TBX_S_TD_DATE_TIME again{};
        TBX_F_SYS_Timet_To_TdTime(back, &again);
        TBX_F_SYS_ComputeTdTimeLen(&dt, &again);
    }

    _TBX_S_TD_TIME tod{1, 2, 3};
    int fields = TBX_F_SYS_Str_To_Time(text.get(), &tod);
    if (fields < 0 || fields > 3) {
        abort();
    }
    auto small = std::make_unique<char[]>(TBX_D_SYS_TIME_TEXT_SIZE);
    TBX_F_SYS_Time_To_Str(&tod, small.get());

    // Raw numbers as time values and as date fields.
    if (size >= 8) {
        int64_t v;
        std::memcpy(&v, data, 8);
        TBX_F_SYS_Time_To_Str(static_cast<time_t>(v), out.get());
        _TBX_S_TD_DATE_TIME r{};
        TBX_F_SYS_Timet_To_TdTime(static_cast<time_t>(v), &r);
        int p[6];
        TBX_F_SYS_Timet_To_TimeParam(static_cast<time_t>(v), &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
    }
    if (size >= 24) {
        int p[6];
        std::memcpy(p, data, sizeof(p));
        TBX_F_SYS_TimeParam_To_Timet(p[0], p[1], p[2], p[3], p[4], p[5]);
    }
    if (size >= sizeof(_TBX_S_TD_DATE_TIME)) {
        _TBX_S_TD_DATE_TIME r;
        std::memcpy(&r, data, sizeof(r));
        TBX_F_SYS_TdTime_To_TimeStr(&r, out.get());
        TBX_F_SYS_TdTime_To_Timet(&r);
    }
    return 0;
}
