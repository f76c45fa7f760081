/*
 * Builds and parses the connection-parameter strings of each vendor variant. Every Set function
 * lists parameter-id/value pairs in a fixed order and passes them to Build, which loads them into
 * a parser object and copies that object's text to the caller. Every Get function parses the text
 * once with a Reader and reads typed values in a fixed order, returning 0 at the first one that is
 * missing or unreadable. Optional values (stream number, DevId, HDTP user name) fall back to
 * defaults instead. Getters that take no buffer sizes use the fixed sizes below, so callers must
 * pass buffers at least that large.
 */
#include "TBX_MPI_MON_VendorConnParam.h"

#include "TBX_MON_Vendor.h"
#include "TBX_VPI_DevConnectParamParser.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Vendor ids as ints, written by the vendor-specific Set functions into the VENDOR_ID pair through
// Decimal; the General and P2PGeneral variants take the id from the caller instead.
constexpr int kVendorOwsp = TBX_D_VENDOR_ID_OWSP;
constexpr int kVendorKxsp = TBX_D_VENDOR_ID_KXSP;
constexpr int kVendorFcam = TBX_D_VENDOR_ID_FCAM;
// The HMCP string carries the FCAM id, not the id of the HMCP module.
constexpr int kVendorHmcp = TBX_D_VENDOR_ID_FCAM;
constexpr int kVendorHdtp = TBX_D_VENDOR_ID_HDTP;
constexpr int kVendorEpmy = TBX_D_VENDOR_ID_EPMY;
constexpr int kVendorKxpu = TBX_D_VENDOR_ID_KXPU;
constexpr int kVendorCdsb = TBX_D_VENDOR_ID_CDSB;
constexpr int kVendorShtl = TBX_D_VENDOR_ID_SHTL;
constexpr int kVendorSzlc = TBX_D_VENDOR_ID_SZLC;

// Fixed output sizes of the getters that take no size.
constexpr int kIpSize40 = 40;
// Used only for the EPMY getter's DevIp; every other fixed-size getter reads the IP into 40 bytes.
constexpr int kIpSize16 = 16;
// User name and password size in the fixed-size getters that go through GetIpPortUserPwdCh, and in
// SHTL.
constexpr int kNameSize64 = 64;
// DevId size in the fixed-size getters; the HDTP getters also use it for the password and user
// name.
constexpr int kIdSize32 = 32;

// Owns one parser-object handle for the life of a call. Creation may yield null: Build checks for
// it, and Reader folds it into ok_. Copying is deleted so no second owner destroys the same
// handle.
class ParamObject {
  public:
    ParamObject() : h_(TBX_F_VPI_CP_CreateConnectParam()) {}
    ~ParamObject() { TBX_F_VPI_CP_DestroyConnectParam(h_); }
    ParamObject(const ParamObject&) = delete;
    ParamObject& operator=(const ParamObject&) = delete;
    void* get() const { return h_; }

  private:
    void* h_;
};

// A number in its decimal text form.
class Decimal {
  public:
    // 16 bytes holds any int, since "-2147483648" is 11 characters plus the terminator. An
    // unsigned short port widens to int, so 65535 becomes "65535".
    explicit Decimal(int in_iValue) { snprintf(text_, sizeof text_, "%d", in_iValue); }
    const char* c_str() const { return text_; }

  private:
    char text_[16];
};

// One pair for Build; the value is borrowed and must stay valid until Build returns.
struct Pair {
    int iParamId;
    const char* sValue;
};

// Builds the string of the pairs into out_sParamStr. Refuses what would not read back
// the same: a missing value, a value with ",", a value longer than the object stores, a
// string beyond its limit. The caller's buffer is written only on success.
int Build(char* out_sParamStr, std::initializer_list<Pair> in_pairs) {
    // Fails before any parser object is created, so a null output costs nothing.
    if (out_sParamStr == nullptr) {
        return 0;
    }
    // A fresh object for each call, destroyed on every return path below, so no pairs carry over
    // between builds.
    ParamObject obj;
    if (obj.get() == nullptr) {
        return 0;
    }
    for (const Pair& pair : in_pairs) {
        // A null value (for example a null user name) fails the whole build. The length limit
        // leaves room for the terminator inside TBX_D_VPI_CP_PARAM_VALUE_SIZE. Pairs go in list
        // order, and the first refusal stops the build with the caller's buffer untouched.
        if (pair.sValue == nullptr || strlen(pair.sValue) >= TBX_D_VPI_CP_PARAM_VALUE_SIZE) {
            return 0;
        }
        // Any result other than 1 counts as a refusal by the object.
        if (TBX_F_VPI_CP_AddParam(obj.get(), pair.iParamId, pair.sValue) != 1) {
            return 0;
        }
    }
    // The text is copied out below, before obj is destroyed at return.
    const char* text = TBX_F_VPI_CP_GetParamStr(obj.get());
    const size_t len = strlen(text);
    // The caller's buffer must hold TBX_D_MPI_MON_VCP_PARAM_STR_SIZE bytes; the text plus its
    // terminator never exceeds that once this check passes.
    if (len >= TBX_D_MPI_MON_VCP_PARAM_STR_SIZE) {
        return 0;
    }
    // len + 1 copies the terminating zero as well.
    memcpy(out_sParamStr, text, len + 1);
    return 1;
}

// A parsed string and typed reads of its values; every read reports presence.
class Reader {
  public:
    // obj_ is declared before ok_, so it is constructed by the time ok_'s initializer uses it;
    // reordering the two fields would parse with an unconstructed object. ok_ is false for a null
    // string, a null object, or a parse result other than 1.
    explicit Reader(const char* in_sParamStr)
        : ok_(in_sParamStr != nullptr && obj_.get() != nullptr &&
              TBX_F_VPI_CP_ParserParamStr(obj_.get(), in_sParamStr) == 1) {}
    bool ok() const { return ok_; }
    bool Has(int in_iParamId) const { return TBX_F_VPI_CP_GetParamValue(obj_.get(), in_iParamId) != nullptr; }
    // True only when the object's read returns 1; the size is passed to it as the limit of
    // out_sValue.
    bool Text(int in_iParamId, char* out_sValue, int in_iSize) const {
        return TBX_F_VPI_CP_GetParamValue(obj_.get(), in_iParamId, in_iSize, out_sValue) == 1;
    }
    // Whether the value must be numeric is decided by the object; a result other than 1 counts as
    // absent.
    bool Int(int in_iParamId, int* out_piValue) const {
        return TBX_F_VPI_CP_GetParamValueByInt(obj_.get(), in_iParamId, out_piValue) == 1;
    }
    // Used for ports and EPMY's third extra parameter; the range check belongs to the object.
    bool UShort(int in_iParamId, unsigned short* out_pwValue) const {
        return TBX_F_VPI_CP_GetParamValueByUShort(obj_.get(), in_iParamId, out_pwValue) == 1;
    }
    // An optional text: the value when present, else in_sDefault (cut to the size alike).
    void TextOr(int in_iParamId, char* out_sValue, int in_iSize, const char* in_sDefault) const {
        // A present value wins and the default is not looked at.
        if (Text(in_iParamId, out_sValue, in_iSize)) {
            return;
        }
        // Cut to in_iSize - 1 characters plus a terminator. For example, "admin" into 32 bytes
        // stays "admin", and into 3 bytes becomes "ad". The "" default gives an empty string.
        size_t n = strlen(in_sDefault);
        if (in_iSize >= 1 && n > static_cast<size_t>(in_iSize) - 1) {
            n = static_cast<size_t>(in_iSize) - 1;
        }
        memcpy(out_sValue, in_sDefault, n);
        out_sValue[n] = '\0';
    }
    // An absent or unreadable value gives the default, so the caller always gets a value.
    void IntOr(int in_iParamId, int* out_piValue, int in_iDefault) const {
        if (!Int(in_iParamId, out_piValue)) {
            *out_piValue = in_iDefault;
        }
    }

  private:
    ParamObject obj_;
    bool ok_;
};

// True only when every pointer is non-null; checked before any read, so a null output fails with
// nothing written.
template <typename... T> bool AllSet(T*... in_ptrs) {
    return ((in_ptrs != nullptr) && ...);
}

// The variants with DevIp, DevPort, DevUserName, DevUserPwd and DevChNo behind their
// vendor id: the pairs are read in that order.
bool ReadIpPortUserPwdCh(const Reader& r, char* out_sDevIp, int in_iDevIpSize, unsigned short* out_pwDevPort,
                         char* out_sUserName, int in_iUserNameSize, char* out_sUserPwd, int in_iUserPwdSize,
                         int* out_piChNo) {
    // The reads short-circuit in the order of the pairs. If a later pair fails, outputs filled by
    // earlier reads keep their new values even though the result is false.
    return AllSet(out_sDevIp, out_pwDevPort, out_sUserName, out_sUserPwd, out_piChNo) && r.ok() &&
           r.Text(TBX_D_VPI_CP_PARAM_DEV_IP, out_sDevIp, in_iDevIpSize) &&
           r.UShort(TBX_D_VPI_CP_PARAM_DEV_PORT, out_pwDevPort) &&
           r.Text(TBX_D_VPI_CP_PARAM_DEV_USER_NAME, out_sUserName, in_iUserNameSize) &&
           r.Text(TBX_D_VPI_CP_PARAM_DEV_USER_PWD, out_sUserPwd, in_iUserPwdSize) &&
           r.Int(TBX_D_VPI_CP_PARAM_DEV_CH_NO, out_piChNo);
}

// The same from a parameter text into the fixed-size fields most vendors use; 1/0.
int GetIpPortUserPwdCh(const char* in_sParamStr, char* out_sDevIp, unsigned short* out_pwDevPort,
                       char* out_sUserName, char* out_sUserPwd, int* out_piChNo) {
    // Fixed sizes: 40 for the IP, 64 for the user name and password.
    Reader r(in_sParamStr);
    return ReadIpPortUserPwdCh(r, out_sDevIp, kIpSize40, out_pwDevPort, out_sUserName, kNameSize64,
                               out_sUserPwd, kNameSize64, out_piChNo)
               ? 1
               : 0;
}

// The variants with DevId and DevChNo behind their vendor id.
int BuildIdCh(char* out_sParamStr, int in_iVendorId, const char* in_sDevId, int in_iChNo) {
    // Shared by KXPU and SZLC; the strings differ only in the vendor id.
    return Build(out_sParamStr, {{TBX_D_VPI_CP_PARAM_VENDOR_ID, Decimal(in_iVendorId).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_ID, in_sDevId},
                                 {TBX_D_VPI_CP_PARAM_DEV_CH_NO, Decimal(in_iChNo).c_str()}});
}

// The pointers are checked before parsing so nothing is read into a null buffer.
int ReadIdCh(const char* in_sParamStr, char* out_sDevId, int* out_piChNo) {
    if (!AllSet(out_sDevId, out_piChNo)) {
        return 0;
    }
    Reader r(in_sParamStr);
    // DevId is read into 32 bytes; both pairs are required.
    return r.ok() && r.Text(TBX_D_VPI_CP_PARAM_DEV_ID, out_sDevId, kIdSize32) &&
                   r.Int(TBX_D_VPI_CP_PARAM_DEV_CH_NO, out_piChNo)
               ? 1
               : 0;
}

} // namespace

// The vendor id comes from the caller, so this builds the IP variant for any vendor.
int TBX_F_MPI_MON_VCP_General_SetConnParam(char* out_sParamStr, int in_iVendorId, const char* in_sDevIp,
                                           unsigned short in_wDevPort, const char* in_sUserName,
                                           const char* in_sUserPwd, int in_iChNo) {
    // Each Decimal temporary lives until the end of the full expression, so its c_str pointer
    // stays valid while Build runs.
    return Build(out_sParamStr, {{TBX_D_VPI_CP_PARAM_VENDOR_ID, Decimal(in_iVendorId).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_IP, in_sDevIp},
                                 {TBX_D_VPI_CP_PARAM_DEV_PORT, Decimal(in_wDevPort).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_NAME, in_sUserName},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_PWD, in_sUserPwd},
                                 {TBX_D_VPI_CP_PARAM_DEV_CH_NO, Decimal(in_iChNo).c_str()}});
}

int TBX_F_MPI_MON_VCP_General_GetConnParam(const char* in_sParamStr, int* out_piVendorId, char* out_sDevIp,
                                           int in_iDevIpSize, unsigned short* out_pwDevPort,
                                           char* out_sUserName, int in_iUserNameSize, char* out_sUserPwd,
                                           int in_iUserPwdSize, int* out_piChNo) {
    // Only the vendor-id pointer is checked here; ReadIpPortUserPwdCh checks the other five.
    if (!AllSet(out_piVendorId)) {
        return 0;
    }
    Reader r(in_sParamStr);
    // The vendor id is read first, then the five shared pairs from the same Reader without a
    // second parse.
    return r.ok() && r.Int(TBX_D_VPI_CP_PARAM_VENDOR_ID, out_piVendorId) &&
                   ReadIpPortUserPwdCh(r, out_sDevIp, in_iDevIpSize, out_pwDevPort, out_sUserName,
                                       in_iUserNameSize, out_sUserPwd, in_iUserPwdSize, out_piChNo)
               ? 1
               : 0;
}

// Like General_SetConnParam with a stream-number pair added at the end.
int TBX_F_MPI_MON_VCP_General_SetConnParamEx(char* out_sParamStr, int in_iVendorId, const char* in_sDevIp,
                                             unsigned short in_wDevPort, const char* in_sUserName,
                                             const char* in_sUserPwd, int in_iChNo, int in_iStreamNo) {
    return Build(out_sParamStr, {{TBX_D_VPI_CP_PARAM_VENDOR_ID, Decimal(in_iVendorId).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_IP, in_sDevIp},
                                 {TBX_D_VPI_CP_PARAM_DEV_PORT, Decimal(in_wDevPort).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_NAME, in_sUserName},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_PWD, in_sUserPwd},
                                 {TBX_D_VPI_CP_PARAM_DEV_CH_NO, Decimal(in_iChNo).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_STREAM_NO, Decimal(in_iStreamNo).c_str()}});
}

int TBX_F_MPI_MON_VCP_General_GetConnParamEx(const char* in_sParamStr, int* out_piVendorId, char* out_sDevIp,
                                             int in_iDevIpSize, unsigned short* out_pwDevPort,
                                             char* out_sUserName, int in_iUserNameSize, char* out_sUserPwd,
                                             int in_iUserPwdSize, int* out_piChNo, int* out_piStreamNo) {
    // out_piStreamNo may be null; only the vendor-id pointer is checked here.
    if (!AllSet(out_piVendorId)) {
        return 0;
    }
    Reader r(in_sParamStr);
    if (!(r.ok() && r.Int(TBX_D_VPI_CP_PARAM_VENDOR_ID, out_piVendorId) &&
          ReadIpPortUserPwdCh(r, out_sDevIp, in_iDevIpSize, out_pwDevPort, out_sUserName, in_iUserNameSize,
                              out_sUserPwd, in_iUserPwdSize, out_piChNo))) {
        return 0;
    }
    // The stream number is optional on both sides: a null pointer skips it, and an absent pair
    // gives 0. A string from General_SetConnParam therefore reads here with stream 0.
    if (out_piStreamNo != nullptr) {
        r.IntOr(TBX_D_VPI_CP_PARAM_DEV_STREAM_NO, out_piStreamNo, 0);
    }
    return 1;
}

// DevId goes right after the vendor id; it is still required when building, because Build refuses
// a null value.
int TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(char* out_sParamStr, int in_iVendorId, const char* in_sDevId,
                                              const char* in_sDevIp, unsigned short in_wDevPort,
                                              const char* in_sUserName, const char* in_sUserPwd, int in_iChNo,
                                              int in_iStreamNo) {
    return Build(out_sParamStr, {{TBX_D_VPI_CP_PARAM_VENDOR_ID, Decimal(in_iVendorId).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_ID, in_sDevId},
                                 {TBX_D_VPI_CP_PARAM_DEV_IP, in_sDevIp},
                                 {TBX_D_VPI_CP_PARAM_DEV_PORT, Decimal(in_wDevPort).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_NAME, in_sUserName},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_PWD, in_sUserPwd},
                                 {TBX_D_VPI_CP_PARAM_DEV_CH_NO, Decimal(in_iChNo).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_STREAM_NO, Decimal(in_iStreamNo).c_str()}});
}

int TBX_F_MPI_MON_VCP_P2PGeneral_GetConnParam(const char* in_sParamStr, int* out_piVendorId, char* out_sDevId,
                                              int in_iDevIdSize, char* out_sDevIp, int in_iDevIpSize,
                                              unsigned short* out_pwDevPort, char* out_sUserName,
                                              int in_iUserNameSize, char* out_sUserPwd, int in_iUserPwdSize,
                                              int* out_piChNo, int* out_piStreamNo) {
    // All eight outputs are required here, including the stream number, unlike
    // General_GetConnParamEx.
    if (!AllSet(out_piVendorId, out_sDevId, out_sDevIp, out_pwDevPort, out_sUserName, out_sUserPwd,
                out_piChNo, out_piStreamNo)) {
        return 0;
    }
    Reader r(in_sParamStr);
    // DevId and the stream number are not part of the required chain; they are read afterwards
    // with defaults.
    if (!(r.ok() && r.Int(TBX_D_VPI_CP_PARAM_VENDOR_ID, out_piVendorId) &&
          r.Text(TBX_D_VPI_CP_PARAM_DEV_IP, out_sDevIp, in_iDevIpSize) &&
          r.UShort(TBX_D_VPI_CP_PARAM_DEV_PORT, out_pwDevPort) &&
          r.Text(TBX_D_VPI_CP_PARAM_DEV_USER_NAME, out_sUserName, in_iUserNameSize) &&
          r.Text(TBX_D_VPI_CP_PARAM_DEV_USER_PWD, out_sUserPwd, in_iUserPwdSize) &&
          r.Int(TBX_D_VPI_CP_PARAM_DEV_CH_NO, out_piChNo))) {
        return 0;
    }
    // An absent DevId gives "", so a General_SetConnParamEx string also reads here.
    r.TextOr(TBX_D_VPI_CP_PARAM_DEV_ID, out_sDevId, in_iDevIdSize, "");
    r.IntOr(TBX_D_VPI_CP_PARAM_DEV_STREAM_NO, out_piStreamNo, 0);
    return 1;
}

// The General form with the KXSP id.
int TBX_F_MPI_MON_VCP_KXSP_SetConnParam(char* out_sParamStr, const char* in_sDevIp,
                                        unsigned short in_wDevPort, const char* in_sUserName,
                                        const char* in_sUserPwd, int in_iChNo) {
    return TBX_F_MPI_MON_VCP_General_SetConnParam(out_sParamStr, kVendorKxsp, in_sDevIp, in_wDevPort,
                                                  in_sUserName, in_sUserPwd, in_iChNo);
}

// Reads no vendor id, so it accepts any string that has the five pairs, whatever id it carries.
// The output pointers are checked inside ReadIpPortUserPwdCh.
int TBX_F_MPI_MON_VCP_KXSP_GetConnParam(const char* in_sParamStr, char* out_sDevIp, int in_iDevIpSize,
                                        unsigned short* out_pwDevPort, char* out_sUserName,
                                        int in_iUserNameSize, char* out_sUserPwd, int in_iUserPwdSize,
                                        int* out_piChNo) {
    Reader r(in_sParamStr);
    return ReadIpPortUserPwdCh(r, out_sDevIp, in_iDevIpSize, out_pwDevPort, out_sUserName, in_iUserNameSize,
                               out_sUserPwd, in_iUserPwdSize, out_piChNo)
               ? 1
               : 0;
}

// The General form with the CDSB id.
int TBX_F_MPI_MON_VCP_CDSB_SetConnParam(char* out_sParamStr, const char* in_sDevIp,
                                        unsigned short in_wDevPort, const char* in_sUserName,
                                        const char* in_sUserPwd, int in_iChNo) {
    return TBX_F_MPI_MON_VCP_General_SetConnParam(out_sParamStr, kVendorCdsb, in_sDevIp, in_wDevPort,
                                                  in_sUserName, in_sUserPwd, in_iChNo);
}

// Fixed-size outputs; see GetIpPortUserPwdCh.
int TBX_F_MPI_MON_VCP_CDSB_GetConnParam(const char* in_sParamStr, char* out_sDevIp,
                                        unsigned short* out_pwDevPort, char* out_sUserName,
                                        char* out_sUserPwd, int* out_piChNo) {
    return GetIpPortUserPwdCh(in_sParamStr, out_sDevIp, out_pwDevPort, out_sUserName, out_sUserPwd,
                              out_piChNo);
}

// Only IP and channel; no port or credentials.
int TBX_F_MPI_MON_VCP_FCAM_SetConnParam(char* out_sParamStr, const char* in_sDevIp, int in_iChNo) {
    return Build(out_sParamStr, {{TBX_D_VPI_CP_PARAM_VENDOR_ID, Decimal(kVendorFcam).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_IP, in_sDevIp},
                                 {TBX_D_VPI_CP_PARAM_DEV_CH_NO, Decimal(in_iChNo).c_str()}});
}

// The IP is read into 40 bytes. Because the vendor id is not checked, an HMCP string, which
// carries the same id and both of these pairs, also reads here.
int TBX_F_MPI_MON_VCP_FCAM_GetConnParam(const char* in_sParamStr, char* out_sDevIp, int* out_piChNo) {
    if (!AllSet(out_sDevIp, out_piChNo)) {
        return 0;
    }
    Reader r(in_sParamStr);
    return r.ok() && r.Text(TBX_D_VPI_CP_PARAM_DEV_IP, out_sDevIp, kIpSize40) &&
                   r.Int(TBX_D_VPI_CP_PARAM_DEV_CH_NO, out_piChNo)
               ? 1
               : 0;
}

// The General form, written with the FCAM id.
int TBX_F_MPI_MON_VCP_HMCP_SetConnParam(char* out_sParamStr, const char* in_sDevIp,
                                        unsigned short in_wDevPort, const char* in_sUserName,
                                        const char* in_sUserPwd, int in_iChNo) {
    return TBX_F_MPI_MON_VCP_General_SetConnParam(out_sParamStr, kVendorHmcp, in_sDevIp, in_wDevPort,
                                                  in_sUserName, in_sUserPwd, in_iChNo);
}

// Fixed-size outputs like CDSB; the vendor id is not checked.
int TBX_F_MPI_MON_VCP_HMCP_GetConnParam(const char* in_sParamStr, char* out_sDevIp,
                                        unsigned short* out_pwDevPort, char* out_sUserName,
                                        char* out_sUserPwd, int* out_piChNo) {
    return GetIpPortUserPwdCh(in_sParamStr, out_sDevIp, out_pwDevPort, out_sUserName, out_sUserPwd,
                              out_piChNo);
}

// The device number is written as decimal text into the DEV_ID pair.
int TBX_F_MPI_MON_VCP_OWSP_SetConnParam(char* out_sParamStr, int in_iDevNo, int in_iChNo) {
    return Build(out_sParamStr, {{TBX_D_VPI_CP_PARAM_VENDOR_ID, Decimal(kVendorOwsp).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_ID, Decimal(in_iDevNo).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_CH_NO, Decimal(in_iChNo).c_str()}});
}

// The DEV_ID pair is read back as an int, matching OWSP_SetConnParam.
int TBX_F_MPI_MON_VCP_OWSP_GetConnParam(const char* in_sParamStr, int* out_piDevNo, int* out_piChNo) {
    if (!AllSet(out_piDevNo, out_piChNo)) {
        return 0;
    }
    Reader r(in_sParamStr);
    // A DevId that does not read as an int fails, as decided by the object's Int read.
    return r.ok() && r.Int(TBX_D_VPI_CP_PARAM_DEV_ID, out_piDevNo) &&
                   r.Int(TBX_D_VPI_CP_PARAM_DEV_CH_NO, out_piChNo)
               ? 1
               : 0;
}

// No user name pair; only DevId, password and channel.
int TBX_F_MPI_MON_VCP_HDTP_SetConnParam(char* out_sParamStr, const char* in_sDevId, const char* in_sUserPwd,
                                        int in_iChNo) {
    return Build(out_sParamStr, {{TBX_D_VPI_CP_PARAM_VENDOR_ID, Decimal(kVendorHdtp).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_ID, in_sDevId},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_PWD, in_sUserPwd},
                                 {TBX_D_VPI_CP_PARAM_DEV_CH_NO, Decimal(in_iChNo).c_str()}});
}

// DevId and password are each read into 32 bytes; all three pairs are required.
int TBX_F_MPI_MON_VCP_HDTP_GetConnParam(const char* in_sParamStr, char* out_sDevId, char* out_sUserPwd,
                                        int* out_piChNo) {
    if (!AllSet(out_sDevId, out_sUserPwd, out_piChNo)) {
        return 0;
    }
    Reader r(in_sParamStr);
    return r.ok() && r.Text(TBX_D_VPI_CP_PARAM_DEV_ID, out_sDevId, kIdSize32) &&
                   r.Text(TBX_D_VPI_CP_PARAM_DEV_USER_PWD, out_sUserPwd, kIdSize32) &&
                   r.Int(TBX_D_VPI_CP_PARAM_DEV_CH_NO, out_piChNo)
               ? 1
               : 0;
}

// Adds a user name and a stream number to the HDTP form.
int TBX_F_MPI_MON_VCP_HDTP_SetConnParamEx(char* out_sParamStr, const char* in_sDevId,
                                          const char* in_sUserName, const char* in_sUserPwd, int in_iChNo,
                                          int in_iStreamNo) {
    return Build(out_sParamStr, {{TBX_D_VPI_CP_PARAM_VENDOR_ID, Decimal(kVendorHdtp).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_ID, in_sDevId},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_NAME, in_sUserName},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_PWD, in_sUserPwd},
                                 {TBX_D_VPI_CP_PARAM_DEV_CH_NO, Decimal(in_iChNo).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_STREAM_NO, Decimal(in_iStreamNo).c_str()}});
}

int TBX_F_MPI_MON_VCP_HDTP_GetConnParamEx(const char* in_sParamStr, char* out_sDevId, char* out_sUserName,
                                          char* out_sUserPwd, int* out_piChNo, int* out_piStreamNo) {
    // All five outputs are required, even though two of them are optional in the string.
    if (!AllSet(out_sDevId, out_sUserName, out_sUserPwd, out_piChNo, out_piStreamNo)) {
        return 0;
    }
    Reader r(in_sParamStr);
    if (!(r.ok() && r.Text(TBX_D_VPI_CP_PARAM_DEV_ID, out_sDevId, kIdSize32) &&
          r.Text(TBX_D_VPI_CP_PARAM_DEV_USER_PWD, out_sUserPwd, kIdSize32) &&
          r.Int(TBX_D_VPI_CP_PARAM_DEV_CH_NO, out_piChNo))) {
        return 0;
    }
    // An absent user name gives "admin" and an absent stream number gives 0, so a string from
    // HDTP_SetConnParam reads here too.
    r.TextOr(TBX_D_VPI_CP_PARAM_DEV_USER_NAME, out_sUserName, kIdSize32, "admin");
    r.IntOr(TBX_D_VPI_CP_PARAM_DEV_STREAM_NO, out_piStreamNo, 0);
    return 1;
}

// The SHTL form: the five shared pairs, with DevId added last.
int TBX_F_MPI_MON_VCP_SHTL_SetConnParam(char* out_sParamStr, const char* in_sDevIp,
                                        unsigned short in_wDevPort, const char* in_sUserName,
                                        const char* in_sUserPwd, int in_iChNo, const char* in_sDevId) {
    return Build(out_sParamStr, {{TBX_D_VPI_CP_PARAM_VENDOR_ID, Decimal(kVendorShtl).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_IP, in_sDevIp},
                                 {TBX_D_VPI_CP_PARAM_DEV_PORT, Decimal(in_wDevPort).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_NAME, in_sUserName},
                                 {TBX_D_VPI_CP_PARAM_DEV_USER_PWD, in_sUserPwd},
                                 {TBX_D_VPI_CP_PARAM_DEV_CH_NO, Decimal(in_iChNo).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_ID, in_sDevId}});
}

int TBX_F_MPI_MON_VCP_SHTL_GetConnParam(const char* in_sParamStr, char* out_sDevIp,
                                        unsigned short* out_pwDevPort, char* out_sUserName,
                                        char* out_sUserPwd, int* out_piChNo, char* out_sDevId) {
    // Only DevId is checked here; ReadIpPortUserPwdCh checks the other outputs.
    if (!AllSet(out_sDevId)) {
        return 0;
    }
    Reader r(in_sParamStr);
    // DevId is required and read after the shared pairs, into 32 bytes.
    return ReadIpPortUserPwdCh(r, out_sDevIp, kIpSize40, out_pwDevPort, out_sUserName, kNameSize64,
                               out_sUserPwd, kNameSize64, out_piChNo) &&
                   r.Text(TBX_D_VPI_CP_PARAM_DEV_ID, out_sDevId, kIdSize32)
               ? 1
               : 0;
}

// The DevId-and-channel form with the KXPU id.
int TBX_F_MPI_MON_VCP_KXPU_SetConnParam(char* out_sParamStr, const char* in_sDevId, int in_iChNo) {
    return BuildIdCh(out_sParamStr, kVendorKxpu, in_sDevId, in_iChNo);
}

// Reads no vendor id; DevId is read into 32 bytes.
int TBX_F_MPI_MON_VCP_KXPU_GetConnParam(const char* in_sParamStr, char* out_sDevId, int* out_piChNo) {
    return ReadIdCh(in_sParamStr, out_sDevId, out_piChNo);
}

// A null DevIp is written as an empty value rather than failing, while a null DevId fails. The
// pairs are built in a different order from the parameters: ExtParam1 comes after the port.
int TBX_F_MPI_MON_VCP_EPMY_SetConnParam(char* out_sParamStr, const char* in_sDevId, int in_iExtParam1,
                                        const char* in_sDevIp, unsigned short in_wDevPort, int in_iExtParam2,
                                        unsigned short in_wExtParam3) {
    return Build(out_sParamStr, {{TBX_D_VPI_CP_PARAM_VENDOR_ID, Decimal(kVendorEpmy).c_str()},
                                 {TBX_D_VPI_CP_PARAM_DEV_ID, in_sDevId},
                                 {TBX_D_VPI_CP_PARAM_DEV_IP, in_sDevIp != nullptr ? in_sDevIp : ""},
                                 {TBX_D_VPI_CP_PARAM_DEV_PORT, Decimal(in_wDevPort).c_str()},
                                 {TBX_D_VPI_CP_PARAM_EXT_PARAM1, Decimal(in_iExtParam1).c_str()},
                                 {TBX_D_VPI_CP_PARAM_EXT_PARAM2, Decimal(in_iExtParam2).c_str()},
                                 {TBX_D_VPI_CP_PARAM_EXT_PARAM3, Decimal(in_wExtParam3).c_str()}});
}

int TBX_F_MPI_MON_VCP_EPMY_GetConnParam(const char* in_sParamStr, char* out_sDevId, int* out_piExtParam1,
                                        char* out_sDevIp, unsigned short* out_pwDevPort, int* out_piExtParam2,
                                        unsigned short* out_pwExtParam3) {
    // Every output is required, and the DevIp buffer needs only 16 bytes here.
    if (!AllSet(out_sDevId, out_piExtParam1, out_sDevIp, out_pwDevPort, out_piExtParam2, out_pwExtParam3)) {
        return 0;
    }
    Reader r(in_sParamStr);
    // The reads follow the string's pair order; the port and the third extra parameter are read as
    // unsigned shorts.
    return r.ok() && r.Text(TBX_D_VPI_CP_PARAM_DEV_ID, out_sDevId, kIdSize32) &&
                   r.Text(TBX_D_VPI_CP_PARAM_DEV_IP, out_sDevIp, kIpSize16) &&
                   r.UShort(TBX_D_VPI_CP_PARAM_DEV_PORT, out_pwDevPort) &&
                   r.Int(TBX_D_VPI_CP_PARAM_EXT_PARAM1, out_piExtParam1) &&
                   r.Int(TBX_D_VPI_CP_PARAM_EXT_PARAM2, out_piExtParam2) &&
                   r.UShort(TBX_D_VPI_CP_PARAM_EXT_PARAM3, out_pwExtParam3)
               ? 1
               : 0;
}

// The DevId-and-channel form with the SZLC id.
int TBX_F_MPI_MON_VCP_SZLC_SetConnParam(char* out_sParamStr, const char* in_sDevId, int in_iChNo) {
    return BuildIdCh(out_sParamStr, kVendorSzlc, in_sDevId, in_iChNo);
}

// Same read as KXPU, which also does not check the vendor id.
int TBX_F_MPI_MON_VCP_SZLC_GetConnParam(const char* in_sParamStr, char* out_sDevId, int* out_piChNo) {
    return ReadIdCh(in_sParamStr, out_sDevId, out_piChNo);
}
