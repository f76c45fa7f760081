// A virtual connection to one LAN device over the LAN protocol's broadcast channel
// (VDC messages), carrying the packets of any device protocol.
//
// The VDC layout is shared with the protocol bus's LAN broadcast channel; the bus reads
// other fields of the same messages. Offsets from the start of the datagram (16-byte
// head _TBX_S_NSCOMMN_HEAD first, little-endian):
//   connect request (type 2, byte 7 = 0, 180 bytes): 16 char[32] device id; the rest 0
//   connect reply (type 2, byte 7 = 1): 12 result; 16 char[32] device id; 48 device-side
//     id; 52 char[64] user; 116 char[64] password
//   disconnect (type 3, 52 bytes): 16 device id; 48 device-side id
//   data (type 4 to the device, 6 from it): 16 device id; 48 device-side id; 52 n; 56 the
//     n bytes (n + 56 = datagram length; data from the device carries at least one byte)
//   device disconnect (type 5): 16 device id; 48 device-side id
// A datagram from the device counts only when it carries this connection's id (head), the
// device-side id and the device id.
//
// The connect request goes out broadcast. Once the device has answered, data (which may
// carry passwords) goes unicast to the address it answered from when that lies on a subnet
// of the host; a device outside every local subnet (one whose address is being repaired)
// is still reached by broadcast. The credentials of the connect reply are never logged.
#pragma once

#include <cstdint>
#include <functional>

#define TBX_D_MPI_MON_DNCW_VDC_CONNECT 2
#define TBX_D_MPI_MON_DNCW_VDC_DISCONNECT 3
#define TBX_D_MPI_MON_DNCW_VDC_SEND_DATA 4
#define TBX_D_MPI_MON_DNCW_VDC_DEV_DISCONNECT 5
#define TBX_D_MPI_MON_DNCW_VDC_DEV_SEND_DATA 6

#define TBX_D_MPI_MON_DNCW_CONNECT_SIZE 180
#define TBX_D_MPI_MON_DNCW_DISCONNECT_SIZE 52
#define TBX_D_MPI_MON_DNCW_DATA_HEAD_SIZE 56
#define TBX_D_MPI_MON_DNCW_CREDENTIAL_SIZE 64
#define TBX_D_MPI_MON_DNCW_CONNECT_WAIT_MS 300000

typedef struct _TBX_S_MPI_MON_DNCW_CONN {
    char sDevId[36];
    int iSocket;
    uint32_t dwConnId;
    uint32_t dwDevConnId;
    uint32_t dwDevIpaddr; // host order: where the connect reply came from
    int iUnicast;         // 1 when data goes to dwDevIpaddr alone
} _TBX_S_MPI_MON_DNCW_CONN;

// What a datagram from the device is, for this connection.
#define TBX_D_MPI_MON_DNCW_RX_OTHER 0
#define TBX_D_MPI_MON_DNCW_RX_DATA 1
#define TBX_D_MPI_MON_DNCW_RX_CLOSED 2

// Opens the connection: broadcasts the connect request and waits (LAN clock) for the reply
// of this connection id and device id. Copies the reply's user name and password (64-byte
// buffers) out. Null when no reply came, the reply's result is not 0, or on bad arguments.
_TBX_S_MPI_MON_DNCW_CONN* TBX_F_MPI_MON_DNCW_ConnectDev(const char* in_sDevId, char* out_sUser,
                                                        char* out_sPassword);
// ConnectDev for a step that needs only the device's user name (64-byte buffer): the password
// handed out is wiped at once, a failure logged under in_sStep.
_TBX_S_MPI_MON_DNCW_CONN* TBX_F_MPI_MON_DNCW_ConnectDevUser(const char* in_sDevId, char* out_sUser,
                                                            const char* in_sStep);
// Broadcasts the disconnect, closes the socket and frees the record (accepts null).
void TBX_F_MPI_MON_DNCW_DisconnectDev(_TBX_S_MPI_MON_DNCW_CONN* in_pConn);
// One data message carrying in_iLen bytes. 1/0.
int TBX_F_MPI_MON_DNCW_SendData(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, const unsigned char* in_pData,
                                int in_iLen);
// Waits up to in_iTimeout ms (LAN clock) for data of this connection (copied into the
// growable buffer, capacity at least n + 1, *out_puiClosed = 0) or its device disconnect
// (*out_puiClosed = 1). 1 when one came; 0 on timeout or bad arguments.
int TBX_F_MPI_MON_DNCW_RecvData(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, unsigned char** io_ppBuf, int* io_piCap,
                                int* out_piLen, unsigned int* out_puiClosed, int in_iTimeout);

// What TBX_F_MPI_MON_DNCW_RecvUntil ended on.
#define TBX_D_MPI_MON_DNCW_WAIT_NONE 0
#define TBX_D_MPI_MON_DNCW_WAIT_TAKEN 1
#define TBX_D_MPI_MON_DNCW_WAIT_CLOSED 2
// Receives this connection's data (LAN clock, 100 ms a try) and hands each piece to in_fnTake
// until it takes one (returns true), the device disconnects, or the wait is over: once
// in_iWaitMs have passed, with in_bBeyond only once more than that have.
int TBX_F_MPI_MON_DNCW_RecvUntil(_TBX_S_MPI_MON_DNCW_CONN* in_pConn, int in_iWaitMs, bool in_bBeyond,
                                 const std::function<bool(const unsigned char*, int)>& in_fnTake);

// Judges one datagram for the connection: RX_DATA with *out_piOff / *out_piLen giving the
// carried bytes, RX_CLOSED, or RX_OTHER. Never reads outside the datagram.
int TBX_F_MPI_MON_DNCW_ReadDevDatagram(const _TBX_S_MPI_MON_DNCW_CONN* in_pConn,
                                       const unsigned char* in_pData, int in_iLen, int* out_piOff,
                                       int* out_piLen);
// Judges a connect reply: 1 when it answers the request (type 2, byte 7 = 1, whole
// datagram of at least 180 bytes, connection id, device id), with the result, the
// device-side id and the credentials (64-byte buffers, may be null) written out.
int TBX_F_MPI_MON_DNCW_ReadConnectReply(const unsigned char* in_pData, int in_iLen, uint32_t in_dwConnId,
                                        const char* in_sDevId, uint32_t* out_pdwResult,
                                        uint32_t* out_pdwDevConnId, char* out_sUser, char* out_sPassword);
