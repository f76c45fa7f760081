// File orders: how the client core reads and writes its files through the host.
//
// The core never touches the file system itself. Every read or write of one of its files is
// a file order: an 80-byte order head (plus the file image for a save) that the core puts on
// a process-wide order queue; the host takes it (GetOpFileOrder), performs it in a folder of
// its own choosing (DoOpFileOrder does that for it) and puts its answer on the process-wide
// answer queue (ReturnOpFileResp). Answers are matched to their orders by the order id,
// which the host must copy from the order into its answer.
#pragma once

#include <cstdint>

#define TBX_D_MPI_MON_FILE_OP_ORDER_HEAD_SIZE 80
#define TBX_D_MPI_MON_FILE_NAME_SIZE 64

#define TBX_D_MPI_MON_FILE_OP_READ 0
#define TBX_D_MPI_MON_FILE_OP_SAVE 1
#define TBX_D_MPI_MON_FILE_OP_READ_RESP 2
#define TBX_D_MPI_MON_FILE_OP_SAVE_RESP 3

#define TBX_D_MPI_MON_FILE_OP_RESULT_DONE 0
#define TBX_D_MPI_MON_FILE_OP_RESULT_FAIL 1

// Places on each of the two queues.
#define TBX_D_MPI_MON_FILE_OP_QUEUE_SIZE 1000
// How long the core waits for room on the order queue and for its answer.
#define TBX_D_MPI_MON_FILE_OP_PUT_WAIT_MS 1000
#define TBX_D_MPI_MON_FILE_OP_RESP_WAIT_MS 12000

// The order head; in bytes, little-endian at the offsets given, the data at 80.
typedef struct _TBX_S_MPI_MON_FILE_OP_ORDER {
    int32_t iOpType;                              // 0: TBX_D_MPI_MON_FILE_OP_*
    uint32_t dwOrderId;                           // 4: the answer carries the id of its order
    char sFileName[TBX_D_MPI_MON_FILE_NAME_SIZE]; // 8: bare name, NUL-terminated
    uint32_t dwResult;                            // 72: answers only: 0 done, 1 failed
    uint32_t dwDataLen;                           // 76: bytes after the head
} _TBX_S_MPI_MON_FILE_OP_ORDER;

// 1 / 0 (null pointer, buffer shorter than 80 bytes).
int TBX_F_MPI_MON_FILE_OP_ORDER_Write(const _TBX_S_MPI_MON_FILE_OP_ORDER* in_pHead, unsigned char* out_pBuf,
                                      int in_iBufLen);
int TBX_F_MPI_MON_FILE_OP_ORDER_Read(const unsigned char* in_pBuf, int in_iBufLen,
                                     _TBX_S_MPI_MON_FILE_OP_ORDER* out_pHead);

// Host side, called from the host's file thread.
// Takes the next order within in_iWaitMs: 1 and *out_ppOrderBuf (80 bytes plus the
// order's data length; release it with ReleaseOpFileOrderBuf), or 0. Without the queues
// it sleeps 100 ms and returns 0.
int TBX_F_MPI_MON_SFI_GetOpFileOrder(unsigned char** out_ppOrderBuf, int in_iWaitMs);
// Puts a copy of the answer (80 bytes plus its data length) on the answer queue, waiting
// up to 100 ms for room; 1/0. Without the queues it sleeps 100 ms and returns 0. The
// caller keeps its buffer.
int TBX_F_MPI_MON_SFI_ReturnOpFileResp(const unsigned char* in_pRespBuf);
// The same for an answer whose buffer holds in_iRespLen bytes: an answer whose data length
// runs past them goes on the queue as a failure (result 1) without data, and 0 is returned;
// a buffer shorter than the head puts nothing there.
int TBX_F_MPI_MON_SFI_ReturnOpFileRespEx(const unsigned char* in_pRespBuf, int in_iRespLen);
void TBX_F_MPI_MON_SFI_ReleaseOpFileOrderBuf(unsigned char* in_pOrderBuf);
// 1 when the name may be used as a file of the store: 1 to 63 characters of letters,
// digits and "_-.@+", no "..". Names outside that set (a "/" above all) are refused on
// both sides, so no name can reach outside the store's folder.
int TBX_F_MPI_MON_SFI_CheckFileName(const char* in_sName);

// Performs one order (as GetOpFileOrder hands it out) in the folder and builds its
// answer in the growable buffer (pointer, capacity, length; free() it): the order head
// with operation 2 or 3 and the result, then for a read the file's bytes. A missing,
// empty or unreadable file, or a refused name, answers result 1 with no data. A save
// writes a temporary file of mode 0600 in the folder, syncs it and renames it over the
// name, so the file is either the old or the new one. 1 when an answer was built; 0 for
// bad arguments or no memory.
int TBX_F_MPI_MON_SFI_DoOpFileOrder(const char* in_sFolder, const unsigned char* in_pOrderBuf,
                                    unsigned char** io_ppRespBuf, int* io_piRespCap, int* out_piRespLen);
// The same for an order whose buffer holds in_iOrderLen bytes (the form for any order not
// taken from GetOpFileOrder, whose length word is checked there): a data length that runs
// past the buffer is answered result 1 with no data, and nothing is read or saved. 0 also
// for a buffer shorter than the head.
int TBX_F_MPI_MON_SFI_DoOpFileOrderEx(const char* in_sFolder, const unsigned char* in_pOrderBuf,
                                      int in_iOrderLen, unsigned char** io_ppRespBuf, int* io_piRespCap,
                                      int* out_piRespLen);
