/*
 * Turns each record of the client core into and out of its fixed byte form. Out and In offer the
 * same calls (U8, U16, U32, I32, Text, Bytes, PopNum), each taking a byte offset, so one Fields
 * template per record serves both directions. A Write checks its pointers and buffer size, zeroes
 * the record's bytes and fills them. A Read checks the same way, decodes into a zeroed local and
 * copies it out only if every field lay inside the record. The configuration block holds the two
 * login records at offsets 440 and 1284, handled by their own functions.
 */
#include "TBX_MPI_MON_DataType.h"

#include "TBX_SYS_ByteCursor.h"

#include <cstring>

using namespace tbxbo;

// Every record's byte layout is listed once, field by field, in a function that both the
// writer (Out) and the reader (In) walk.

namespace {

// Negative counts become 0 and counts over 64 become 64, for example -3 gives 0, 100 gives 64 and
// 20 stays 20, so iPopNum never exceeds the ucPop array.
int32_t ClampPopNum(int32_t n) {
    if (n < 0) {
        return 0;
    }
    return n > TBX_D_MPI_MON_POP_MAX ? TBX_D_MPI_MON_POP_MAX : n;
}

// The length is compared with the record's size, so a 267-byte buffer is refused for the 268-byte
// node; any negative length also fails.
bool Usable(const void* a, const void* b, int len, int need) {
    return a != nullptr && b != nullptr && len >= need;
}

// Puts the fields of a record into its byte form.
struct Out {
    // Start of the record in the caller's buffer; Out does no bounds checks, so every caller must
    // first pass Usable with the record's size.
    unsigned char* p;
    void U8(int at, uint8_t v) const { p[at] = v; }
    void U16(int at, uint16_t v) const { Put16(p + at, v); }
    void U32(int at, uint32_t v) const { Put32(p + at, v); }
    void I32(int at, int32_t v) const { Put32(p + at, static_cast<uint32_t>(v)); }
    void Text(int at, const char* s, int size) const { PutText(p + at, s, size); }
    // size always comes from a Fields template as a constant array size (64).
    void Bytes(int at, const uint8_t* b, int size) const { memcpy(p + at, b, static_cast<size_t>(size)); }
    // The permission count, kept within the permission bytes.
    void PopNum(int at, int32_t v) const { Put32(p + at, static_cast<uint32_t>(ClampPopNum(v))); }
};

// Gets the fields of a record from its byte form, each through a cursor over the record's
// n bytes: a field listed past them reads as zero and marks the read failed.
struct In {
    const unsigned char* p;
    // Callers set n to the record's size, not their buffer length, so a field listed past the
    // record fails even when the buffer is longer.
    size_t n;
    // Mutable so the const In handed to the Fields templates can record a failure; once false it
    // stays false because of the &&.
    mutable bool bOk = true;
    // Each field gets a fresh Reader seeked to its own offset, so fields need no order and
    // unlisted gaps are simply never read.
    Reader At(int at) const {
        Reader r(p, n);
        r.Seek(static_cast<uint64_t>(at));
        return r;
    }
    template <class F> auto Field(int at, F read) const {
        Reader r = At(at);
        auto v = read(r);
        bOk = bOk && r.Ok();
        return v;
    }
    void U8(int at, uint8_t& v) const {
        v = Field(at, [](Reader& r) { return r.U8(); });
    }
    void U16(int at, uint16_t& v) const {
        v = Field(at, [](Reader& r) { return r.U16(); });
    }
    void U32(int at, uint32_t& v) const {
        v = Field(at, [](Reader& r) { return r.U32(); });
    }
    void I32(int at, int32_t& v) const {
        v = Field(at, [](Reader& r) { return r.I32(); });
    }
    void Text(int at, char* s, int size) const {
        Field(at, [&](Reader& r) { return r.Text(s, size); });
    }
    void Bytes(int at, uint8_t* b, int size) const {
        Field(at, [&](Reader& r) { return r.Bytes(b, static_cast<size_t>(size)); });
    }
    void PopNum(int at, int32_t& v) const {
        // A stored count is clamped the same way as on writing, so 200 read from bytes comes back
        // as 64.
        v = ClampPopNum(Field(at, [](Reader& r) { return r.I32(); }));
    }
};

// Bytes 13 and 183-187 are not listed: Write leaves them zero from its memset and Read ignores
// them; ucPop ends at 196+64=260, where iPopNum begins.
template <class Io, class R> void DevNodeFields(const Io& io, R& n) {
    io.U32(0, n.dwNodeId);
    io.U32(4, n.dwParentNodeId);
    io.I32(8, n.iNodeType);
    io.U8(12, n.ucNodeKind);
    io.U16(14, n.usVendorId);
    io.U8(16, n.ucIdType);
    io.Text(17, n.sNodeName, 128);
    io.Text(145, n.sDevId, 32);
    io.U8(177, n.ucIfPtz);
    io.U8(178, n.ucIfVocTalk);
    io.U8(179, n.ucIfLongLat);
    io.U8(180, n.ucIfOnline);
    io.U8(181, n.ucIfRecord);
    io.U8(182, n.ucIfArming);
    io.I32(188, n.iLongitude);
    io.I32(192, n.iLatitude);
    io.Bytes(196, n.ucPop, TBX_D_MPI_MON_POP_MAX);
    io.PopNum(260, n.iPopNum);
    io.I32(264, n.iPromptId);
}

// 44+256=300 ends sConnParam; byte 303 is unlisted and stays zero on write.
template <class Io, class R> void DevParamFields(const Io& io, R& d) {
    io.Text(0, d.sDevId, 32);
    io.I32(32, d.iConnMode);
    io.I32(36, d.iDevType);
    io.U32(40, d.dwVendorId);
    io.Text(44, d.sConnParam, 256);
    io.U8(300, d.ucIfPtz);
    io.U8(301, d.ucIfVocTalk);
    io.U8(302, d.ucIfLongLat);
    io.I32(304, d.iLongitude);
    io.I32(308, d.iLatitude);
    io.I32(312, d.iPromptId);
}

// ucReserved (588-811) is not listed, so Write leaves those bytes zero and Read leaves the member
// zero from its memset; the token ends at 460+128=588.
template <class Io, class R> void LoginInFields(const Io& io, R& r) {
    io.I32(0, r.iClientType);
    io.Text(4, r.sOldText1, 32);
    io.Text(36, r.sDevModel, 32);
    io.Text(68, r.sOldText3, 32);
    io.Text(100, r.sProgramVer, 32);
    io.Text(132, r.sOldText5, 32);
    io.I32(164, r.iOldValue1);
    io.I32(168, r.iOldValue2);
    io.Text(172, r.sOldText6, 32);
    io.Text(204, r.sOldText7, 32);
    io.Text(236, r.sOldText8, 32);
    io.Text(268, r.sOldText9, 32);
    io.Text(300, r.sOldText10, 64);
    io.Text(364, r.sClientOwner, 32);
    io.Text(396, r.sClientLanguage, 32);
    io.Text(428, r.sClientCustomFlag, 32);
    io.Text(460, r.sClientToken, 128);
    io.Text(812, r.sClientVerNo, 32);
}

// 4+64=68 ends the permission bytes, and with the 4-byte count at 68 the list covers all 72 bytes.
template <class Io, class R> void LoginOutFields(const Io& io, R& r) {
    io.U32(0, r.dwIfAllPop);
    io.Bytes(4, r.ucPop, TBX_D_MPI_MON_POP_MAX);
    io.PopNum(68, r.iPopNum);
}

// The configuration's own fields; the login parameters it holds follow at 440 and 1284.
template <class Io, class R> void CfgFields(const Io& io, R& c) {
    // sClientId ends at 312+128=440, where the in-parameters begin; 440+844=1284 starts the
    // out-parameters, and 1284+72=1356 is the whole block. The port gaps at 134, 154 and 174 are
    // unlisted and stay zero on write.
    io.U32(0, c.dwCfgVer);
    io.Text(4, c.sEntrySrvAddr, 128);
    io.U16(132, c.usEntrySrvPort);
    io.Text(136, c.sTransSrvAddr, 16);
    io.U16(152, c.usTransSrvPort);
    io.Text(156, c.sAuthSrvAddr, 16);
    io.U16(172, c.usAuthSrvPort);
    io.Text(176, c.sBusText, 32);
    io.U32(208, c.dwBusValue1);
    io.U32(212, c.dwBusValue2);
    io.Text(216, c.sUserId, 32);
    io.Text(248, c.sUserPwdVerifier, TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE);
    io.Text(312, c.sClientId, 128);
}

} // namespace

int TBX_F_MPI_MON_DEV_NODE_Write(const _TBX_S_MPI_MON_DEV_NODE* in_pNode, unsigned char* out_pBuf,
                                 int in_iBufLen) {
    if (!Usable(in_pNode, out_pBuf, in_iBufLen, TBX_D_MPI_MON_DEV_NODE_SIZE)) {
        return 0;
    }
    // Only the record's own bytes are zeroed; the rest of a longer buffer is untouched.
    memset(out_pBuf, 0, TBX_D_MPI_MON_DEV_NODE_SIZE);
    DevNodeFields(Out{out_pBuf}, *in_pNode);
    return 1;
}

int TBX_F_MPI_MON_DEV_NODE_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                _TBX_S_MPI_MON_DEV_NODE* out_pNode) {
    if (!Usable(in_pBuf, out_pNode, in_iBufLen, TBX_D_MPI_MON_DEV_NODE_SIZE)) {
        return 0;
    }
    // Decoding into a local leaves *out_pNode unchanged when the read fails.
    _TBX_S_MPI_MON_DEV_NODE n;
    memset(&n, 0, sizeof n);
    const In in{in_pBuf, TBX_D_MPI_MON_DEV_NODE_SIZE};
    DevNodeFields(in, n);
    if (!in.bOk) {
        return 0;
    }
    *out_pNode = n;
    return 1;
}

int TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Write(const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParam,
                                            unsigned char* out_pBuf, int in_iBufLen) {
    if (!Usable(in_pParam, out_pBuf, in_iBufLen, TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE)) {
        return 0;
    }
    memset(out_pBuf, 0, TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE);
    DevParamFields(Out{out_pBuf}, *in_pParam);
    return 1;
}

int TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                           _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* out_pParam) {
    if (!Usable(in_pBuf, out_pParam, in_iBufLen, TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE)) {
        return 0;
    }
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM d;
    memset(&d, 0, sizeof d);
    const In in{in_pBuf, TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE};
    DevParamFields(in, d);
    if (!in.bOk) {
        return 0;
    }
    *out_pParam = d;
    return 1;
}

int TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Write(const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pParam,
                                               unsigned char* out_pBuf, int in_iBufLen) {
    if (!Usable(in_pParam, out_pBuf, in_iBufLen, TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE)) {
        return 0;
    }
    memset(out_pBuf, 0, TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE);
    LoginInFields(Out{out_pBuf}, *in_pParam);
    return 1;
}

int TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                              _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* out_pParam) {
    if (!Usable(in_pBuf, out_pParam, in_iBufLen, TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE)) {
        return 0;
    }
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM r;
    memset(&r, 0, sizeof r);
    const In in{in_pBuf, TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE};
    LoginInFields(in, r);
    if (!in.bOk) {
        return 0;
    }
    *out_pParam = r;
    return 1;
}

// The permission record is written and read in place: bytes and members it does not list
// are left as they are.
int TBX_F_MPI_MON_USER_LOGIN_PR_OUT_PARAM_Write(const _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* in_pParam,
                                                unsigned char* out_pBuf, int in_iBufLen) {
    if (!Usable(in_pParam, out_pBuf, in_iBufLen, TBX_D_MPI_MON_USER_LOGIN_PR_OUT_PARAM_SIZE)) {
        return 0;
    }
    LoginOutFields(Out{out_pBuf}, *in_pParam);
    return 1;
}

int TBX_F_MPI_MON_USER_LOGIN_PR_OUT_PARAM_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                               _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pParam) {
    if (!Usable(in_pBuf, out_pParam, in_iBufLen, TBX_D_MPI_MON_USER_LOGIN_PR_OUT_PARAM_SIZE)) {
        return 0;
    }
    // Read in place (see above), so the table's extent is checked before anything is taken.
    _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM probe = *out_pParam;
    const In in{in_pBuf, TBX_D_MPI_MON_USER_LOGIN_PR_OUT_PARAM_SIZE};
    LoginOutFields(in, probe);
    if (!in.bOk) {
        return 0;
    }
    *out_pParam = probe;
    return 1;
}

int TBX_F_MPI_MON_CLIENT_CFG_Write(const _TBX_S_MPI_MON_CLIENT_CFG_DATA* in_pCfg, unsigned char* out_pBuf,
                                   int in_iBufLen) {
    if (!Usable(in_pCfg, out_pBuf, in_iBufLen, TBX_D_MPI_MON_CLIENT_CFG_SIZE)) {
        return 0;
    }
    unsigned char* p = out_pBuf;
    memset(p, 0, TBX_D_MPI_MON_CLIENT_CFG_SIZE);
    CfgFields(Out{p}, *in_pCfg);
    // Return values are not checked; these calls get non-null pointers and exactly the record
    // size, so Usable cannot refuse them.
    TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Write(&in_pCfg->stPrInParam, p + 440,
                                               TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE);
    // No zeroing of its own is needed here, since the whole 1356-byte block was zeroed above.
    TBX_F_MPI_MON_USER_LOGIN_PR_OUT_PARAM_Write(&in_pCfg->stPrOutParam, p + 1284,
                                                TBX_D_MPI_MON_USER_LOGIN_PR_OUT_PARAM_SIZE);
    return 1;
}

int TBX_F_MPI_MON_CLIENT_CFG_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                  _TBX_S_MPI_MON_CLIENT_CFG_DATA* out_pCfg) {
    if (!Usable(in_pBuf, out_pCfg, in_iBufLen, TBX_D_MPI_MON_CLIENT_CFG_SIZE)) {
        return 0;
    }
    const unsigned char* p = in_pBuf;
    _TBX_S_MPI_MON_CLIENT_CFG_DATA c;
    memset(&c, 0, sizeof c);
    const In in{p, TBX_D_MPI_MON_CLIENT_CFG_SIZE};
    CfgFields(in, c);
    if (!in.bOk) {
        return 0;
    }
    // Return values are not checked; a nested read that declined would leave its member as the
    // zeros set above.
    TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Read(p + 440, TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE,
                                              &c.stPrInParam);
    TBX_F_MPI_MON_USER_LOGIN_PR_OUT_PARAM_Read(p + 1284, TBX_D_MPI_MON_USER_LOGIN_PR_OUT_PARAM_SIZE,
                                               &c.stPrOutParam);
    *out_pCfg = c;
    return 1;
}
