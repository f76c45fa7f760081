/*
 * Builds and sends the update-client-info request for a logged-in client. The handle is checked
 * first, then every text argument against its fixed field width, and only then the login. The body
 * is packed in order: login id, the 128-byte client id, client type, five 32-byte texts, two
 * values, four more 32-byte texts and the 512-byte long text. It then goes through the shared
 * request call with no reply buffer, so the result is whatever RequCall returns.
 */
#include "TBX_MPI_MON_ClientInfoRequ.h"

#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteCursor.h"
#include "TBX_SYS_Thread.h"

int TBX_F_MPI_MON_CLT_UpdateClientInfo(_TBX_S_MPI_MON_CLIENT_DATA* in_hMonClient, int in_iClientType,
                                       const char* in_sText1, const char* in_sText2, const char* in_sText3,
                                       const char* in_sText4, const char* in_sText5, int in_iValue1,
                                       int in_iValue2, const char* in_sText6, const char* in_sText7,
                                       const char* in_sText8, const char* in_sText9,
                                       const char* in_sLongText) {
    const char* fn = "TBX_F_MPI_MON_CLT_UpdateClientInfo";
    // A failed handle check returns 0 with no argument named; only bad texts go through
    // RequBadArg.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckClient(in_hMonClient, fn) != 1) {
        return 0;
    }
    // Both arrays feed both the checks and the packing, so the texts are checked and written in
    // one order, and each kFirstNames/kSecondNames entry names the argument at the same index.
    const char* first[5] = {in_sText1, in_sText2, in_sText3, in_sText4, in_sText5};
    const char* second[4] = {in_sText6, in_sText7, in_sText8, in_sText9};
    static const char* const kFirstNames[5] = {"in_sText1", "in_sText2", "in_sText3", "in_sText4",
                                               "in_sText5"};
    static const char* const kSecondNames[4] = {"in_sText6", "in_sText7", "in_sText8", "in_sText9"};
    for (int i = 0; i < 5; ++i) {
        if (TBX_F_MPI_MON_CLT_PR_RequTextFits(first[i], 32, 0) != 1) {
            return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, kFirstNames[i]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (TBX_F_MPI_MON_CLT_PR_RequTextFits(second[i], 32, 0) != 1) {
            return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, kSecondNames[i]);
        }
    }
    if (TBX_F_MPI_MON_CLT_PR_RequTextFits(in_sLongText, 512, 0) != 1) {
        return TBX_F_MPI_MON_CLT_PR_RequBadArg(fn, "in_sLongText");
    }
    // Login is checked only after every argument passes, so a bad argument is reported even when
    // not logged in.
    if (TBX_F_MPI_MON_CLT_PR_RequCheckLogin(in_hMonClient) != 1) {
        return 0;
    }
    // The listed fields take 944 bytes if each Text fills its given width; the rest of body keeps
    // the zeros of its initialiser and is still sent, since sizeof body is passed.
    unsigned char body[976] = {};
    tbxbo::Writer w(body, sizeof body);
    w.U32(in_hMonClient->dwLoginId.load());
    // The client id is copied while holding hCfgMutex, and the lock is dropped before the rest of
    // the body is packed.
    TBX_F_THREAD_Mutex_Lock(in_hMonClient->hCfgMutex);
    w.Text(in_hMonClient->sClientId, 128);
    TBX_F_THREAD_Mutex_Unlock(in_hMonClient->hCfgMutex);
    w.U32(static_cast<uint32_t>(in_iClientType));
    for (const char* text : first) {
        w.Text(text, 32);
    }
    w.U32(static_cast<uint32_t>(in_iValue1));
    w.U32(static_cast<uint32_t>(in_iValue2));
    for (const char* text : second) {
        w.Text(text, 32);
    }
    w.Text(in_sLongText, 512);
    const _TBX_S_MPI_MON_CLT_REQU requ = {TBX_D_MPI_MON_FUNC_UPDATE_CLIENT_INFO, "更新客户端信息",
                                          "Update client info", 0};
    return TBX_F_MPI_MON_CLT_PR_RequCall(in_hMonClient, &requ, body, sizeof body, nullptr, nullptr);
}
