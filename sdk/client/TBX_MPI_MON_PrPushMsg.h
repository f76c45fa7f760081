// Pushed messages: what the authentication server sends without a request, and the
// engine's own notices, reach the host as fixed items on the record's push queue (20000
// items; a producer waits up to 100 ms for room, else the item is dropped and logged). The
// server's pushes also change the cached device tree and the login's rights.
//
// Item (1028 bytes): 32-bit signed type; 1024 data bytes, zero where the type leaves them.
//   2  order push 0x30402: char[32] text (body 0); char[32] text (body 32)
//   3  prompt push 0x30403: 32-bit (body 0); 32-bit (body 4); char[512] text (body 8)
//   4  node added or changed (pushes 0x30404, 0x3040C; state changes): 32-bit update kind
//      (0 added, 1 modified); the node (268 bytes) as the tree now holds it
//   5  node deleted 0x30405: 32-bit node id
//   6  rights 0x30406: 32-bit all-permission flag; 32-bit count n; n 32-bit entries (at
//      most 254 fit the item)
//   7  device alarm, 8 village alarm, 11 announcement (built for the alarm receiver)
//   9  device list refreshed; 10 re-login failed: 32-bit reason
//
// Push bodies (offsets within the body, after the 24-byte inner head):
//   0x30404 (168): 32-bit update kind; the 164 read bytes of a V3 node record.
//   0x3040C (532): 0 update kind; 4 node id; 8 parent id; 12 byte node type; 14 16-bit
//          vendor id; 16 char[128] name; 144 char[32] device id; 176 connect mode; 180
//          device type; 184 id type (low byte kept); 188 char[256] connection string; 444
//          PTZ, 445 voice talk, 446 longitude/latitude, 448 recording, 449 arming bytes;
//          452 longitude; 456 latitude; 460 64 permission bytes; 524 count; 528 prompt id.
//   0x30405 (4): node id. 0x30406 (8 + 4 n): flag, count n, n entries.
// A body shorter than its layout is dropped.
#pragma once

#include "TBX_MPI_MON_FuncCode.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_PushRequ.h"

#include <cstdint>

#define TBX_D_MPI_MON_FUNC_PUSH_ORDER MONA_PUSH_ORDER
#define TBX_D_MPI_MON_FUNC_PUSH_PROMPT MONA_PUSH_PROMPT
#define TBX_D_MPI_MON_FUNC_PUSH_DEVN_UPDATE_NODE MONA_PUSH_DEVN_UPDATE_NODE
#define TBX_D_MPI_MON_FUNC_PUSH_DEVN_DEL_NODE MONA_PUSH_DEVN_DEL_NODE
#define TBX_D_MPI_MON_FUNC_PUSH_UPDATE_GPOP MONA_PUSH_UPDATE_GPOP
#define TBX_D_MPI_MON_FUNC_PUSH_NKM_UPDATE_NODE MONA_PUSH_NKM_UPDATE_NODE

#define TBX_D_MPI_MON_PUSH_DEVN_UPDATE_NODE_SIZE 168
#define TBX_D_MPI_MON_PUSH_NKM_UPDATE_NODE_SIZE 532
// Most rights entries one item holds.
#define TBX_D_MPI_MON_PUSH_GPOP_MAX 254

// Forms of the alarm pushes the item builders take.
#define TBX_D_MPI_MON_ALARM_FORM_DEV 0
#define TBX_D_MPI_MON_ALARM_FORM_CAMERA 1
#define TBX_D_MPI_MON_ALARM_FORM_CAMERA_V2 2

// Dispatches a packet (24-byte inner head and body) by its function id to the handlers
// below; other functions and requests whose body length disagrees are ignored.
void TBX_F_MPI_MON_CLT_PR_DoNoTransClientData(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                              const unsigned char* in_pData, int in_iDataLen);
// The handlers take the body alone; 1 when the item was queued (and the tree changed).
int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ORDER(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                       const unsigned char* in_pBody, int in_iLen);
int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_PROMPT(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                        const unsigned char* in_pBody, int in_iLen);
int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_UPDATE_NODE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                  const unsigned char* in_pBody, int in_iLen);
int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEVN_DEL_NODE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                               const unsigned char* in_pBody, int in_iLen);
int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_UPDATE_GPOP(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                             const unsigned char* in_pBody, int in_iLen);
int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_NKM_UPDATE_NODE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                 const unsigned char* in_pBody, int in_iLen);
// Item builders of the alarm receiver: a device or camera alarm body (form above), a village
// alarm body, an announcement body. 1 when queued.
int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                           int in_iForm, const unsigned char* in_pBody,
                                                           int in_iLen);
int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_DEV_ALARM_VILLAGE(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                                   const unsigned char* in_pBody,
                                                                   int in_iLen);
int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_ANNO_MSG(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                          const unsigned char* in_pBody, int in_iLen);
// A configuration push: taken and left alone. 1.
int TBX_F_MPI_MON_CLT_PR_DoNoTransData_MONA_PUSH_CONFIG(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                        const unsigned char* in_pBody, int in_iLen);

// Type 9; type 10 with the reason mapped from a login failure: 3 → 1, 4 → 2, 5 → 3, 35 →
// 4, 34 → 5, 45 → 6, 43 and 48 → 7, any other → 99.
int TBX_F_MPI_MON_CLT_PR_SendMsgUp_REQU_REFRESH_DEVLIST(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient);
int TBX_F_MPI_MON_CLT_PR_SendMsgUp_RE_LOGIN_NOTIFY(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                                   uint32_t in_dwReason);
int32_t TBX_F_MPI_MON_CLT_PR_ReLoginNotifyReason(uint32_t in_dwLoginReason);
// 1 when one of the node's permission bytes is above 100 and equals 100 + the right (the
// right is withheld for this device), else 0.
int TBX_F_MPI_MON_CLT_PR_CheckDevDisablePop(_TBX_S_MPI_MON_CLIENT_DATA* io_pClient,
                                            const _TBX_S_MPI_MON_DEV_NODE* in_pNode, int32_t in_iRight);
