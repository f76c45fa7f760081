#include "TBX_MPI_MON_DataType.h"

#include "TBX_SYS_ByteOrder.h"

#include <cstring>

using namespace tbxbo;

namespace {

int32_t ClampPopNum(int32_t n) {
    if (n < 0) {
        return 0;
    }
    return n > TBX_D_MPI_MON_POP_MAX ? TBX_D_MPI_MON_POP_MAX : n;
}

bool Usable(const void* a, const void* b, int len, int need) {
    return a != nullptr && b != nullptr && len >= need;
}

} // namespace

int TBX_F_MPI_MON_DEV_NODE_Write(const _TBX_S_MPI_MON_DEV_NODE* in_pNode, unsigned char* out_pBuf,
                                 int in_iBufLen) {
    if (!Usable(in_pNode, out_pBuf, in_iBufLen, TBX_D_MPI_MON_DEV_NODE_SIZE)) {
        return 0;
    }
    const _TBX_S_MPI_MON_DEV_NODE& n = *in_pNode;
    unsigned char* p = out_pBuf;
    memset(p, 0, TBX_D_MPI_MON_DEV_NODE_SIZE);
    Put32(p + 0, n.dwNodeId);
    Put32(p + 4, n.dwParentNodeId);
    Put32(p + 8, static_cast<uint32_t>(n.iNodeType));
    p[12] = n.ucNodeKind;
    Put16(p + 14, n.usVendorId);
    p[16] = n.ucIdType;
    PutText(p + 17, n.sNodeName, 128);
    PutText(p + 145, n.sDevId, 32);
    p[177] = n.ucIfPtz;
    p[178] = n.ucIfVocTalk;
    p[179] = n.ucIfLongLat;
    p[180] = n.ucIfOnline;
    p[181] = n.ucIfRecord;
    p[182] = n.ucIfArming;
    Put32(p + 188, static_cast<uint32_t>(n.iLongitude));
    Put32(p + 192, static_cast<uint32_t>(n.iLatitude));
    memcpy(p + 196, n.ucPop, TBX_D_MPI_MON_POP_MAX);
    Put32(p + 260, static_cast<uint32_t>(ClampPopNum(n.iPopNum)));
    Put32(p + 264, static_cast<uint32_t>(n.iPromptId));
    return 1;
}

int TBX_F_MPI_MON_DEV_NODE_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                _TBX_S_MPI_MON_DEV_NODE* out_pNode) {
    if (!Usable(in_pBuf, out_pNode, in_iBufLen, TBX_D_MPI_MON_DEV_NODE_SIZE)) {
        return 0;
    }
    const unsigned char* p = in_pBuf;
    _TBX_S_MPI_MON_DEV_NODE n;
    memset(&n, 0, sizeof n);
    n.dwNodeId = Get32(p + 0);
    n.dwParentNodeId = Get32(p + 4);
    n.iNodeType = Get32s(p + 8);
    n.ucNodeKind = p[12];
    n.usVendorId = Get16(p + 14);
    n.ucIdType = p[16];
    GetText(p + 17, n.sNodeName, 128);
    GetText(p + 145, n.sDevId, 32);
    n.ucIfPtz = p[177];
    n.ucIfVocTalk = p[178];
    n.ucIfLongLat = p[179];
    n.ucIfOnline = p[180];
    n.ucIfRecord = p[181];
    n.ucIfArming = p[182];
    n.iLongitude = Get32s(p + 188);
    n.iLatitude = Get32s(p + 192);
    memcpy(n.ucPop, p + 196, TBX_D_MPI_MON_POP_MAX);
    n.iPopNum = ClampPopNum(Get32s(p + 260));
    n.iPromptId = Get32s(p + 264);
    *out_pNode = n;
    return 1;
}

int TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Write(const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* in_pParam,
                                            unsigned char* out_pBuf, int in_iBufLen) {
    if (!Usable(in_pParam, out_pBuf, in_iBufLen, TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE)) {
        return 0;
    }
    const _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM& d = *in_pParam;
    unsigned char* p = out_pBuf;
    memset(p, 0, TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE);
    PutText(p + 0, d.sDevId, 32);
    Put32(p + 32, static_cast<uint32_t>(d.iConnMode));
    Put32(p + 36, static_cast<uint32_t>(d.iDevType));
    Put32(p + 40, d.dwVendorId);
    PutText(p + 44, d.sConnParam, 256);
    p[300] = d.ucIfPtz;
    p[301] = d.ucIfVocTalk;
    p[302] = d.ucIfLongLat;
    Put32(p + 304, static_cast<uint32_t>(d.iLongitude));
    Put32(p + 308, static_cast<uint32_t>(d.iLatitude));
    Put32(p + 312, static_cast<uint32_t>(d.iPromptId));
    return 1;
}

int TBX_F_SMP_COM_BODY_MONA_DEV_PARAM_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                           _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM* out_pParam) {
    if (!Usable(in_pBuf, out_pParam, in_iBufLen, TBX_D_SMP_COM_BODY_MONA_DEV_PARAM_SIZE)) {
        return 0;
    }
    const unsigned char* p = in_pBuf;
    _TBX_S_SMP_COM_BODY_MONA_DEV_PARAM d;
    memset(&d, 0, sizeof d);
    GetText(p + 0, d.sDevId, 32);
    d.iConnMode = Get32s(p + 32);
    d.iDevType = Get32s(p + 36);
    d.dwVendorId = Get32(p + 40);
    GetText(p + 44, d.sConnParam, 256);
    d.ucIfPtz = p[300];
    d.ucIfVocTalk = p[301];
    d.ucIfLongLat = p[302];
    d.iLongitude = Get32s(p + 304);
    d.iLatitude = Get32s(p + 308);
    d.iPromptId = Get32s(p + 312);
    *out_pParam = d;
    return 1;
}

int TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Write(const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* in_pParam,
                                               unsigned char* out_pBuf, int in_iBufLen) {
    if (!Usable(in_pParam, out_pBuf, in_iBufLen, TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE)) {
        return 0;
    }
    const _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM& r = *in_pParam;
    unsigned char* p = out_pBuf;
    memset(p, 0, TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE);
    Put32(p + 0, static_cast<uint32_t>(r.iClientType));
    PutText(p + 4, r.sOldText1, 32);
    PutText(p + 36, r.sDevModel, 32);
    PutText(p + 68, r.sOldText3, 32);
    PutText(p + 100, r.sProgramVer, 32);
    PutText(p + 132, r.sOldText5, 32);
    Put32(p + 164, static_cast<uint32_t>(r.iOldValue1));
    Put32(p + 168, static_cast<uint32_t>(r.iOldValue2));
    PutText(p + 172, r.sOldText6, 32);
    PutText(p + 204, r.sOldText7, 32);
    PutText(p + 236, r.sOldText8, 32);
    PutText(p + 268, r.sOldText9, 32);
    PutText(p + 300, r.sOldText10, 64);
    PutText(p + 364, r.sClientOwner, 32);
    PutText(p + 396, r.sClientLanguage, 32);
    PutText(p + 428, r.sClientCustomFlag, 32);
    PutText(p + 460, r.sClientToken, 128);
    PutText(p + 812, r.sClientVerNo, 32);
    return 1;
}

int TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                              _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM* out_pParam) {
    if (!Usable(in_pBuf, out_pParam, in_iBufLen, TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE)) {
        return 0;
    }
    const unsigned char* p = in_pBuf;
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM r;
    memset(&r, 0, sizeof r);
    r.iClientType = Get32s(p + 0);
    GetText(p + 4, r.sOldText1, 32);
    GetText(p + 36, r.sDevModel, 32);
    GetText(p + 68, r.sOldText3, 32);
    GetText(p + 100, r.sProgramVer, 32);
    GetText(p + 132, r.sOldText5, 32);
    r.iOldValue1 = Get32s(p + 164);
    r.iOldValue2 = Get32s(p + 168);
    GetText(p + 172, r.sOldText6, 32);
    GetText(p + 204, r.sOldText7, 32);
    GetText(p + 236, r.sOldText8, 32);
    GetText(p + 268, r.sOldText9, 32);
    GetText(p + 300, r.sOldText10, 64);
    GetText(p + 364, r.sClientOwner, 32);
    GetText(p + 396, r.sClientLanguage, 32);
    GetText(p + 428, r.sClientCustomFlag, 32);
    GetText(p + 460, r.sClientToken, 128);
    GetText(p + 812, r.sClientVerNo, 32);
    *out_pParam = r;
    return 1;
}

int TBX_F_MPI_MON_USER_LOGIN_PR_OUT_PARAM_Write(const _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* in_pParam,
                                                unsigned char* out_pBuf, int in_iBufLen) {
    if (!Usable(in_pParam, out_pBuf, in_iBufLen, TBX_D_MPI_MON_USER_LOGIN_PR_OUT_PARAM_SIZE)) {
        return 0;
    }
    Put32(out_pBuf + 0, in_pParam->dwIfAllPop);
    memcpy(out_pBuf + 4, in_pParam->ucPop, TBX_D_MPI_MON_POP_MAX);
    Put32(out_pBuf + 68, static_cast<uint32_t>(ClampPopNum(in_pParam->iPopNum)));
    return 1;
}

int TBX_F_MPI_MON_USER_LOGIN_PR_OUT_PARAM_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                               _TBX_S_MPI_MON_USER_LOGIN_PR_OUT_PARAM* out_pParam) {
    if (!Usable(in_pBuf, out_pParam, in_iBufLen, TBX_D_MPI_MON_USER_LOGIN_PR_OUT_PARAM_SIZE)) {
        return 0;
    }
    out_pParam->dwIfAllPop = Get32(in_pBuf + 0);
    memcpy(out_pParam->ucPop, in_pBuf + 4, TBX_D_MPI_MON_POP_MAX);
    out_pParam->iPopNum = ClampPopNum(Get32s(in_pBuf + 68));
    return 1;
}

int TBX_F_MPI_MON_CLIENT_CFG_Write(const _TBX_S_MPI_MON_CLIENT_CFG_DATA* in_pCfg, unsigned char* out_pBuf,
                                   int in_iBufLen) {
    if (!Usable(in_pCfg, out_pBuf, in_iBufLen, TBX_D_MPI_MON_CLIENT_CFG_SIZE)) {
        return 0;
    }
    const _TBX_S_MPI_MON_CLIENT_CFG_DATA& c = *in_pCfg;
    unsigned char* p = out_pBuf;
    memset(p, 0, TBX_D_MPI_MON_CLIENT_CFG_SIZE);
    Put32(p + 0, c.dwCfgVer);
    PutText(p + 4, c.sEntrySrvAddr, 128);
    Put16(p + 132, c.usEntrySrvPort);
    PutText(p + 136, c.sTransSrvAddr, 16);
    Put16(p + 152, c.usTransSrvPort);
    PutText(p + 156, c.sAuthSrvAddr, 16);
    Put16(p + 172, c.usAuthSrvPort);
    PutText(p + 176, c.sBusText, 32);
    Put32(p + 208, c.dwBusValue1);
    Put32(p + 212, c.dwBusValue2);
    PutText(p + 216, c.sUserId, 32);
    PutText(p + 248, c.sUserPwdVerifier, TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE);
    PutText(p + 312, c.sClientId, 128);
    TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Write(&c.stPrInParam, p + 440,
                                               TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE);
    TBX_F_MPI_MON_USER_LOGIN_PR_OUT_PARAM_Write(&c.stPrOutParam, p + 1284,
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
    c.dwCfgVer = Get32(p + 0);
    GetText(p + 4, c.sEntrySrvAddr, 128);
    c.usEntrySrvPort = Get16(p + 132);
    GetText(p + 136, c.sTransSrvAddr, 16);
    c.usTransSrvPort = Get16(p + 152);
    GetText(p + 156, c.sAuthSrvAddr, 16);
    c.usAuthSrvPort = Get16(p + 172);
    GetText(p + 176, c.sBusText, 32);
    c.dwBusValue1 = Get32(p + 208);
    c.dwBusValue2 = Get32(p + 212);
    GetText(p + 216, c.sUserId, 32);
    GetText(p + 248, c.sUserPwdVerifier, TBX_D_MPI_MON_CLIENT_CFG_PWD_SIZE);
    GetText(p + 312, c.sClientId, 128);
    TBX_F_MPI_MON_USER_LOGIN_PR_IN_PARAM_Read(p + 440, TBX_D_MPI_MON_USER_LOGIN_PR_IN_PARAM_SIZE,
                                              &c.stPrInParam);
    TBX_F_MPI_MON_USER_LOGIN_PR_OUT_PARAM_Read(p + 1284, TBX_D_MPI_MON_USER_LOGIN_PR_OUT_PARAM_SIZE,
                                               &c.stPrOutParam);
    *out_pCfg = c;
    return 1;
}
