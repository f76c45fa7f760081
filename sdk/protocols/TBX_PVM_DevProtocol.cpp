#include "TBX_PVM_DevProtocol.h"

#include "TBX_LOG_Server.h"

#include <cstdio>

int TBX_F_PVM_SendUpMsg(TBX_PVM_EventCallback in_pfnCallback, void* in_pUser, int in_iKind,
                        uint32_t in_dwVendorId, unsigned char* in_pData, int in_iDataLen,
                        const char* in_sStep) {
    const char* step = in_sStep != nullptr ? in_sStep : "TBX_F_PVM_SendUpMsg";
    if (in_pfnCallback == nullptr) {
        char line[256];
        snprintf(line, sizeof line, "%s callback is NULL.", step);
        TBX_F_LOG_SR_WriteLog(line, 2);
        return 0;
    }
    if (in_pData == nullptr || in_iDataLen <= 0) {
        char line[256];
        snprintf(line, sizeof line, "%s data is empty.", step);
        TBX_F_LOG_SR_WriteLog(line, 2);
        return 0;
    }
    in_pfnCallback(in_pUser, in_iKind, in_dwVendorId, in_pData, in_iDataLen);
    return 1;
}
