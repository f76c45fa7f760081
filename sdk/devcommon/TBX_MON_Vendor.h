// The device vendors: the one table of their ids, the codes the code knows them by and the
// names the client shows. Every layer reads the ids and codes from here: the bus and its
// modules (a module serves one id), the connection-parameter strings, the client core's list
// of vendors a device may be added with and the cloud-id rule, and the facade.
#pragma once

#include <cstdint>

// Vendor ids (TBX_D_VENDOR_ID).
#define TBX_D_VENDOR_ID_OWSP 1004
#define TBX_D_VENDOR_ID_KXSP 1005
#define TBX_D_VENDOR_ID_FCAM 1006
#define TBX_D_VENDOR_ID_HMCP 1007
#define TBX_D_VENDOR_ID_HDTP 1008
#define TBX_D_VENDOR_ID_SRSP 1009
#define TBX_D_VENDOR_ID_EPMY 1010
#define TBX_D_VENDOR_ID_KXPU 2011
#define TBX_D_VENDOR_ID_HZDH 2020
#define TBX_D_VENDOR_ID_BJHB 2050
#define TBX_D_VENDOR_ID_HZXM 2060
#define TBX_D_VENDOR_ID_CDSB 2080
#define TBX_D_VENDOR_ID_SHTL 2110
#define TBX_D_VENDOR_ID_SZLC 2120
#define TBX_D_VENDOR_ID_GZQH 2140
#define TBX_D_VENDOR_ID_ALRS 2150
#define TBX_D_VENDOR_ID_GZJK 2160
#define TBX_D_VENDOR_ID_SZQH 2170
#define TBX_D_VENDOR_ID_HZZL 2190

// What a vendor has (flags of an entry).
// A device protocol module on the bus serves the id.
#define TBX_D_VENDOR_HAS_MODULE 0x1u
// A device of the vendor can be added by cloud id or address (the client's vendor list).
#define TBX_D_VENDOR_HAS_ADD_LIST 0x2u
// A connection-parameter string variant of its own (TBX_MPI_MON_VendorConnParam.h).
#define TBX_D_VENDOR_HAS_CONN_PARAM 0x4u

typedef struct _TBX_S_MON_VENDOR {
    uint32_t dwVendorId; // TBX_D_VENDOR_ID_*
    const char* sCode;   // the four letters of the id's name; the module's name in log lines
    const char* sName;   // the name the client shows, "" where it shows none
    uint32_t dwHas;      // TBX_D_VENDOR_HAS_*
} _TBX_S_MON_VENDOR;

// The table, in ascending ids.
inline constexpr _TBX_S_MON_VENDOR TBX_D_MON_VENDORS[] = {
    {TBX_D_VENDOR_ID_OWSP, "OWSP", "OWSP",
     TBX_D_VENDOR_HAS_MODULE | TBX_D_VENDOR_HAS_ADD_LIST | TBX_D_VENDOR_HAS_CONN_PARAM},
    {TBX_D_VENDOR_ID_KXSP, "KXSP", "", TBX_D_VENDOR_HAS_CONN_PARAM},
    // The FCAM and the HMCP connection strings both carry this id (the HMCP module serves 1007).
    {TBX_D_VENDOR_ID_FCAM, "FCAM", "", TBX_D_VENDOR_HAS_CONN_PARAM},
    {TBX_D_VENDOR_ID_HMCP, "HMCP", "", TBX_D_VENDOR_HAS_MODULE},
    {TBX_D_VENDOR_ID_HDTP, "HDTP", "HDTP设备上行接入协议", TBX_D_VENDOR_HAS_CONN_PARAM},
    {TBX_D_VENDOR_ID_SRSP, "SRSP", "SRSP", TBX_D_VENDOR_HAS_MODULE | TBX_D_VENDOR_HAS_ADD_LIST},
    {TBX_D_VENDOR_ID_EPMY, "EPMY", "", TBX_D_VENDOR_HAS_MODULE | TBX_D_VENDOR_HAS_CONN_PARAM},
    {TBX_D_VENDOR_ID_KXPU, "KXPU", "", TBX_D_VENDOR_HAS_CONN_PARAM},
    {TBX_D_VENDOR_ID_HZDH, "HZDH", "大华", TBX_D_VENDOR_HAS_MODULE | TBX_D_VENDOR_HAS_ADD_LIST},
    {TBX_D_VENDOR_ID_BJHB, "BJHB", "汉邦", TBX_D_VENDOR_HAS_MODULE | TBX_D_VENDOR_HAS_ADD_LIST},
    {TBX_D_VENDOR_ID_HZXM, "HZXM", "雄迈", TBX_D_VENDOR_HAS_MODULE | TBX_D_VENDOR_HAS_ADD_LIST},
    {TBX_D_VENDOR_ID_CDSB, "CDSB", "", TBX_D_VENDOR_HAS_CONN_PARAM},
    {TBX_D_VENDOR_ID_SHTL, "SHTL", "", TBX_D_VENDOR_HAS_CONN_PARAM},
    {TBX_D_VENDOR_ID_SZLC, "SZLC", "", TBX_D_VENDOR_HAS_CONN_PARAM},
    {TBX_D_VENDOR_ID_GZQH, "GZQH", "", TBX_D_VENDOR_HAS_MODULE},
    {TBX_D_VENDOR_ID_ALRS, "ALRS", "安联", TBX_D_VENDOR_HAS_MODULE | TBX_D_VENDOR_HAS_ADD_LIST},
    {TBX_D_VENDOR_ID_GZJK, "GZJK", "佳可", TBX_D_VENDOR_HAS_MODULE | TBX_D_VENDOR_HAS_ADD_LIST},
    {TBX_D_VENDOR_ID_SZQH, "SZQH", "qihan", TBX_D_VENDOR_HAS_MODULE | TBX_D_VENDOR_HAS_ADD_LIST},
    {TBX_D_VENDOR_ID_HZZL, "HZZL", "", TBX_D_VENDOR_HAS_MODULE},
};

// The entry of an id, or null.
constexpr const _TBX_S_MON_VENDOR* TBX_F_MON_VENDOR_Find(uint32_t in_dwVendorId) {
    for (const _TBX_S_MON_VENDOR& v : TBX_D_MON_VENDORS) {
        if (v.dwVendorId == in_dwVendorId) {
            return &v;
        }
    }
    return nullptr;
}

// The code of an id, "" for an id the table does not hold.
constexpr const char* TBX_F_MON_VENDOR_Code(uint32_t in_dwVendorId) {
    const _TBX_S_MON_VENDOR* v = TBX_F_MON_VENDOR_Find(in_dwVendorId);
    return v != nullptr ? v->sCode : "";
}

// How many entries have all of the flags.
constexpr int TBX_F_MON_VENDOR_CountWith(uint32_t in_dwHas) {
    int n = 0;
    for (const _TBX_S_MON_VENDOR& v : TBX_D_MON_VENDORS) {
        n += (v.dwHas & in_dwHas) == in_dwHas ? 1 : 0;
    }
    return n;
}

// The vendor a cloud id names by its form: 16 characters, or 12 beginning "xm", HZXM; 12
// beginning "dh", HZDH; 10 or 12 beginning "zn", HZZL; any other (and none) SRSP.
uint32_t TBX_F_MON_VENDOR_OfSrid(const char* in_sSrid);
