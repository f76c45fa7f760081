// Last error of the calling thread: a code and a text, written when a client or camera
// call fails and read back by the client's last-error call. Every thread has its own
// record, freed when the thread ends, so any number of threads are served.
#pragma once

#include <cstdint>

struct _TBX_S_ERROR_THREAD_ERROR_DATA;

class TBX_C_ERROR_LastError {
  public:
    TBX_C_ERROR_LastError();
    ~TBX_C_ERROR_LastError();
    TBX_C_ERROR_LastError(const TBX_C_ERROR_LastError&) = delete;
    TBX_C_ERROR_LastError& operator=(const TBX_C_ERROR_LastError&) = delete;

    void Lock();
    void Unlock();
    // The calling thread's record, made on first use; null when it cannot be allocated.
    _TBX_S_ERROR_THREAD_ERROR_DATA* GetCurThreadErrorData();

    int Set(int in_iCode, const char* in_sText);
    int Get(int* out_piCode, char* out_sText, int in_iTextSize);

  private:
    void* m_hMutex;
};

int TBX_F_ERROR_LEI_SetLastErrorInfo(int in_iCode, const char* in_sText);
// Copies the code and at most in_iTextSize - 1 characters of the text (terminated; empty
// when none was stored; a thread that never set an error reads code 0). 1, or 0 when no
// record can be made.
int TBX_F_ERROR_LEI_GetLastErrorInfo(int* out_piCode, char* out_sText, int in_iTextSize);
