/*
 * Keeps each thread's last error code and text in a heap record reached through a thread_local
 * pointer, made on that thread's first Set or Get. The free functions use one function-local
 * static TBX_C_ERROR_LastError. Because every record belongs to one thread, Set and Get take no
 * lock. The object's mutex is only created, destroyed and offered through Lock and Unlock.
 */
#include "TBX_ERROR_LastErrorInfo.h"

#include "TBX_MEM_Manager.h"
#include "TBX_SYS_Thread.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// pText is grown by TBX_F_MEM_MG_AllocDataBuf and freed by the destructor; iTextCap holds its
// capacity.
struct _TBX_S_ERROR_THREAD_ERROR_DATA {
    int32_t iErrorCode = 0;
    unsigned char* pText = nullptr;
    int32_t iTextCap = 0;

    ~_TBX_S_ERROR_THREAD_ERROR_DATA() { free(pText); }
};

namespace {

// The record lives as long as its thread; thread_local frees it when the thread ends.
thread_local std::unique_ptr<_TBX_S_ERROR_THREAD_ERROR_DATA> t_pRecord;

TBX_C_ERROR_LastError& Store() {
    // Built on the first call, so its mutex exists before any use.
    static TBX_C_ERROR_LastError store;
    return store;
}

} // namespace

TBX_C_ERROR_LastError::TBX_C_ERROR_LastError() : m_hMutex(TBX_F_THREAD_Mutex_Create()) {}

TBX_C_ERROR_LastError::~TBX_C_ERROR_LastError() {
    TBX_F_THREAD_Mutex_Destroy(m_hMutex);
}

void TBX_C_ERROR_LastError::Lock() {
    TBX_F_THREAD_Mutex_Lock(m_hMutex);
}

void TBX_C_ERROR_LastError::Unlock() {
    TBX_F_THREAD_Mutex_Unlock(m_hMutex);
}

_TBX_S_ERROR_THREAD_ERROR_DATA* TBX_C_ERROR_LastError::GetCurThreadErrorData() {
    if (!t_pRecord) {
        // With nothrow, a failed allocation leaves a null record, which Set and Get report as 0.
        t_pRecord.reset(new (std::nothrow) _TBX_S_ERROR_THREAD_ERROR_DATA());
    }
    return t_pRecord.get();
}

int TBX_C_ERROR_LastError::Set(int in_iCode, const char* in_sText) {
    _TBX_S_ERROR_THREAD_ERROR_DATA* rec = GetCurThreadErrorData();
    if (rec == nullptr) {
        return 0;
    }
    const char* text = in_sText != nullptr ? in_sText : "";
    size_t len = strlen(text);
    // Keeps len + 1 within int for the allocator.
    if (len >= 0x7FFFFFFF) {
        return 0;
    }
    // The capacity passes through a local and is stored back only on success.
    int cap = rec->iTextCap;
    if (TBX_F_MEM_MG_AllocDataBuf(&rec->pText, &cap, static_cast<int>(len) + 1) != 1) {
        return 0;
    }
    rec->iTextCap = cap;
    memcpy(rec->pText, text, len + 1);
    // The code is written only after the text is in place, so a refused or failed Set keeps the
    // earlier code.
    rec->iErrorCode = in_iCode;
    return 1;
}

int TBX_C_ERROR_LastError::Get(int* out_piCode, char* out_sText, int in_iTextSize) {
    _TBX_S_ERROR_THREAD_ERROR_DATA* rec = GetCurThreadErrorData();
    if (rec == nullptr) {
        return 0;
    }
    if (out_piCode != nullptr) {
        *out_piCode = rec->iErrorCode;
    }
    if (out_sText != nullptr && in_iTextSize > 0) {
        const char* text = rec->pText != nullptr ? reinterpret_cast<const char*>(rec->pText) : "";
        size_t n = strlen(text);
        // The copy is cut to size - 1 bytes; the text "timeout" with size 5 copies "time".
        if (n > static_cast<size_t>(in_iTextSize - 1)) {
            n = static_cast<size_t>(in_iTextSize - 1);
        }
        memcpy(out_sText, text, n);
        out_sText[n] = '\0';
    }
    return 1;
}

int TBX_F_ERROR_LEI_SetLastErrorInfo(int in_iCode, const char* in_sText) {
    return Store().Set(in_iCode, in_sText);
}

int TBX_F_ERROR_LEI_GetLastErrorInfo(int* out_piCode, char* out_sText, int in_iTextSize) {
    return Store().Get(out_piCode, out_sText, in_iTextSize);
}
