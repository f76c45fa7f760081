// Client engine: the texts of failed platform calls and the last error they set.
//
// A request to the platform server fails either in transport (no connection, timeout,
// ...) or with a non-zero server result. GetCallFailInfo turns a transport result into
// a text; SetRequFailMsg turns a server result into a last-error code and text. Texts
// are Chinese for language 0 and English for any other value; the operation name is
// given by the caller in the same language.
#pragma once

#include <cstdint>

// Message languages.
#define TBX_D_MPI_MON_MSG_LANGUAGE_CHINESE 0
#define TBX_D_MPI_MON_MSG_LANGUAGE_ENGLISH 1

// Transport results of a platform call that have a text of their own; any other
// non-zero result reads "Other error". The transaction client's own results 250 (reply
// not copied), 251 (no reply in time) and 252 (request not sent) read as the memory,
// timeout and send failures they are.
#define TBX_D_MPI_MON_CALL_SYSTEM_ERROR (-1)
#define TBX_D_MPI_MON_CALL_NO_CONNECT (-2)
#define TBX_D_MPI_MON_CALL_CREATE_TRANS_FAIL (-3)
#define TBX_D_MPI_MON_CALL_SEND_FAIL (-4)
#define TBX_D_MPI_MON_CALL_WAIT_TIMEOUT (-5)
#define TBX_D_MPI_MON_CALL_ALLOC_FAIL (-6)
#define TBX_D_MPI_MON_CALL_TRANS_COPY_FAIL 250
#define TBX_D_MPI_MON_CALL_TRANS_TIMEOUT 251
#define TBX_D_MPI_MON_CALL_TRANS_SEND_FAIL 252

// Writes "<name> call fail, [<result>]<reason>." (or the Chinese form) into out_sText,
// which holds in_iTextSize bytes; a longer text is cut at a character boundary. The caller
// sets the last error itself. 1, or 0 for a null or empty buffer.
int TBX_F_MPI_MON_CLT_PR_GetCallFailInfo(int in_iLanguage, const char* in_sOpName, int in_iRet,
                                         char* out_sText, int in_iTextSize);

// The last-error code of a server result and the text "<name> failed because: ...".
// 1, or 0 for a null or empty buffer (the code is set in any case when the pointer is
// given).
int TBX_F_MPI_MON_CLT_PR_GetRequFailInfo(uint32_t in_dwLanguage, uint32_t in_dwRet, const char* in_sOpName,
                                         int* out_piCode, char* out_sText, int in_iTextSize);

// Stores the last error of a server result for the calling thread, in the client's
// message language. Nothing happens when the text's buffer cannot be had.
void TBX_F_MPI_MON_CLT_PR_SetRequFailMsg(uint32_t in_dwMsgLanguage, uint32_t in_dwRet,
                                         const char* in_sOpName);

// Stores code and text as the calling thread's last error and logs "[code]text".
int TBX_F_MPI_MON_CLT_PR_SetLastErrorInfo(int in_iCode, const char* in_sText);
