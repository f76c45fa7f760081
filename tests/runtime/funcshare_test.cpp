/*
 * Tests the shared system helpers: the tick count and sleep, local date and time conversions, text
 * cursors and byte search, the 16-bit checksum, IPv4, MAC and hex texts, in-place string edits, an
 * exp-Golomb bit reader, a 5-bit text code and the random number source. The date tests use a
 * fixture that runs a Python zoneinfo script in SetUp and parses its printed rows into two
 * vectors. Each test then sets TZ per row through ZoneGuard, which restores the old value when the
 * fixture is destroyed. The tick tests share one global offset, so each of them sets it before
 * reading and the wrap test puts it back to zero.
 */
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Thread.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- tick and sleep

uint32_t MonotonicMs32() {
    // Milliseconds of CLOCK_MONOTONIC, truncated to 32 bits so that it wraps the way the tick
    // does. The product is formed in 64 bits before the cast keeps the low 32 bits. For example,
    // 5,000,000 s gives 5,000,000,000 ms, which becomes 705,032,704.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// The tests treat the tick as this clock plus the offset, so a zero offset makes it land between
// two clock reads.
TEST(Tick, FollowsTheMonotonicClock) {
    // The offset is process-wide state that the wrap test moves, so it is pinned here instead of
    // relying on test order.
    TBX_F_SYS_SetTickCountOffset(0);
    uint32_t before = MonotonicMs32();
    uint32_t tick = TBX_F_SYS_GetTickCount();
    // The window check uses unsigned subtraction and so holds across a wrap. With before
    // 0xFFFFFFFE, tick 1 and after 3, tick-before is 3 and after-before is 5.
    uint32_t after = MonotonicMs32();
    // before <= tick <= after, in wrapping arithmetic.
    EXPECT_LE(static_cast<uint32_t>(tick - before), static_cast<uint32_t>(after - before));
}

TEST(Tick, ValuesTakenApartDifferByTheSleptTime) {
    TBX_F_SYS_SetTickCountOffset(0);
    uint32_t a = TBX_F_SYS_GetTickCount();
    TBX_F_SYS_Sleep(250);
    uint32_t b = TBX_F_SYS_GetTickCount();
    // The unsigned difference is the elapsed time even if the tick wrapped. The 5000 ms upper
    // bound only leaves slack for a busy scheduler.
    uint32_t d = b - a;
    EXPECT_GE(d, 250u);
    EXPECT_LT(d, 250u + 5000u);
}

TEST(Tick, DifferenceSurvivesTheWrap) {
    // Put the tick 100 ms before the wrap, then step over it.
    TBX_F_SYS_SetTickCountOffset(0u - MonotonicMs32() - 100u);
    // The offset set just above places the tick at 0xFFFFFF9C when it is set. A read before the
    // wrap is therefore above 0xFFFFFF00, with 156 ms of margin.
    uint32_t a = TBX_F_SYS_GetTickCount();
    EXPECT_GT(a, 0xFFFFFF00u);
    TBX_F_SYS_Sleep(250);
    uint32_t b = TBX_F_SYS_GetTickCount();
    // The offset is restored right after the last read, so later tests see the plain clock
    // whatever the checks below report.
    TBX_F_SYS_SetTickCountOffset(0);
    EXPECT_LT(b, a) << "the tick should have wrapped";
    // For example, a = 0xFFFFFFA0 and b = 0xB6 give 96 ms up to the wrap plus 182 ms after it, so
    // d = 278.
    uint32_t d = b - a;
    EXPECT_GE(d, 250u);
    EXPECT_LT(d, 250u + 5000u);
}

// Each request, including zero, must last at least as long as asked on the thread library's
// monotonic clock.
TEST(Sleep, LastsAtLeastTheAskedTime) {
    for (int ms : {0, 1, 30, 120}) {
        int64_t start = TBX_F_THREAD_MonotonicMs();
        TBX_F_SYS_Sleep(ms);
        EXPECT_GE(TBX_F_THREAD_MonotonicMs() - start, ms) << ms;
    }
    int64_t start = TBX_F_THREAD_MonotonicMs();
    // A negative request must return promptly; the one-second bound only rules out a long wait.
    TBX_F_SYS_Sleep(-5);
    EXPECT_LT(TBX_F_THREAD_MonotonicMs() - start, 1000);
}

// ---------------------------------------------------------------- date and time

// Sets TZ for the test and puts the old value back afterwards.
class ZoneGuard {
  public:
    // Records whether TZ was set at all, since an unset TZ and an empty one are restored
    // differently.
    ZoneGuard() {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
    }
    // Puts TZ back, or removes it if it was absent, and calls tzset so the C library's local zone
    // follows.
    ~ZoneGuard() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // tzset after setenv makes the C library's local-time conversions pick up the new zone before
    // the next call.
    void Set(const std::string& zone) {
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// Zones: no offset, a fixed offset east, two with daylight saving (one each side of the
// date line) and one whose daylight saving moves the clock by half an hour.
const char* const kZones[] = {"UTC", "Asia/Shanghai", "Europe/Berlin", "America/New_York",
                              "Australia/Lord_Howe"};

// Python's zoneinfo is the reference: it reads the zone files with its own code.
const char* const kReferenceScript = R"PY(
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo
epochs = [0, -1, 86399, 951782400, 1616893199, 1616893200, 1635641999, 1635642000, 1615705199,
          1615705200, 1636261199, 1636261200, 1633186800, 1648911600, 2147483647, 2147483648,
          2147483649, 4102444800, 4294967296, -2208988800]
walls = [(1970, 1, 1, 0, 0, 0), (2017, 3, 8, 9, 5, 0), (2000, 2, 29, 23, 59, 59),
         (2021, 3, 28, 1, 0, 0), (2021, 3, 28, 2, 30, 0), (2021, 3, 28, 4, 0, 0),
         (2021, 10, 31, 2, 30, 0), (2021, 10, 31, 4, 0, 0), (2021, 3, 14, 2, 30, 0),
         (2021, 11, 7, 1, 30, 0), (2021, 10, 3, 2, 15, 0), (2022, 4, 3, 1, 45, 0),
         (2038, 1, 19, 3, 14, 7), (2038, 1, 19, 11, 14, 7), (2038, 1, 19, 11, 14, 8),
         (2100, 6, 15, 12, 0, 0)]
for name in sys.argv[1:]:
    try:
        z = ZoneInfo(name)
    except Exception:
        print("SKIP", name)
        continue
    for e in epochs:
        d = datetime.fromtimestamp(e, timezone.utc).astimezone(z)
        w = (d.year, d.month, d.day, d.hour, d.minute, d.second)
        e0 = int(datetime(*w, fold=0, tzinfo=z).timestamp())
        e1 = int(datetime(*w, fold=1, tzinfo=z).timestamp())
        print("E", name, e, *w, e0, e1)
    for w in walls:
        e0 = int(datetime(*w, fold=0, tzinfo=z).timestamp())
        e1 = int(datetime(*w, fold=1, tzinfo=z).timestamp())
        print("W", name, *w, e0, e1)
)PY";

// One "E" row: a UTC epoch, its local wall fields (year, month, day, hour, minute, second) in the
// zone, and both readings of those fields.
struct EpochRow {
    std::string zone;
    long long epoch;
    int f[6];
    long long e0, e1; // both readings of the wall time f (the epoch is one of them)
};
// One "W" row: chosen wall fields and the fold-0 and fold-1 epochs the reference gives for them.
struct WallRow {
    std::string zone;
    int f[6];
    long long e0, e1; // the two readings of an ambiguous or skipped time (equal otherwise)
};

// Runs the reference once per test and keeps its rows. If python3 or any listed zone is missing,
// the whole test is skipped rather than run on partial data.
class DateTimeReference : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tbxtest::HaveProgram("python3")) {
            GTEST_SKIP() << "python3 is needed as the reference for local time";
        }
        // The directory only needs to outlive the command below, which reads the script while
        // SetUp runs.
        tbxtest::TempDir dir;
        std::string script = dir.file("ref.py");
        ASSERT_TRUE(tbxtest::WriteFile(
            script,
            std::vector<uint8_t>(kReferenceScript, kReferenceScript + std::strlen(kReferenceScript))));
        // All zones go on one command line, so a single Python run prints every row.
        std::string cmd = "python3 " + script;
        for (const char* z : kZones) {
            cmd += std::string(" ") + z;
        }
        std::string out;
        // A nonzero exit fails the setup and shows the captured output.
        ASSERT_EQ(tbxtest::RunCommand(cmd, &out), 0) << out;
        std::istringstream in(out);
        std::string kind;
        // Reads token by token. Each "E" row carries zone, epoch, six fields and two epochs; each
        // "W" row carries zone, six fields and two epochs.
        while (in >> kind) {
            if (kind == "SKIP") {
                std::string z;
                in >> z;
                // A skip inside SetUp stops the test before its body, so rows already read are
                // never used.
                GTEST_SKIP() << tbxtest::Missing("zone data for " + z + " (tzdata)");
            } else if (kind == "E") {
                EpochRow r;
                in >> r.zone >> r.epoch;
                for (int& x : r.f) {
                    in >> x;
                }
                in >> r.e0 >> r.e1;
                epochs_.push_back(r);
            } else {
                WallRow r;
                in >> r.zone;
                for (int& x : r.f) {
                    in >> x;
                }
                in >> r.e0 >> r.e1;
                walls_.push_back(r);
            }
        }
        // Empty vectors would let the loops in the tests pass without checking anything.
        ASSERT_FALSE(epochs_.empty());
        ASSERT_FALSE(walls_.empty());
    }

    // Declared in the fixture, so TZ is restored when the test object is destroyed, after the last
    // row.
    ZoneGuard zone_;
    std::vector<EpochRow> epochs_;
    std::vector<WallRow> walls_;
};

// Produces the zero-padded "YYYY-MM-DD hh:mm:ss" form, for example {2017,3,8,9,5,0} as "2017-03-08
// 09:05:00". The 64-byte buffer holds any six int values.
std::string FieldsText(const int f[6]) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", f[0], f[1], f[2], f[3], f[4], f[5]);
    return buf;
}

// For each reference epoch, checks the record, parameter and text breakdowns against the reference
// fields, then converts the record back to a time.
TEST_F(DateTimeReference, BreakingDownAgreesWithTheReference) {
    for (const EpochRow& r : epochs_) {
        zone_.Set(r.zone);
        SCOPED_TRACE(r.zone + " " + std::to_string(r.epoch));
        time_t t = static_cast<time_t>(r.epoch);

        _TBX_S_TD_DATE_TIME dt;
        // The 0xA5 fill makes any field the conversion leaves unwritten show up as a mismatch,
        // dwReserved included.
        std::memset(&dt, 0xA5, sizeof(dt));
        ASSERT_EQ(TBX_F_SYS_Timet_To_TdTime(t, &dt), 1);
        EXPECT_EQ(dt.usYear, r.f[0]);
        EXPECT_EQ(dt.usMonth, r.f[1]);
        EXPECT_EQ(dt.byDay, r.f[2]);
        EXPECT_EQ(dt.byHour, r.f[3]);
        EXPECT_EQ(dt.byMinute, r.f[4]);
        EXPECT_EQ(dt.bySecond, r.f[5]);
        // The reserved word must be cleared, not left with the fill.
        EXPECT_EQ(dt.dwReserved, 0u);

        int v[6] = {0};
        ASSERT_EQ(TBX_F_SYS_Timet_To_TimeParam(t, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 1);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(v[i], r.f[i]) << i;
        }

        char text[TBX_D_SYS_DATE_TIME_TEXT_SIZE];
        ASSERT_EQ(TBX_F_SYS_Time_To_Str(t, text), 1);
        EXPECT_EQ(std::string(text), FieldsText(r.f));
        char text2[TBX_D_SYS_DATE_TIME_TEXT_SIZE];
        // Formatting the record must give the same text as formatting the time directly.
        ASSERT_EQ(TBX_F_SYS_TdTime_To_TimeStr(&dt, text2), 1);
        EXPECT_STREQ(text2, text);

        // Back to a time: the same moment, or in a repeated hour possibly its other reading.
        long long back = static_cast<long long>(TBX_F_SYS_TdTime_To_Timet(&dt));
        // A repeated hour has two epochs (e0 != e1), and the conversion back may choose either
        // one. Outside such hours only the original epoch passes.
        EXPECT_TRUE(back == r.epoch || (r.e0 != r.e1 && (back == r.e0 || back == r.e1))) << back;
    }
}

// For each chosen wall time, checks the parameter form against the reference, then the
// text-to-record path and the text-to-time path against it.
TEST_F(DateTimeReference, WallTimesConvertAsTheReferenceReadsThem) {
    for (const WallRow& r : walls_) {
        zone_.Set(r.zone);
        std::string text = FieldsText(r.f);
        SCOPED_TRACE(r.zone + " " + text);
        // In a skipped hour the reference still gives two distinct readings, so this branch also
        // covers wall times that never occur.
        time_t t = TBX_F_SYS_TimeParam_To_Timet(r.f[0], r.f[1], r.f[2], r.f[3], r.f[4], r.f[5]);
        if (r.e0 == r.e1) {
            EXPECT_EQ(static_cast<long long>(t), r.e0);
        } else {
            // A skipped or repeated wall time: the zone's rules pick one of the two readings.
            EXPECT_TRUE(t == r.e0 || t == r.e1) << t << " not " << r.e0 << " or " << r.e1;
        }

        // Parsing the text into a record and converting that record must agree with the parameter
        // form on the same fields.
        _TBX_S_TD_DATE_TIME dt;
        ASSERT_EQ(TBX_F_SYS_StrTime_To_TdTime(text.c_str(), &dt), 1);
        EXPECT_EQ(TBX_F_SYS_TdTime_To_Timet(&dt),
                  TBX_F_SYS_TimeParam_To_Timet(r.f[0], r.f[1], r.f[2], r.f[3], r.f[4], r.f[5]));

        // The text form stops at 2038-01-19 11:14:07, compared as text.
        time_t fromText = TBX_F_SYS_Str_To_Time(text.c_str());
        // Plain string comparison works as a date comparison here because FieldsText is fixed
        // width and zero-padded for four-digit years. For example, "2100-06-15 12:00:00" sorts
        // after the boundary and expects -1.
        if (text > "2038-01-19 11:14:07") {
            EXPECT_EQ(fromText, -1);
        } else {
            EXPECT_EQ(fromText, t);
        }
    }
}

// Compares ComputeTdTimeLen with real elapsed seconds. If a spring-forward hour lies between two
// wall times three clock hours apart, the expected count is 7200, not 10800.
TEST_F(DateTimeReference, DifferenceCountsRealSecondsAcrossDaylightSaving) {
    // Pairs of unambiguous wall times in the same zone.
    for (size_t i = 0; i < walls_.size(); ++i) {
        // Every ordered pair is tried, including a row with itself, which must give 0. Rows in
        // other zones and rows with two readings are skipped.
        for (size_t j = 0; j < walls_.size(); ++j) {
            const WallRow& a = walls_[i];
            const WallRow& b = walls_[j];
            if (a.zone != b.zone || a.e0 != a.e1 || b.e0 != b.e1) {
                continue;
            }
            zone_.Set(a.zone);
            _TBX_S_TD_DATE_TIME da{}, db{};
            ASSERT_EQ(TBX_F_SYS_StrTime_To_TdTime(FieldsText(a.f).c_str(), &da), 1);
            ASSERT_EQ(TBX_F_SYS_StrTime_To_TdTime(FieldsText(b.f).c_str(), &db), 1);
            // The expected value is an absolute difference, so the order of the two records does
            // not matter.
            long long want = a.e0 > b.e0 ? a.e0 - b.e0 : b.e0 - a.e0;
            // Clamped because the function returns a 32-bit count. Differences too large for it
            // are expected to saturate at 0xFFFFFFFF.
            if (want > 0xFFFFFFFFll) {
                want = 0xFFFFFFFFll;
            }
            EXPECT_EQ(TBX_F_SYS_ComputeTdTimeLen(&da, &db), static_cast<uint32_t>(want))
                << a.zone << " " << FieldsText(a.f) << " / " << FieldsText(b.f);
        }
    }
}

// In this zone, 2038-01-19 11:14:07 local time is 03:14:07 UTC, the moment 2147483647, which is
// the largest signed 32-bit value.
TEST(DateTime, TheLastTextMomentIsThe2038Boundary) {
    ZoneGuard zone;
    zone.Set("Asia/Shanghai");
    // With the zone data present, 08:00 on 1970-01-01 here is epoch 0. Any other result is taken
    // to mean the data is absent.
    if (TBX_F_SYS_TimeParam_To_Timet(1970, 1, 1, 8, 0, 0) != 0) {
        GTEST_SKIP() << tbxtest::Missing("zone data for Asia/Shanghai (tzdata)");
    }
    EXPECT_EQ(TBX_F_SYS_Str_To_Time("2038-01-19 11:14:07"), static_cast<time_t>(2147483647));
    // One second past the boundary, the text form already returns -1.
    EXPECT_EQ(TBX_F_SYS_Str_To_Time("2038-01-19 11:14:08"), -1);
    EXPECT_EQ(TBX_F_SYS_Str_To_Time("2039-01-01 00:00:00"), -1);
    // The record and the parameter forms have no such limit.
    EXPECT_EQ(TBX_F_SYS_TimeParam_To_Timet(2038, 1, 19, 11, 14, 8), static_cast<time_t>(2147483648LL));
    char text[TBX_D_SYS_DATE_TIME_TEXT_SIZE];
    ASSERT_EQ(TBX_F_SYS_Time_To_Str(static_cast<time_t>(2147483648LL), text), 1);
    EXPECT_STREQ(text, "2038-01-19 11:14:08");
}

// Text parsing accepts unpadded fields but needs dashes, a space, colons, all six fields and at
// most four year digits. A refusal returns 0 and leaves the record byte-for-byte untouched.
TEST(DateTime, MalformedTextsAreRefused) {
    struct Case {
        const char* text;
        bool parses;
    } cases[] = {
        {"2017-03-08 09:05:00", true}, {"2017-3-8 9:5:0", true},        {"", false},
        {"2017-03-08", false},         {"2017/03/08 09:05:00", false},  {"garbage", false},
        {"2017-03-08 09:05", false},   {"20170-03-08 09:05:00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        _TBX_S_TD_DATE_TIME dt;
        // The 0x11 fill, compared with the copy after the call, shows whether a refused parse
        // wrote anything.
        std::memset(&dt, 0x11, sizeof(dt));
        _TBX_S_TD_DATE_TIME before = dt;
        int ok = TBX_F_SYS_StrTime_To_TdTime(c.text, &dt);
        EXPECT_EQ(ok, c.parses ? 1 : 0);
        if (c.parses) {
            EXPECT_EQ(dt.usYear, 2017);
            EXPECT_EQ(dt.usMonth, 3);
            EXPECT_EQ(dt.byDay, 8);
            EXPECT_EQ(dt.byHour, 9);
            EXPECT_EQ(dt.byMinute, 5);
            EXPECT_EQ(dt.bySecond, 0);
            EXPECT_EQ(dt.dwReserved, 0u);
            // Every text the record parser accepts must also give a valid time.
            EXPECT_NE(TBX_F_SYS_Str_To_Time(c.text), -1);
        } else {
            EXPECT_EQ(std::memcmp(&dt, &before, sizeof(dt)), 0);
            EXPECT_EQ(TBX_F_SYS_Str_To_Time(c.text), -1);
        }
    }
    // A doubled dash is refused whether or not an output record is given, and a null output
    // pointer is not an error of its own.
    EXPECT_EQ(TBX_F_SYS_StrTime_To_TdTime("2017--3-08 09:05:00", nullptr), 0);
    _TBX_S_TD_DATE_TIME dt{};
    EXPECT_EQ(TBX_F_SYS_StrTime_To_TdTime("2017--3-08 09:05:00", &dt), 0);
    // Null inputs give the -1 error value instead of a time.
    EXPECT_EQ(TBX_F_SYS_Str_To_Time(nullptr), -1);
    EXPECT_EQ(TBX_F_SYS_TdTime_To_Timet(nullptr), -1);
}

// The sentinel byte at TBX_D_SYS_DATE_TIME_TEXT_SIZE proves that a refused value writes nothing
// past the form's size.
TEST(DateTime, TextOutputsNeverOutgrowTheirForm) {
    // Values beyond the four-digit form leave an empty text, never a longer one.
    char text[TBX_D_SYS_DATE_TIME_TEXT_SIZE + 8];
    std::memset(text, 'Z', sizeof(text));
    // The largest field values cannot fit the two-digit and four-digit widths, so the call returns
    // 0 with an empty text.
    _TBX_S_TD_DATE_TIME big{65535, 65535, 255, 255, 255, 255, 0};
    EXPECT_EQ(TBX_F_SYS_TdTime_To_TimeStr(&big, text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(text[TBX_D_SYS_DATE_TIME_TEXT_SIZE], 'Z');

    std::memset(text, 'Z', sizeof(text));
    // A time whose year needs five digits is refused the same way.
    EXPECT_EQ(TBX_F_SYS_Time_To_Str(static_cast<time_t>(400000000000LL), text), 0); // year 14645
    EXPECT_STREQ(text, "");

    _TBX_S_TD_DATE_TIME ok{2017, 3, 8, 9, 5, 0, 0};
    ASSERT_EQ(TBX_F_SYS_TdTime_To_TimeStr(&ok, text), 1);
    EXPECT_STREQ(text, "2017-03-08 09:05:00");

    // The time-of-day form is "hh:mm:ss". A three-digit hour such as 255 is refused with the
    // sentinel byte intact.
    char t9[TBX_D_SYS_TIME_TEXT_SIZE + 4];
    std::memset(t9, 'Z', sizeof(t9));
    _TBX_S_TD_TIME wide{255, 1, 2};
    EXPECT_EQ(TBX_F_SYS_Time_To_Str(&wide, t9), 0);
    EXPECT_EQ(t9[TBX_D_SYS_TIME_TEXT_SIZE], 'Z');
    _TBX_S_TD_TIME tt{1, 2, 3};
    ASSERT_EQ(TBX_F_SYS_Time_To_Str(&tt, t9), 1);
    EXPECT_STREQ(t9, "01:02:03");
}

// The time-of-day overload returns how many sections it stored and stops at the first section that
// is missing or too long. Leading spaces and tabs are skipped, and fields not reached keep the 99
// they started with. A twelve-digit first section stores nothing, while eleven digits are accepted
// and the value is cut to the byte field. Extra sections after three are ignored, and an empty
// middle section reads as 0.
TEST(TimeOfDay, SectionsAreReadUntilOneIsMissingOrTooLong) {
    struct Case {
        const char* text;
        int fields;
        int h, m, s; // 99 = left as it was
    } cases[] = {
        {"12:34:56", 3, 12, 34, 56},     {" \t7:8:9", 3, 7, 8, 9}, {"12:34", 2, 12, 34, 99},
        {"12", 1, 12, 99, 99},           {"", 0, 99, 99, 99},      {"123456789012:1:1", 0, 99, 99, 99},
        {"1:12345678901:1", 3, 1, 0, 1}, // eleven digits: accepted, value cut to the field
        {"1:2:3:4", 3, 1, 2, 3},         {"1::3", 3, 1, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        _TBX_S_TD_TIME t{99, 99, 99};
        EXPECT_EQ(TBX_F_SYS_Str_To_Time(c.text, &t), c.fields);
        EXPECT_EQ(t.byHour, c.h);
        // The minute in the eleven-digit case depends on how the long value is cut, so only its
        // neighbours are compared.
        if (std::strcmp(c.text, "1:12345678901:1") != 0) {
            EXPECT_EQ(t.byMinute, c.m);
        }
        EXPECT_EQ(t.bySecond, c.s);
    }
}

// ---------------------------------------------------------------- text cursor readers

TEST(TextCursor, SectionsAndSpaces) {
    // JumpSpace moves the cursor past leading spaces and tabs.
    const char* p = " \t x:y";
    TBX_F_SYS_StrOp_JumpSpace(&p);
    EXPECT_STREQ(p, "x:y");

    // GetSectString returns 0 for a read section and leaves the cursor just past the separator, or
    // at the end when no separator follows. It returns 1 on empty text and 2 when the section does
    // not fit. maxLen counts the terminator: 11 characters fit in 12, 12 do not, and "a" does not
    // fit in 1. On 1 or 2 the output keeps its old contents, and on 2 the cursor does not move.
    struct Case {
        const char* text;
        char sep;
        int maxLen;
        int rc;
        const char* sect;
        const char* rest;
    } cases[] = {
        {"12:34:56", ':', 12, 0, "12", "34:56"},
        {"last", ':', 12, 0, "last", ""},
        {":x", ':', 12, 0, "", "x"},
        {"", ':', 12, 1, nullptr, ""},
        {"abcdefghijk:x", ':', 12, 0, "abcdefghijk", "x"},
        {"abcdefghijkl:x", ':', 12, 2, nullptr, "abcdefghijkl:x"},
        {"a,b", ',', 1, 2, nullptr, "a,b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* cur = c.text;
        char out[16];
        std::strcpy(out, "untouched");
        EXPECT_EQ(TBX_F_SYS_StrOp_GetSectString(&cur, c.sep, c.maxLen, out), c.rc);
        EXPECT_STREQ(out, c.sect ? c.sect : "untouched");
        EXPECT_STREQ(cur, c.rest);
    }
}

// QueryStr finds a byte pattern and reports where it starts and how many bytes remain from there.
// "Host" is at 16 because "GET / HTTP/1.1\r\n" is 16 bytes long.
TEST(TextSearch, PatternAndLineInBytes) {
    std::string data = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    int n = static_cast<int>(data.size());
    const unsigned char* at = nullptr;
    int rest = 0;
    ASSERT_EQ(TBX_F_SYS_QueryStr(d, n, "Host", &at, &rest), 1);
    EXPECT_EQ(at - d, 16);
    EXPECT_EQ(rest, n - 16);
    // An empty pattern is refused rather than matched at the start.
    EXPECT_EQ(TBX_F_SYS_QueryStr(d, n, "", &at, &rest), 0);
    EXPECT_EQ(TBX_F_SYS_QueryStr(d, 3, "GET ", &at, &rest), 0); // longer than the data
    EXPECT_EQ(TBX_F_SYS_QueryStr(d, 4, "GET ", &at, &rest), 1);
    EXPECT_EQ(TBX_F_SYS_QueryStr(d, n, "absent", &at, &rest), 0);
    // Bytes after a zero byte are searched too.
    const unsigned char bin[] = {0, 1, 'a', 'b', 0, 'c'};
    ASSERT_EQ(TBX_F_SYS_QueryStr(bin, 6, "c", &at, &rest), 1);
    EXPECT_EQ(at - bin, 5);
    EXPECT_EQ(rest, 1);

    int lineLen = 0;
    const unsigned char* next = nullptr;
    int restLen = 0;
    // The line length includes its CR LF, and the next pointer and rest length describe what
    // follows it.
    ASSERT_EQ(TBX_F_SYS_GetLineData(d, n, &lineLen, &next, &restLen), 1);
    EXPECT_EQ(lineLen, 16);
    EXPECT_EQ(next, d + 16);
    EXPECT_EQ(restLen, n - 16);
    // The first 15 bytes end in "\r" with no "\n", so no complete line is reported.
    EXPECT_EQ(TBX_F_SYS_GetLineData(d, 15, &lineLen, &next, &restLen), 0); // "\r" without "\n"
    const unsigned char crlf[] = {'\r', '\n'};
    ASSERT_EQ(TBX_F_SYS_GetLineData(crlf, 2, &lineLen, &next, &restLen), 1);
    EXPECT_EQ(lineLen, 2);
    EXPECT_EQ(restLen, 0);
}

// ---------------------------------------------------------------- checksum

TEST(CheckSum, PublishedExamples) {
    // The worked example of RFC 1071 (section 3): big-endian sum 0xDDF2, checksum 0x220D.
    // Summed in memory order on this little-endian host the value is byte-swapped, and
    // stored in memory order it gives the same two bytes.
    const unsigned char rfc[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    uint16_t c = TBX_F_SYS_CheckSum(rfc, sizeof(rfc));
    EXPECT_EQ(c, 0x0D22);
    unsigned char stored[2];
    std::memcpy(stored, &c, 2);
    EXPECT_EQ(stored[0], 0x22);
    EXPECT_EQ(stored[1], 0x0D);

    const unsigned char odd[] = {0x01, 0x02, 0x03};
    // The odd byte is taken as a low byte with zero padding: 0x0201 + 0x0003 = 0x0204, whose
    // complement is 0xFDFB. Empty data sums to 0 and gives 0xFFFF.
    EXPECT_EQ(TBX_F_SYS_CheckSum(odd, 3), 0xFDFB);
    EXPECT_EQ(TBX_F_SYS_CheckSum(odd, 0), 0xFFFF);
}

// Lengths are rounded down to even, so 200001 becomes 200000 and the appended checksum lands on a
// 16-bit word boundary. There it completes a sum of all ones, whose complement is 0.
TEST(CheckSum, AppendedChecksumVerifiesToZero) {
    // The defining property: data followed by its checksum sums to all ones.
    for (size_t n : {2u, 10u, 1460u, 65536u, 200001u}) {
        // The first argument is the byte count and the second a seed, as in the other calls to
        // this helper.
        std::vector<uint8_t> data = tbxtest::PseudoRandomBytes(n & ~size_t{1}, n);
        uint16_t c = TBX_F_SYS_CheckSum(data.data(), static_cast<int>(data.size()));
        data.resize(data.size() + 2);
        std::memcpy(&data[data.size() - 2], &c, 2);
        EXPECT_EQ(TBX_F_SYS_CheckSum(data.data(), static_cast<int>(data.size())), 0) << n;
    }
}

// ---------------------------------------------------------------- address and MAC texts

TEST(AddressText, HostOrderAddresses) {
    struct Case {
        uint32_t host;
        const char* text;
    } cases[] = {{0x01020304u, "1.2.3.4"},
                 {0xC0A80001u, "192.168.0.1"},
                 {0, "0.0.0.0"},
                 {0xFFFFFFFFu, "255.255.255.255"}};
    for (const Case& c : cases) {
        char out[TBX_D_SYS_IPV4_TEXT_SIZE];
        ASSERT_EQ(TBX_F_SYS_GetIpaddrStrByHost(c.host, out), 1);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(TBX_F_SYS_IpaddrStrToHostIpaddr(c.text), c.host);
    }
    for (const char* bad : {"1.2.3", "256.1.1.1", "a.b.c.d", "", "1.2.3.4 ", "1.2.3.4.5"}) {
        EXPECT_EQ(TBX_F_SYS_IpaddrStrToHostIpaddr(bad), 0u) << bad;
    }
    EXPECT_EQ(TBX_F_SYS_IpaddrStrToHostIpaddr(nullptr), 0u);
    // Against the system's own formatter over many values.
    std::vector<uint8_t> r = tbxtest::PseudoRandomBytes(4000, 7);
    // The 4000 random bytes make 1000 values assembled big-endian. htonl gives inet_ntop the
    // network order it expects, so both formatters see the same address.
    for (size_t i = 0; i < r.size(); i += 4) {
        uint32_t v =
            (uint32_t{r[i]} << 24) | (uint32_t{r[i + 1]} << 16) | (uint32_t{r[i + 2]} << 8) | r[i + 3];
        in_addr a{};
        a.s_addr = htonl(v);
        char ref[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, ref, sizeof(ref));
        char out[TBX_D_SYS_IPV4_TEXT_SIZE];
        TBX_F_SYS_GetIpaddrStrByHost(v, out);
        ASSERT_STREQ(out, ref);
    }
}

// A valid MAC text is six pairs of hex digits in either case joined by dashes. Colons, a short
// last pair, a trailing dash, a non-hex digit and a misplaced dash are all refused. A refused text
// leaves the output bytes at their starting 9s.
TEST(MacText, CheckParseAndFormat) {
    struct Case {
        const char* text;
        int valid;
    } cases[] = {
        {"00-1a-2B-3c-4D-5e", 1},  {"FF-FF-FF-FF-FF-FF", 1},
        {"00:1a:2B:3c:4D:5e", 0},  {"00-1a-2B-3c-4D-5", 0},
        {"00-1a-2B-3c-4D-5e-", 0}, {"00-1a-2B-3c-4D-5g", 0},
        {"001a-2B-3c-4D-5e-", 0},  {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TBX_F_SYS_CheckMacStrAddr(c.text), c.valid);
        unsigned char mac[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(TBX_F_SYS_GetBitMacAddr(c.text, mac), c.valid);
        if (!c.valid) {
            for (unsigned char b : mac) {
                EXPECT_EQ(b, 9);
            }
        }
    }
    unsigned char mac[6];
    ASSERT_EQ(TBX_F_SYS_GetBitMacAddr("00-1a-2B-3c-4D-5e", mac), 1);
    const unsigned char want[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(std::memcmp(mac, want, 6), 0);
    // Formatting writes upper-case digits, whatever the case of the parsed text.
    char text[TBX_D_SYS_MAC_TEXT_SIZE];
    ASSERT_EQ(TBX_F_SYS_GetStringMacAddr(mac, text), 1);
    EXPECT_STREQ(text, "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(TBX_F_SYS_CheckMacStrAddr(nullptr), 0);
}

TEST(HexText, BytesToTextAndLeadingDigitsToValue) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    char* text = nullptr;
    // Each byte becomes two upper-case hex digits and a space, so three bytes give 9 characters.
    // The text is allocated by the call and released with free.
    ASSERT_EQ(TBX_F_SYS_BitDataToHexStr(bytes, 3, &text), 1);
    EXPECT_STREQ(text, "00 AB 7F ");
    free(text);
    // Zero bytes still allocate an empty text, while a negative count is refused.
    ASSERT_EQ(TBX_F_SYS_BitDataToHexStr(bytes, 0, &text), 1);
    EXPECT_STREQ(text, "");
    free(text);
    EXPECT_EQ(TBX_F_SYS_BitDataToHexStr(bytes, -1, &text), 0);

    // HexStrToDWORD reads leading hex digits in either case and stops at the first other
    // character. Beyond eight digits only the low 32 bits remain, so "123456789" gives 0x23456789.
    // "0x10" stops at the 'x' after the '0', and a leading space or non-hex character gives 0.
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {{"1A", 0x1A},
                 {"ffffffff", 0xFFFFFFFFu},
                 {"123456789", 0x23456789u},
                 {"7fz", 0x7F},
                 {"0x10", 0},
                 {"G1", 0},
                 {"", 0},
                 {"deadBEEF", 0xDEADBEEFu},
                 {" 1", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(TBX_F_SYS_HexStrToDWORD(c.text), c.value) << c.text;
    }
}

// ---------------------------------------------------------------- in-place text editing

// A text in a buffer of exactly `capacity` bytes followed by guard bytes.
struct Guarded {
    // The buffer holds the capacity plus 16 guard bytes of 'G'. The text is copied with its
    // terminator, which must fit within capacity plus 16 bytes.
    explicit Guarded(const char* text, int capacity)
        : cap(capacity), buf(static_cast<size_t>(capacity) + 16, 'G') {
        std::memcpy(buf.data(), text, std::strlen(text) + 1);
    }
    char* text() { return buf.data(); }
    // Any byte at or after the capacity that is no longer 'G' means an edit wrote past its allowed
    // size.
    bool GuardIntact() const {
        for (size_t i = static_cast<size_t>(cap); i < buf.size(); ++i) {
            if (buf[i] != 'G') {
                return false;
            }
        }
        return true;
    }
    int cap;
    std::vector<char> buf;
};

// ReplaceString swaps n characters at pos for the new text, and the result plus terminator must
// fit cap. "hello there" needs 12 bytes and fits; with "there!" it needs 13 and is refused
// unchanged. A position past the end appends, n past the end is cut to the end, and a negative
// position counts as 0. "a1234c" needs 7 of 7 bytes, while "a12345c" is refused.
TEST(TextEdit, ReplaceKeepsWithinCapacity) {
    struct Case {
        const char* text;
        int pos, n;
        const char* with;
        int cap;
        int ok;
        const char* result;
    } cases[] = {
        {"hello world", 6, 5, "there", 12, 1, "hello there"},
        {"hello world", 6, 5, "there!", 12, 0, "hello world"},
        {"abc", 10, 2, "X", 8, 1, "abcX"},
        {"abcdef", 2, 100, "Z", 8, 1, "abZ"},
        {"abcdef", -3, 1, "", 8, 1, "bcdef"},
        {"abc", 1, 1, "1234", 7, 1, "a1234c"},
        {"abc", 1, 1, "12345", 7, 0, "abc"},
        {"", 0, 0, "x", 2, 1, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " <- " + c.with);
        Guarded g(c.text, c.cap);
        EXPECT_EQ(TBX_F_SYS_ReplaceString(g.text(), c.pos, c.n, c.with, c.cap), c.ok);
        EXPECT_STREQ(g.text(), c.result);
        EXPECT_TRUE(g.GuardIntact());
    }
    // A text not terminated within its capacity is refused.
    Guarded g("abcdef", 4);
    // Here the source text already reaches past the 4-byte capacity into the guard area, so the
    // guard is not checked.
    EXPECT_EQ(TBX_F_SYS_ReplaceString(g.text(), 0, 1, "", 4), 0);
    // The replacement may come from the text itself.
    Guarded self("abcdef", 16);
    // Inserting text + 3 ("def") at position 0 must read the source before shifting it, giving
    // "defabcdef".
    EXPECT_EQ(TBX_F_SYS_ReplaceString(self.text(), 0, 0, self.text() + 3, 16), 1);
    EXPECT_STREQ(self.text(), "defabcdef");
}

// ReplaceStringEx changes only the first occurrence and refuses an empty pattern. "a+++b-c" fits 8
// bytes exactly, and one more '+' is refused. ReplaceJsonValue finds the quoted key, needs a colon
// after it and keeps the spaces that follow. It replaces the value, which in these cases ends at a
// comma, a closing brace or the end of the text.
TEST(TextEdit, ReplacePatternAndJsonValue) {
    struct Case {
        int json; // 0 pattern, 1 key
        const char* text;
        const char* what;
        const char* with;
        int cap;
        int ok;
        const char* result;
    } cases[] = {
        {0, "a-b-c", "-", "+", 8, 1, "a+b-c"},
        {0, "a-b-c", "x", "+", 8, 0, "a-b-c"},
        {0, "a-b-c", "-", "+++", 8, 1, "a+++b-c"},
        {0, "a-b-c", "-", "++++", 8, 0, "a-b-c"},
        {0, "a-b-c", "", "+", 8, 0, "a-b-c"},
        {1, "{\"a\": 1, \"b\": 2}", "a", "7", 32, 1, "{\"a\": 7, \"b\": 2}"},
        {1, "{\"a\": 1, \"b\": 2}", "b", "\"x\"", 32, 1, "{\"a\": 1, \"b\": \"x\"}"},
        {1, "{\"a\":   5,\"c\":6}", "a", "55", 32, 1, "{\"a\":   55,\"c\":6}"},
        {1, "{\"a\": 1}", "z", "7", 32, 0, "{\"a\": 1}"},
        {1, "{\"a\" 1}", "a", "7", 32, 0, "{\"a\" 1}"},
        {1, "{\"a\": 1}", "a", "1234567", 12, 0, "{\"a\": 1}"},
        {1, "\"a\":1", "a", "22", 8, 1, "\"a\":22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.what);
        Guarded g(c.text, c.cap);
        int ok = c.json ? TBX_F_SYS_ReplaceJsonValue(g.text(), c.what, c.with, c.cap)
                        : TBX_F_SYS_ReplaceStringEx(g.text(), c.what, c.with, c.cap);
        EXPECT_EQ(ok, c.ok);
        EXPECT_STREQ(g.text(), c.result);
        EXPECT_TRUE(g.GuardIntact());
    }
    // A 128-character key, absent from the text, must be refused without harm to the buffer.
    std::string longKey(128, 'k');
    Guarded g("{\"x\": 1}", 64);
    EXPECT_EQ(TBX_F_SYS_ReplaceJsonValue(g.text(), longKey.c_str(), "2", 64), 0);
}

TEST(TextEdit, SpacesAndCaseInsensitiveCompare) {
    struct Case {
        const char* text;
        const char* left;
        const char* right;
        const char* both;
    } cases[] = {
        {"  \tab c \t ", "ab c \t ", "  \tab c", "ab c"},
        {"abc", "abc", "abc", "abc"},
        {" \t ", "", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        char a[32], b[32], d[32];
        std::strcpy(a, c.text);
        std::strcpy(b, c.text);
        std::strcpy(d, c.text);
        // Each trim works in place on spaces and tabs and returns 1 even when nothing changes or
        // everything is removed.
        EXPECT_EQ(TBX_F_SYS_RemoveLeftSpace(a), 1);
        EXPECT_EQ(TBX_F_SYS_RemoveRightSpace(b), 1);
        EXPECT_EQ(TBX_F_SYS_RemoveTwoWaySpace(d), 1);
        EXPECT_STREQ(a, c.left);
        EXPECT_STREQ(b, c.right);
        EXPECT_STREQ(d, c.both);
    }
    EXPECT_EQ(TBX_F_SYS_RemoveLeftSpace(nullptr), 0);

    // Comparison ignores case, and a shorter text that is a prefix of the other sorts first.
    EXPECT_EQ(TBX_F_SYS_StrCaseCmp("Hello", "hELLO"), 0);
    EXPECT_LT(TBX_F_SYS_StrCaseCmp("abc", "ABD"), 0);
    EXPECT_GT(TBX_F_SYS_StrCaseCmp("b", "A"), 0);
    EXPECT_LT(TBX_F_SYS_StrCaseCmp("ab", "ABC"), 0);
}

// ---------------------------------------------------------------- bit reader

// Packs a string of '0'/'1' into bytes, most significant bit first, zero-padded.
std::vector<unsigned char> Bits(const std::string& s) {
    // One byte per started group of eight bits, filled from the top bit down. For example, "101"
    // gives 0xA0.
    std::vector<unsigned char> out((s.size() + 7) / 8, 0);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '1') {
            out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
        }
    }
    return out;
}

// A codeword is n zeros, a 1, then n value bits, and it decodes to 2^n - 1 plus those bits. For
// example, "00110" has n = 2 and bits 10, giving 3 + 2 = 5. "000000011111110" has n = 7 and bits
// 126, giving 127 + 126 = 253.
TEST(BitReader, ExpGolombCodewords) {
    // The unsigned exp-Golomb code table of the video coding standards.
    const char* words[] = {"1",       "010",     "011",     "00100",   "00101",     "00110",          "00111",
                           "0001000", "0001001", "0001110", "0001111", "000010000", "000000011111110"};
    const uint32_t values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 14, 15, 253};
    std::string all;
    for (const char* w : words) {
        all += w;
    }
    std::vector<unsigned char> buf = Bits(all);
    const unsigned char* p = buf.data();
    int bit = 0;
    int left = static_cast<int>(buf.size());
    for (uint32_t v : values) {
        EXPECT_EQ(TBX_F_SYS_MG_get_ue(&p, &bit, &left), v);
    }
    // The reader's position is its byte pointer times 8 plus the bit offset. It must have consumed
    // exactly the bits written, padding excluded.
    EXPECT_EQ((p - buf.data()) * 8 + bit, static_cast<long>(all.size()));
}

// Reader state is the byte pointer, the bit offset within that byte, and the count of bytes left
// including the current one. Reads move all three together.
TEST(BitReader, BitsAndTheEndOfTheData) {
    // Exact-size heap storage, so a read past it is caught by the address checker.
    auto data = std::make_unique<unsigned char[]>(2);
    data[0] = 0xA5; // 1010 0101
    data[1] = 0x0F; // 0000 1111
    const unsigned char* p = data.get();
    int bit = 0;
    int left = 2;
    EXPECT_EQ(TBX_F_SYS_MG_read_bits(&p, &bit, &left, 3), 5u); // 101
    EXPECT_EQ(bit, 3);
    // A zero or negative count returns 0 without moving the reader.
    EXPECT_EQ(TBX_F_SYS_MG_read_bits(&p, &bit, &left, 0), 0u);
    EXPECT_EQ(TBX_F_SYS_MG_read_bits(&p, &bit, &left, -4), 0u);
    // Finishing the first byte advances the pointer, lowers the byte count and resets the bit
    // offset to 0.
    EXPECT_EQ(TBX_F_SYS_MG_read_bits(&p, &bit, &left, 5), 5u); // 00101
    EXPECT_EQ(p, data.get() + 1);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(bit, 0);
    EXPECT_EQ(TBX_F_SYS_MG_get_one_bit(&p, &bit, &left), 0u);
    // Seven bits remain (0001111); asking for ten gives them followed by zeros.
    EXPECT_EQ(TBX_F_SYS_MG_read_bits(&p, &bit, &left, 10), 0x0Fu << 3);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(p, data.get() + 2);
    // Past the end: zeros, and the reader stays where it is.
    EXPECT_EQ(TBX_F_SYS_MG_get_one_bit(&p, &bit, &left), 0u);
    EXPECT_EQ(TBX_F_SYS_MG_read_bits(&p, &bit, &left, 64), 0u);
    // Past the end, 0xFFFFFFFF serves as the error value of the code reader.
    EXPECT_EQ(TBX_F_SYS_MG_get_ue(&p, &bit, &left), 0xFFFFFFFFu);
    EXPECT_EQ(p, data.get() + 2);

    // A code whose zero run reaches the end, or whose value bits do.
    auto zeros = std::make_unique<unsigned char[]>(3);
    std::memset(zeros.get(), 0, 3);
    p = zeros.get();
    bit = 0;
    left = 3;
    // Twenty-four zeros never reach the terminating 1, so no codeword exists.
    EXPECT_EQ(TBX_F_SYS_MG_get_ue(&p, &bit, &left), 0xFFFFFFFFu);
    std::vector<unsigned char> cut = Bits("00000001"); // seven zeros, then the end
    p = cut.data();
    bit = 0;
    left = 1;
    // The 1 is found, but the seven value bits it requires lie past the data.
    EXPECT_EQ(TBX_F_SYS_MG_get_ue(&p, &bit, &left), 0xFFFFFFFFu);
    // The longest code that fits 32 bits.
    std::vector<unsigned char> longest = Bits(std::string(31, '0') + "1" + std::string(31, '1'));
    p = longest.data();
    bit = 0;
    left = static_cast<int>(longest.size());
    // Thirty-one zeros call for 31 value bits: 2^31 - 1 + 2^31 - 1 = 0xFFFFFFFE, one below the
    // error value.
    EXPECT_EQ(TBX_F_SYS_MG_get_ue(&p, &bit, &left), 0xFFFFFFFEu);
}

// ---------------------------------------------------------------- 5-bit text code

const char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

TEST(BitCode, MatchesTheBase32Vectors) {
    // RFC 4648 section 10, without the padding: the same 5-bit groups, zero-filled.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"f", "MY"},
                 {"fo", "MZXQ"},
                 {"foo", "MZXW6"},
                 {"foob", "MZXW6YQ"},
                 {"fooba", "MZXW6YTB"},
                 {"foobar", "MZXW6YTBOI"}};
    // Each 5-bit group selects one alphabet character, and the last group is zero-filled. "f" is
    // 0x66 = 01100110, giving groups 01100 (12, M) and 11000 (24, Y).
    for (const Case& c : cases) {
        char out[32];
        int n = static_cast<int>(std::strlen(c.in));
        ASSERT_EQ(
            TBX_F_SYS_BIT_Encode(reinterpret_cast<const unsigned char*>(c.in), n, kBase32, out, sizeof(out)),
            1);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST(BitCode, DecodeInvertsEncodeAndValidates) {
    for (int n = 0; n <= 41; ++n) {
        std::vector<uint8_t> data =
            tbxtest::PseudoRandomBytes(static_cast<size_t>(n), static_cast<uint64_t>(n) + 3);
        // Room for ceil(8n / 5) characters plus the terminator. For n = 1 that is (8 + 4) / 5 + 1
        // = 3.
        std::vector<char> text(static_cast<size_t>((n * 8 + 4) / 5 + 1));
        ASSERT_EQ(TBX_F_SYS_BIT_Encode(data.data(), n, kBase32, text.data(), static_cast<int>(text.size())),
                  1);
        if (n == 0) {
            EXPECT_EQ(TBX_F_SYS_BIT_Decode(text.data(), kBase32, nullptr, nullptr), 0); // empty text
            continue;
        }
        std::vector<unsigned char> back(static_cast<size_t>(n));
        // The length is the room available on input and the decoded byte count on output.
        int len = n;
        ASSERT_EQ(TBX_F_SYS_BIT_Decode(text.data(), kBase32, back.data(), &len), 1) << n;
        EXPECT_EQ(len, n);
        EXPECT_EQ(std::memcmp(back.data(), data.data(), static_cast<size_t>(n)), 0) << n;
        // One byte too little room: refused.
        len = n - 1;
        // Decoding refuses output room one byte short of the full result.
        EXPECT_EQ(TBX_F_SYS_BIT_Decode(text.data(), kBase32, back.data(), &len), 0);
        // One byte too little room for the text: refused, nothing written past it.
        std::vector<char> small(text.size() - 1 + 4, 'G');
        EXPECT_EQ(
            TBX_F_SYS_BIT_Encode(data.data(), n, kBase32, small.data(), static_cast<int>(text.size()) - 1),
            0);
        // The guard starts at text.size() - 1, the size given to the call, so any 'G' that is
        // overwritten means a write past the allowed space.
        for (size_t i = text.size() - 1; i < small.size(); ++i) {
            EXPECT_EQ(small[i], 'G');
        }
    }
    char out[16];
    const unsigned char one = 0xFF;
    // A 31-character alphabet is refused, while one with 33 characters encodes.
    EXPECT_EQ(TBX_F_SYS_BIT_Encode(&one, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456", out, 16), 0); // 31 characters
    EXPECT_EQ(TBX_F_SYS_BIT_Encode(&one, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ2345678", out, 16), 1);
    // Decoding refuses the 33-character alphabet that encoding accepts. With a null output and
    // length it serves as a check of the text alone, which is case-sensitive and limited to
    // alphabet characters.
    EXPECT_EQ(TBX_F_SYS_BIT_Decode("MY", "ABCDEFGHIJKLMNOPQRSTUVWXYZ2345678", nullptr, nullptr), 0);
    EXPECT_EQ(TBX_F_SYS_BIT_Decode("MY", kBase32, nullptr, nullptr), 1);
    EXPECT_EQ(TBX_F_SYS_BIT_Decode("My", kBase32, nullptr, nullptr), 0);
    EXPECT_EQ(TBX_F_SYS_BIT_Decode("M1", kBase32, nullptr, nullptr), 0);
}

// Every value must lie in the C library's rand range, from 0 to RAND_MAX.
TEST(RandomNumber, WithinTheLibraryRange) {
    for (int i = 0; i < 100; ++i) {
        int v = TBX_F_SYS_GetRandomNumber();
        EXPECT_GE(v, 0);
        EXPECT_LE(v, RAND_MAX);
    }
}

} // namespace
