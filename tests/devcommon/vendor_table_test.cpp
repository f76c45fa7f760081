// The vendor table: one entry per id, and the vendor a cloud id names by its form.
#include "TBX_MON_Vendor.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_VPI_DevConnectParamParser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace {

// The ids must be strictly ascending, which also rules out a repeated id. Each code must be
// exactly four capital letters, and the set's insert returning false flags a repeated code. Both
// lookups must resolve to this very table element, since Find is compared by address.
TEST(VendorTable, IdsAscendAndCodesAreFourCapitalsOfTheirOwn) {
    std::set<std::string> codes;
    // Starting at 0 means the first entry's id must be at least 1.
    uint32_t last = 0;
    for (const _TBX_S_MON_VENDOR& v : TBX_D_MON_VENDORS) {
        SCOPED_TRACE(v.sCode);
        EXPECT_GT(v.dwVendorId, last);
        last = v.dwVendorId;
        // ASSERT ends the test here, so a code shorter than four characters is never read past its
        // end.
        ASSERT_EQ(strlen(v.sCode), 4u);
        for (int i = 0; i < 4; ++i) {
            // isupper is given an unsigned char value, because passing it a negative char is
            // undefined.
            EXPECT_TRUE(isupper(static_cast<unsigned char>(v.sCode[i])));
        }
        EXPECT_TRUE(codes.insert(v.sCode).second);
        EXPECT_EQ(TBX_F_MON_VENDOR_Find(v.dwVendorId), &v);
        EXPECT_STREQ(TBX_F_MON_VENDOR_Code(v.dwVendorId), v.sCode);
        // A vendor the client offers for adding has a name to show.
        if ((v.dwHas & TBX_D_VENDOR_HAS_ADD_LIST) != 0) {
            EXPECT_STRNE(v.sName, "");
        }
    }
    // 4242 must match no entry: Find gives nullptr and Code gives an empty string, not a null
    // pointer.
    EXPECT_EQ(TBX_F_MON_VENDOR_Find(4242), nullptr);
    EXPECT_STREQ(TBX_F_MON_VENDOR_Code(4242), "");
}

// The vendor follows from the id's length and first two letters. 16 characters of any kind, or 12
// beginning "xm", give 2060. 12 beginning "dh" give 2020. "zn" with 10 or 12 characters gives
// 2190. Null, empty and every other form fall back to 1009, so "dh01234567", at 10 characters, is
// 1009.
TEST(VendorTable, ACloudIdNamesItsVendorByItsForm) {
    // 70 characters, well past every listed length, must also fall back to 1009.
    const std::string beyond(70, 'x');
    const struct {
        const char* sSrid;
        uint32_t dwWant;
    } cases[] = {
        {nullptr, 1009},
        {"", 1009},
        {"0123456789abcdef", 2060}, // 16 characters, whatever they are
        {"xm0123456789", 2060},
        {"dh0123456789", 2020},
        {"zn01234567", 2190},
        {"zn0123456789", 2190},
        {"dh01234567", 1009},        // "dh" but 10 characters
        {"xm01234567", 1009},        // "xm" but 10 characters
        {"ab0123456789", 1009},      // 12 characters, no known beginning
        {"0123456789abcdefg", 1009}, // 17 characters
        {beyond.c_str(), 1009},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE needs text, so the null case is labelled "(none)".
        SCOPED_TRACE(c.sSrid != nullptr ? c.sSrid : "(none)");
        EXPECT_EQ(TBX_F_MON_VENDOR_OfSrid(c.sSrid), c.dwWant);
    }
}

// The vendor id a connection string carries, or -1.
int VendorIdOf(const char* in_sParamStr) {
    // A parser handle is created and destroyed on every call.
    void* h = TBX_F_VPI_CP_CreateConnectParam();
    int id = -1;
    // Both calls report success as 1. A failed parse or a missing vendor id makes the result -1,
    // whatever the getter left in id.
    if (TBX_F_VPI_CP_ParserParamStr(h, in_sParamStr) != 1 ||
        TBX_F_VPI_CP_GetParamValueByInt(h, TBX_D_VPI_CP_PARAM_VENDOR_ID, &id) != 1) {
        id = -1;
    }
    // The handle is destroyed on both the success and the failure path.
    TBX_F_VPI_CP_DestroyConnectParam(h);
    return id;
}

// Each builder writes a connection string, which is parsed back to a vendor id. That id must have
// a table entry flagged as having connection parameters. Some builders share an id: HMCP writes
// FCAM's 1006, and both HDTP forms write 1008.
TEST(VendorTable, EachConnectionStringVariantWritesAnIdTheTableGivesAVariant) {
    const struct {
        const char* sVariant;
        std::function<int(char*)> build;
        uint32_t dwWant;
    } cases[] = {
        {"KXSP", [](char* o) { return TBX_F_MPI_MON_VCP_KXSP_SetConnParam(o, "10.0.0.1", 80, "u", "p", 1); },
         1005},
        {"CDSB", [](char* o) { return TBX_F_MPI_MON_VCP_CDSB_SetConnParam(o, "10.0.0.1", 80, "u", "p", 1); },
         2080},
        {"FCAM", [](char* o) { return TBX_F_MPI_MON_VCP_FCAM_SetConnParam(o, "10.0.0.1", 1); }, 1006},
        // The HMCP string carries the FCAM id, not the HMCP module's 1007.
        {"HMCP", [](char* o) { return TBX_F_MPI_MON_VCP_HMCP_SetConnParam(o, "10.0.0.1", 80, "u", "p", 1); },
         1006},
        {"OWSP", [](char* o) { return TBX_F_MPI_MON_VCP_OWSP_SetConnParam(o, 7, 1); }, 1004},
        {"HDTP", [](char* o) { return TBX_F_MPI_MON_VCP_HDTP_SetConnParam(o, "D1", "p", 1); }, 1008},
        {"HDTP Ex", [](char* o) { return TBX_F_MPI_MON_VCP_HDTP_SetConnParamEx(o, "D1", "u", "p", 1, 0); },
         1008},
        {"SHTL",
         [](char* o) { return TBX_F_MPI_MON_VCP_SHTL_SetConnParam(o, "10.0.0.1", 80, "u", "p", 1, "D1"); },
         2110},
        {"KXPU", [](char* o) { return TBX_F_MPI_MON_VCP_KXPU_SetConnParam(o, "D1", 1); }, 2011},
        {"EPMY",
         [](char* o) { return TBX_F_MPI_MON_VCP_EPMY_SetConnParam(o, "D1", 0, "10.0.0.1", 80, 1, 0); }, 1010},
        {"SZLC", [](char* o) { return TBX_F_MPI_MON_VCP_SZLC_SetConnParam(o, "D1", 1); }, 2120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sVariant);
        // The buffer is zeroed before each build, so nothing from the previous case remains.
        char text[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE] = {};
        // A builder that does not return 1 stops this case before any unwritten text is parsed.
        ASSERT_EQ(c.build(text), 1);
        const int id = VendorIdOf(text);
        EXPECT_EQ(id, static_cast<int>(c.dwWant));
        // Find must yield an entry before its flags are read below.
        const _TBX_S_MON_VENDOR* v = TBX_F_MON_VENDOR_Find(static_cast<uint32_t>(id));
        ASSERT_NE(v, nullptr);
        EXPECT_NE(v->dwHas & TBX_D_VENDOR_HAS_CONN_PARAM, 0u);
    }
}

} // namespace
