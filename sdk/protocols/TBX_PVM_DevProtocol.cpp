/*
 * Passes one module message to the bus's up-callback after checking that a callback and non-empty
 * data exist; otherwise it logs which step failed and returns 0.
 */
#include "TBX_PVM_DevProtocol.h"

#include "TBX_LOG_Server.h"

int TBX_F_PVM_SendUpMsg(TBX_PVM_EventCallback in_pfnCallback, void* in_pUser, int in_iKind,
                        uint32_t in_dwVendorId, unsigned char* in_pData, int in_iDataLen,
                        const char* in_sStep) {
    // A null step name falls back to this function's own name in the log line.
    const char* step = in_sStep != nullptr ? in_sStep : "TBX_F_PVM_SendUpMsg";
    if (in_pfnCallback == nullptr) {
        TBX_F_LOG_SR_WriteLogF(2, "%s callback is NULL.", step);
        return 0;
    }
    if (in_pData == nullptr || in_iDataLen <= 0) {
        TBX_F_LOG_SR_WriteLogF(2, "%s data is empty.", step);
        return 0;
    }
    in_pfnCallback(in_pUser, in_iKind, in_dwVendorId, in_pData, in_iDataLen);
    return 1;
}
