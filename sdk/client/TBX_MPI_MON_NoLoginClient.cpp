/*
 * Provides two client kinds. The HNP functions keep a small record holding the entry-server and
 * auth-server addresses plus a transaction client on the auth server found through a user query;
 * each request packs fixed-width text fields into a body and goes through Call, which turns the
 * transport status and server result into an HNP code. The RTS functions set up the client
 * environment, the record options and the monitor client and connect it, undoing their own steps
 * on failure; destroying disconnects, stops the module and uninitialises the environment. The two
 * query functions forward unchanged to their CLT versions.
 */
#include "TBX_MPI_MON_NoLoginClient.h"

#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrUserQuery.h"
#include "TBX_MPI_MON_PwdEnc.h"
#include "TBX_SMP_COM_TRANS_Client.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

// Size of each encrypted-password buffer and of its field in the request body.
constexpr int kEncSize = 256;

// Data callback for the transaction client; it ignores anything pushed and returns 0.
int NoData(void*, const unsigned char*, int) {
    return 0;
}

// Used only for a null handle; other bad arguments return BAD_ARG without setting the error text.
int BadClient() {
    TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(TBX_D_MPI_MON_HNP_BAD_ARG, "参数错误：in_hMonClient");
    return TBX_D_MPI_MON_HNP_BAD_ARG;
}

bool Empty(const char* in_sText) {
    return in_sText == nullptr || in_sText[0] == 0;
}

// One request over the record's transaction client: the code of the answer, and its body
// when wanted.
int Call(_TBX_S_MPI_MON_HNP_CLIENT_DATA* io_pClient, uint32_t in_dwFunc, const unsigned char* in_pBody,
         int in_iLen, unsigned char* out_pReply = nullptr, int in_iReplyLen = 0) {
    uint32_t result = 0;
    unsigned char* buf = nullptr;
    int cap = 0;
    int len = 0;
    // r nonzero means the call got no answer in time; result is the server's own code.
    const int r =
        TBX_F_SMP_COM_TRANS_CallRemoteProcess(io_pClient->hTransClient, in_dwFunc, in_pBody, in_iLen, &result,
                                              &buf, &cap, &len, TBX_D_MPI_MON_HNP_CALL_TIMEOUT_MS);
    int code = TBX_D_MPI_MON_HNP_OK;
    if (r != 0) {
        code = TBX_D_MPI_MON_HNP_NO_ANSWER;
    } else if (result == 3) {
        code = TBX_D_MPI_MON_HNP_USER_UNKNOWN;
    } else if (result != 0) {
        code = TBX_D_MPI_MON_HNP_SERVER_FAIL;
    } else if (out_pReply != nullptr) {
        // A reply too short for the field it should carry is no answer.
        if (buf == nullptr || len < in_iReplyLen) {
            code = TBX_D_MPI_MON_HNP_NO_ANSWER;
        } else {
            // Only the first in_iReplyLen bytes are copied; a longer reply is cut to that size.
            memcpy(out_pReply, buf, static_cast<size_t>(in_iReplyLen));
        }
    }
    // The reply buffer is released on every path, after any copy out of it.
    TBX_F_SMP_COM_TRANS_ReleaseDataBuf(buf);
    return code;
}

} // namespace

_TBX_S_MPI_MON_HNP_CLIENT_DATA* TBX_F_MPI_MON_HNP_CreateClient(const char* in_sEntrySrvAddr,
                                                               uint16_t in_usPort, const char* in_sUserId,
                                                               int32_t, char* out_sText, int* out_piCode) {
    int dummy = 0;
    // Lets callers pass null for the code.
    int* code = out_piCode != nullptr ? out_piCode : &dummy;
    // out_sText is only cleared here, never filled.
    if (out_sText != nullptr) {
        out_sText[0] = 0;
    }
    char addr[TBX_D_MPI_MON_QUAS_AUTH_ADDR_SIZE] = {};
    uint16_t port = 0;
    const int q =
        TBX_F_MPI_MON_PR_QUAS_QueryUserAtAuthServer(in_sEntrySrvAddr, in_usPort, in_sUserId, "", addr, &port);
    // The query's own code is returned as is and nothing is allocated.
    if (q != 0) {
        *code = q;
        return nullptr;
    }
    auto* c = new (std::nothrow) _TBX_S_MPI_MON_HNP_CLIENT_DATA();
    if (c == nullptr) {
        *code = TBX_D_MPI_MON_HNP_ENCRYPT_FAIL;
        return nullptr;
    }
    tbxbo::CopyText(c->sEntrySrvAddr, sizeof c->sEntrySrvAddr, in_sEntrySrvAddr);
    c->usEntrySrvPort = in_usPort;
    tbxbo::CopyText(c->sAuthSrvAddr, sizeof c->sAuthSrvAddr, addr);
    c->usAuthSrvPort = port;
    // The record is the callback context, so the transaction client must be stopped before the
    // record is deleted.
    c->hTransClient = TBX_F_SMP_COM_TRANS_StartClient(c->sAuthSrvAddr, c->usAuthSrvPort, NoData, c, 0);
    if (c->hTransClient == nullptr) {
        TBX_F_LOG_SR_WriteLog("TBX_F_MPI_MON_HNP_CreateClient TBX_F_SMP_COM_TRANS_StartClient fail.", 2);
        delete c;
        *code = TBX_D_MPI_MON_HNP_NO_CONNECT;
        return nullptr;
    }
    *code = TBX_D_MPI_MON_HNP_OK;
    return c;
}

void TBX_F_MPI_MON_HNP_DestroyClient(_TBX_S_MPI_MON_HNP_CLIENT_DATA* in_hMonClient) {
    if (in_hMonClient == nullptr) {
        return;
    }
    TBX_F_SMP_COM_TRANS_StopClient(in_hMonClient->hTransClient);
    delete in_hMonClient;
}

int TBX_F_MPI_MON_HNP_ModifyUserPwd(_TBX_S_MPI_MON_HNP_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                    const char* in_sOldPwd, const char* in_sNewPwd) {
    if (in_hMonClient == nullptr) {
        return BadClient();
    }
    // Null texts are refused here, while empty ones are passed on.
    if (in_sUserId == nullptr || in_sOldPwd == nullptr || in_sNewPwd == nullptr) {
        return TBX_D_MPI_MON_HNP_BAD_ARG;
    }
    char oldEnc[kEncSize] = {};
    char newEnc[kEncSize] = {};
    if (TBX_F_MPI_MON_PWDENC_PwdEncrypt(in_sOldPwd, oldEnc, sizeof oldEnc) != 1 ||
        TBX_F_MPI_MON_PWDENC_PwdEncrypt(in_sNewPwd, newEnc, sizeof newEnc) != 1) {
        memset(oldEnc, 0, sizeof oldEnc);
        return TBX_D_MPI_MON_HNP_ENCRYPT_FAIL;
    }
    // 544 bytes: user id in 32, then the old and new encrypted passwords in 256 each.
    unsigned char body[32 + 2 * kEncSize] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    w.Text(oldEnc, kEncSize);
    w.Text(newEnc, kEncSize);
    // The encrypted copies are wiped once they are in the body, and the body after the call.
    memset(oldEnc, 0, sizeof oldEnc);
    memset(newEnc, 0, sizeof newEnc);
    const int code = Call(in_hMonClient, TBX_D_MPI_MON_HNP_FUNC_MODIFY_USER_PWD, body, sizeof body);
    memset(body, 0, sizeof body);
    return code;
}

int TBX_F_MPI_MON_HNP_QueryRegEmail(_TBX_S_MPI_MON_HNP_CLIENT_DATA* in_hMonClient, const char* in_sUserId,
                                    char* out_sEmail) {
    if (in_hMonClient == nullptr) {
        return BadClient();
    }
    if (Empty(in_sUserId) || out_sEmail == nullptr) {
        return TBX_D_MPI_MON_HNP_BAD_ARG;
    }
    // User id at 0 and the e-mail field at 32; the reply must be at least as long as this body or
    // Call reports NO_ANSWER.
    unsigned char body[32 + TBX_D_MPI_MON_HNP_EMAIL_SIZE] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    unsigned char reply[sizeof body] = {};
    const int code =
        Call(in_hMonClient, TBX_D_MPI_MON_HNP_FUNC_QUERY_REG_EMAIL, body, sizeof body, reply, sizeof reply);
    if (code == TBX_D_MPI_MON_HNP_OK) {
        // A field filled to its end still gives a terminated text.
        tbxbo::Reader r(reply + 32, TBX_D_MPI_MON_HNP_EMAIL_SIZE);
        // out_sEmail must hold TBX_D_MPI_MON_HNP_EMAIL_SIZE bytes.
        r.Text(out_sEmail, TBX_D_MPI_MON_HNP_EMAIL_SIZE);
    }
    return code;
}

int TBX_F_MPI_MON_HNP_SendResetPasswordEmail(_TBX_S_MPI_MON_HNP_CLIENT_DATA* in_hMonClient,
                                             const char* in_sUserId, const char* in_sText) {
    if (in_hMonClient == nullptr) {
        return BadClient();
    }
    if (Empty(in_sUserId) || Empty(in_sText)) {
        return TBX_D_MPI_MON_HNP_BAD_ARG;
    }
    // Two 32-byte fields: user id, then the text.
    unsigned char body[64] = {};
    tbxbo::Writer w(body, sizeof body);
    w.Text(in_sUserId, 32);
    w.Text(in_sText, 32);
    return Call(in_hMonClient, TBX_D_MPI_MON_HNP_FUNC_SEND_RESET_PWD_EMAIL, body, sizeof body);
}

// ---- RTS client ------------------------------------------------------------------------

namespace {

// The RTS creation: environment (through InitClientLog with the flag, or InitClientEnv), the
// connect-special-server flag when one is given, the record in offline mode and its
// connection step. A failure undoes what this call made: the record, and the environment
// unless it was there before.
_TBX_S_MPI_MON_CLIENT_DATA* CreateRts(const char* in_sServerAddr, uint16_t in_usPort,
                                      const int32_t* in_piSpec, int32_t in_iRecvLogFlag, bool in_bViaEnv,
                                      uint16_t in_usMode,
                                      const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS* in_pRecordOpts,
                                      TBX_PFN_MPI_MON_RTS_CONNECT in_pfnConnect) {
    // Recorded before initialising, so the undo step tears the environment down only if this call
    // created it.
    const bool hadEnv = pClientEnvData != nullptr;
    const int env =
        in_bViaEnv ? TBX_F_MPI_MON_CLT_InitClientEnv() : TBX_F_MPI_MON_CLT_InitClientLog(in_iRecvLogFlag);
    if (env != 1) {
        TBX_F_LOG_SR_WriteLog("初始化客户端环境失败!", 2);
        return nullptr;
    }
    auto undo = [hadEnv] {
        TBX_F_MPI_MON_CLT_StopClient();
        if (!hadEnv) {
            TBX_F_MPI_MON_CLT_UninitClientEnv();
        }
    };
    if (in_piSpec != nullptr) {
        TBX_F_MPI_MON_CLT_SetConnectSpecServer(*in_piSpec);
    }
    if (in_pRecordOpts != nullptr) {
        _TBX_S_MPI_MON_CLIENT_ENV_DATA* envData = pClientEnvData;
        // The options are copied under the environment mutex before StartClientEx and CreateClient
        // run.
        TBX_F_THREAD_Mutex_Lock(envData->hEnvMutex);
        envData->stRecordOpts = *in_pRecordOpts;
        TBX_F_THREAD_Mutex_Unlock(envData->hEnvMutex);
    }
    if (TBX_F_MPI_MON_CLT_StartClientEx(in_sServerAddr, in_usPort, 1, in_usMode) != 1) {
        TBX_F_LOG_SR_WriteLog("启动客户端模块失败!", 2);
        undo();
        return nullptr;
    }
    _TBX_S_MPI_MON_CLIENT_DATA* client =
        TBX_F_MPI_MON_CLT_CreateClient(in_sServerAddr, in_usPort, 1, in_usMode);
    if (client == nullptr) {
        TBX_F_LOG_SR_WriteLog("创建监控客户端失败!", 2);
        undo();
        return nullptr;
    }
    // With no connect function given, the stock ConnectServer is used.
    const TBX_PFN_MPI_MON_RTS_CONNECT connect =
        in_pfnConnect != nullptr ? in_pfnConnect : TBX_F_MPI_MON_CLT_ConnectServer;
    if (connect(client, TBX_D_MPI_MON_RTS_CONNECT_PARAM) != 1) {
        TBX_F_LOG_SR_WriteLog("连接服务器失败!", 2);
        undo();
        return nullptr;
    }
    return client;
}

} // namespace

_TBX_S_MPI_MON_CLIENT_DATA*
TBX_F_MPI_MON_RTS_CreateClientLog(const char* in_sServerAddr, uint16_t in_usPort,
                                  int32_t in_iConnectSpecServer, int32_t in_iRecvLogFlag, int32_t in_iMode,
                                  const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS* in_pRecordOpts,
                                  TBX_PFN_MPI_MON_RTS_CONNECT in_pfnConnect) {
    // The mode is narrowed to 16 bits, so 65536 becomes 0.
    return CreateRts(in_sServerAddr, in_usPort, &in_iConnectSpecServer, in_iRecvLogFlag, false,
                     static_cast<uint16_t>(in_iMode), in_pRecordOpts, in_pfnConnect);
}

_TBX_S_MPI_MON_CLIENT_DATA* TBX_F_MPI_MON_RTS_CreateClient(const char* in_sServerAddr, uint16_t in_usPort) {
    // Passes spec flag 1, log flag 1 and mode 0; the options and connect function take their
    // declared defaults.
    return TBX_F_MPI_MON_RTS_CreateClientLog(in_sServerAddr, in_usPort, 1, 1, 0);
}

_TBX_S_MPI_MON_CLIENT_DATA*
TBX_F_MPI_MON_RTS_CreateClientEx(const char* in_sServerAddr, uint16_t in_usPort,
                                 const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS* in_pRecordOpts,
                                 TBX_PFN_MPI_MON_RTS_CONNECT in_pfnConnect) {
    // Uses InitClientEnv, so the log flag of 1 has no effect; no spec flag is set and mode is 0.
    return CreateRts(in_sServerAddr, in_usPort, nullptr, 1, true, 0, in_pRecordOpts, in_pfnConnect);
}

void TBX_F_MPI_MON_RTS_DestroyClient(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient) {
    // Reverses creation: disconnect, stop the module, then uninitialise the environment.
    TBX_F_MPI_MON_CLT_DisconnectServer(in_hMonClient);
    TBX_F_MPI_MON_CLT_StopClient();
    TBX_F_MPI_MON_CLT_UninitClientEnv();
}

int TBX_F_MPI_MON_RTS_QueryUserOfAuthSrvAddr(const char* in_sSrvAddr, uint16_t in_usPort,
                                             const char* in_sUserId, uint32_t* out_pdwValue, char* out_sAddr,
                                             char* out_sText) {
    // Forwards unchanged to the CLT query.
    return TBX_F_MPI_MON_CLT_QueryUserOfAuthSrvAddr(in_sSrvAddr, in_usPort, in_sUserId, out_pdwValue,
                                                    out_sAddr, out_sText);
}

int TBX_F_MPI_MON_RTS_UdpQueryUserOfAuthSrvAddr(const char* in_sSrvAddr, uint16_t in_usPort,
                                                const char* in_sUserId, uint32_t* out_pdwValue,
                                                char* out_sAddr, char* out_sText) {
    // Forwards unchanged to the CLT UDP query.
    return TBX_F_MPI_MON_CLT_UdpQueryUserOfAuthSrvAddr(in_sSrvAddr, in_usPort, in_sUserId, out_pdwValue,
                                                       out_sAddr, out_sText);
}
