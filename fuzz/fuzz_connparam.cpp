// Connection-parameter strings come from the platform server and from the user: parse
// arbitrary text and check what the parser keeps. Every kept value fits its limits, the
// string the object rebuilds parses back to the same entries, and whatever a reader takes
// from the text builds a string that reads back the same.
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_VPI_DevConnectParamParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok) {
        abort();
    }
}

void CheckObjectInvariants(const char* text) {
    void* p = TBX_F_VPI_CP_CreateConnectParam();
    void* q = TBX_F_VPI_CP_CreateConnectParam();
    TBX_F_VPI_CP_ParserParamStr(p, text);
    const char* rebuilt = TBX_F_VPI_CP_GetParamStr(p);
    Check(strlen(rebuilt) < TBX_D_VPI_CP_PARAM_STR_SIZE);
    for (int id = 0; id < TBX_D_VPI_CP_MAX_PARAM_NUM; ++id) {
        const char* v = TBX_F_VPI_CP_GetParamValue(p, id);
        if (v != nullptr) {
            Check(strlen(v) < TBX_D_VPI_CP_PARAM_VALUE_SIZE && strchr(v, ',') == nullptr);
        }
    }
    // What was kept reads back identically.
    Check(TBX_F_VPI_CP_ParserParamStr(q, rebuilt) == 1);
    Check(strcmp(TBX_F_VPI_CP_GetParamStr(q), rebuilt) == 0);
    for (int id = 0; id < TBX_D_VPI_CP_MAX_PARAM_NUM; ++id) {
        const char* a = TBX_F_VPI_CP_GetParamValue(p, id);
        const char* b = TBX_F_VPI_CP_GetParamValue(q, id);
        Check((a == nullptr) == (b == nullptr) && (a == nullptr || strcmp(a, b) == 0));
    }
    int n = 0;
    unsigned short w = 0;
    TBX_F_VPI_CP_GetParamValueByInt(p, TBX_D_VPI_CP_PARAM_DEV_CH_NO, &n);
    TBX_F_VPI_CP_GetParamValueByUShort(p, TBX_D_VPI_CP_PARAM_DEV_PORT, &w);
    TBX_F_VPI_CP_DestroyConnectParam(p);
    TBX_F_VPI_CP_DestroyConnectParam(q);
}

void CheckP2PGeneralRoundTrip(const char* text) {
    int vendor = 0, ch = 0, stream = 0;
    unsigned short port = 0;
    char id[512], host[512], user[512], pwd[512];
    if (TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(text, &vendor, id, 512, host, 512, &port, user, 512, pwd,
                                                  512, &ch, &stream) != 1) {
        return;
    }
    char built[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    if (TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(built, vendor, id, host, port, user, pwd, ch, stream) !=
        1) {
        return; // the extra pairs may not fit; that is a clear failure, not a change
    }
    int vendor2 = 0, ch2 = 0, stream2 = 0;
    unsigned short port2 = 0;
    char id2[512], host2[512], user2[512], pwd2[512];
    Check(TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(built, &vendor2, id2, 512, host2, 512, &port2, user2, 512,
                                                    pwd2, 512, &ch2, &stream2) == 1);
    Check(vendor == vendor2 && port == port2 && ch == ch2 && stream == stream2);
    Check(strcmp(id, id2) == 0 && strcmp(host, host2) == 0 && strcmp(user, user2) == 0 &&
          strcmp(pwd, pwd2) == 0);
}

void RunReaders(const char* text) {
    int a = 0, b = 0, c = 0;
    unsigned short p = 0, q = 0;
    char s1[512], s2[512], s3[512], s4[512];
    const int ex = TBX_F_MPI_MON_VCP_General_GetConnParamEx(text, &a, s1, 64, &p, s2, 64, s3, 64, &b, &c);
    // The reader without the stream number takes the same fields when both take the text.
    int va = 0, vb = 0;
    unsigned short vp = 0;
    char v1[64], v2[64], v3[64];
    if (TBX_F_MPI_MON_VCP_General_GetConnParam(text, &va, v1, 64, &vp, v2, 64, v3, 64, &vb) == 1 && ex == 1) {
        Check(va == a && vp == p && vb == b && strcmp(v1, s1) == 0 && strcmp(v2, s2) == 0 &&
              strcmp(v3, s3) == 0);
    }
    TBX_F_MPI_MON_VCP_KXSP_GetConnParam(text, s1, 1, &p, s2, 2, s3, 0, &b);
    TBX_F_MPI_MON_VCP_CDSB_GetConnParam(text, s1, &p, s2, s3, &b);
    TBX_F_MPI_MON_VCP_FCAM_GetConnParam(text, s1, &b);
    TBX_F_MPI_MON_VCP_HMCP_GetConnParam(text, s1, &p, s2, s3, &b);
    TBX_F_MPI_MON_VCP_OWSP_GetConnParam(text, &a, &b);
    TBX_F_MPI_MON_VCP_HDTP_GetConnParam(text, s1, s2, &b);
    TBX_F_MPI_MON_VCP_HDTP_GetConnParamEx(text, s1, s2, s3, &b, &c);
    TBX_F_MPI_MON_VCP_SHTL_GetConnParam(text, s1, &p, s2, s3, &b, s4);
    TBX_F_MPI_MON_VCP_KXPU_GetConnParam(text, s1, &b);
    TBX_F_MPI_MON_VCP_EPMY_GetConnParam(text, s1, &a, s2, &p, &b, &q);
    TBX_F_MPI_MON_VCP_SZLC_GetConnParam(text, s1, &b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text ends at the first zero byte, as a C string from the wire does.
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckObjectInvariants(text.c_str());
    CheckP2PGeneralRoundTrip(text.c_str());
    RunReaders(text.c_str());
    return 0;
}
