// The EPMY device protocol module: a TCP byte stream relayed between the camera and a device
// over a connection of the protocol bus. It speaks no device protocol of its own: a device
// record stands for one connection string (its DevId, ExtParam2 and local port), its first
// connection (the probe) carries the bytes of the camera's ORDER_RAW_DATA both ways, and the
// address the bus reports for it is the device's public address (ORDER_Dev_PublicIpAddr).
//
// In listen mode (ExtParam3 not 0) a successful probe is closed again and the module listens
// on that local TCP port; every local client gets a bus connection of its own and bytes are
// copied both ways. The local sockets are the module core's local ports (a select server
// without a thread, polled in the timer pass, and the table of ports by socket id).
//
// It uses the core's contract steps, answers, events, net requests, local ports and device
// table, not its connection table: a device record is the core's (its slot id and connection
// parameters) with the probe beside it, probe ids have a slot table's ids of their own for the
// device's slot, local socket ids stay in the port table, and the two never share an entry.
#pragma once

#include "TBX_NETCOM_ServerBySelect.h"
#include "TBX_PVM_DP_VendorBase.h"

#include <cstdint>
#include <string>
#include <vector>

#define TBX_D_PVM_DP_EPMY_MAX_DEV_NUM TBX_D_PVM_DP_MAX_DEV_NUM
#define TBX_D_PVM_DP_EPMY_DEV_ID_SIZE 32
#define TBX_D_PVM_DP_EPMY_DEV_IP_SIZE 16
#define TBX_D_PVM_DP_EPMY_PUBLIC_ADDR_SIZE 128
// Seconds the probe may wait for the bus's answer.
#define TBX_D_PVM_DP_EPMY_PROBE_LIMIT_MS 120000
// ORDER_Dev_PublicIpAddr: the address text and the port in the reply.
#define TBX_D_PVM_DP_EPMY_PUBLIC_ADDR_OFFSET 28
#define TBX_D_PVM_DP_EPMY_PUBLIC_PORT_OFFSET 156
// ORDER_RAW_DATA: the length word and the bytes.
#define TBX_D_PVM_DP_EPMY_RAW_LEN_OFFSET 28
#define TBX_D_PVM_DP_EPMY_RAW_DATA_OFFSET 32

// Device state.
#define TBX_D_PVM_DP_EPMY_DEV_NEW 0
#define TBX_D_PVM_DP_EPMY_DEV_PROBING 1
#define TBX_D_PVM_DP_EPMY_DEV_READY 2
#define TBX_D_PVM_DP_EPMY_DEV_REFUSED 3

// Answers of the camera connect.
#define TBX_D_PVM_DP_EPMY_RESULT_PARAM_FAIL 1
#define TBX_D_PVM_DP_EPMY_RESULT_DEV_FAIL 2
#define TBX_D_PVM_DP_EPMY_RESULT_COPY_FAIL 5
#define TBX_D_PVM_DP_EPMY_RESULT_PROBE_FAIL 6
#define TBX_D_PVM_DP_EPMY_RESULT_LISTEN_FAIL 21
#define TBX_D_PVM_DP_EPMY_RESULT_LISTEN_RECORD_FAIL 22

// Port table (the core's): indexed by the low 16 bits of a local socket's port id.
#define TBX_D_PVM_DP_EPMY_MAX_PORT_NUM TBX_D_PVM_DP_MAX_PORT_NUM
#define TBX_D_PVM_DP_EPMY_EVENT_QUEUE_SIZE TBX_D_PVM_DP_PORT_EVENT_QUEUE_SIZE
// The address local listeners bind unless set otherwise: this machine only, since a listener
// on every address would let any host of the network reach the device.
#define TBX_D_PVM_DP_EPMY_DEF_LISTEN_ADDR "127.0.0.1"

// Port record kind.
#define TBX_D_PVM_DP_EPMY_PORT_LISTEN TBX_D_PVM_DP_PORT_LISTEN
#define TBX_D_PVM_DP_EPMY_PORT_TCP TBX_D_PVM_DP_PORT_TCP
// Transport state of a local client's connection.
#define TBX_D_PVM_DP_EPMY_TRANS_ASKED 1
#define TBX_D_PVM_DP_EPMY_TRANS_CONNECTED 2

// The connection-flags byte of the probe's connect request: connection mode 1 in bits 0-2,
// ExtParam1's low bit in bit 3, ExtParam2's low four bits in bits 4-7.
uint8_t TBX_F_PVM_EPMY_ConnFlags(int in_iExtParam1, int in_iExtParam2);

static_assert(TBX_D_PVM_DP_EPMY_DEV_ID_SIZE == TBX_D_PVM_DP_DEV_ID_SIZE, "the core's record holds the DevId");
static_assert(TBX_D_PVM_DP_EPMY_DEV_IP_SIZE <= TBX_D_PVM_DP_HOST_SIZE, "the core's record holds the address");

// A device record of the core's table: dwDevId (slot | random << 16), sDevId, the device's
// address in sHost and usPort, llStateTime of iState; the probe and the relay's own fields
// beside them.
struct _TBX_S_PVM_DP_EPMY_DEV_DATA : _TBX_S_PVM_DP_DEV_DATA {
    int32_t iExtParam1 = 0;
    char sPublicAddr[TBX_D_PVM_DP_EPMY_PUBLIC_ADDR_SIZE] = {};
    uint16_t usPublicPort = 0;
    int32_t iExtParam2 = 0;
    uint16_t usListenPort = 0;
    int32_t iState = TBX_D_PVM_DP_EPMY_DEV_NEW;
    _TBX_S_PVM_DP_BUF tOrder = {}; // the connect waiting for the probe
    // Connects of other cameras that came while the probe ran: each gets the same answer as
    // tOrder, instead of being dropped and left to wait until its own time-out.
    std::vector<_TBX_S_PVM_DP_BUF> vEarlierOrders;
    uint32_t dwCameraConnId = 0;
    uint32_t dwProbeId = 0;      // 0: none
    uint32_t dwProbeBusId = 0;   // 0: not connected
    uint32_t dwListenPortId = 0; // listen mode: the local listener, 0 = none
};

// A local socket: the listener of a device or a local client's connection (the core's port
// record and what the relay keeps for it).
struct _TBX_S_PVM_DP_EPMY_NET_PORT_DATA : _TBX_S_PVM_DP_PORT_DATA {
    uint32_t dwDevId = 0;
    uint32_t dwBusConnId = 0; // 0 = none
    int32_t iTransState = 0;
    int64_t llTransTime = 0;
    std::vector<unsigned char> vPending; // local bytes waiting for the transport connection
    // Device bytes for the local client while the socket's queue still holds earlier ones:
    // the select server writes one queued block per pass, so they go on as one block.
    std::vector<unsigned char> vOut;
    int32_t iClosing = 0; // the bus closed it: the socket closes once its bytes are written
    int32_t iBusy = 0;    // listed in the module's busy list
};

class TBX_C_PVM_DP_EPMY_Protocol : public TBX_C_PVM_DP_VendorBase {
  public:
    explicit TBX_C_PVM_DP_EPMY_Protocol(const _TBX_S_SYS_CLOCK& in_tClock = {});
    ~TBX_C_PVM_DP_EPMY_Protocol() override;

    int TBX_F_PVM_EPMY_GetDevNum() const;
    const _TBX_S_PVM_DP_EPMY_DEV_DATA* TBX_F_PVM_EPMY_GetDev(int in_iSlot) const;
    // The local address listeners bind (before the connect that opens them).
    void TBX_F_PVM_EPMY_SetListenAddr(const std::string& in_sAddr) { m_sListenAddr = in_sAddr; }
    // A local socket's record by its port id, or null.
    const _TBX_S_PVM_DP_EPMY_NET_PORT_DATA* TBX_F_PVM_EPMY_GetPort(uint32_t in_dwPortId) const;
    int TBX_F_PVM_EPMY_GetPortNum() const;

  protected:
    void TBX_F_PVM_DP_UninitModuleData() override;
    // Device records are the relay's (the core's table holds them).
    _TBX_S_PVM_DP_DEV_DATA* TBX_F_PVM_DP_NewDevData() override;
    // The relay's own deletion (TBX_F_PVM_EPMY_DeleteDevData), also for the core's teardown.
    void TBX_F_PVM_DP_DeleteDevData(_TBX_S_PVM_DP_DEV_DATA* in_pDev) override;
    void TBX_F_PVM_DP_DoOrderData(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                                  int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoNetData_NET_TCP_CONNECT(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoNetData_NET_TCP_DISCONNECT(unsigned char* in_pMsg, int in_iMsgLen) override;
    void TBX_F_PVM_DP_DoNetData_NET_SEND_DATA(unsigned char* in_pMsg, int in_iMsgLen) override;
    // The bus's re-routing notices change nothing here.
    void TBX_F_PVM_DP_DoNetData_NET_REDIRECT_DATA(unsigned char*, int) override {}
    // Local clients: accepted (1), closed (2), data (3).
    void TBX_F_PVM_DP_OnLocalPortEvent(const _TBX_S_NETCOM_DATA_HEAD& in_tHead,
                                       const unsigned char* in_pData) override;
    // A socket's bus connection goes with it.
    void TBX_F_PVM_DP_OnDeletePortData(_TBX_S_PVM_DP_PORT_DATA* in_pPort) override;
    // Each pass: the device bytes waiting for their sockets, then the probes' time limit.
    void TBX_F_PVM_DP_DoModuleTimer() override;

  private:
    void DoOrder_CAMERA_CONNECT(unsigned char* in_pMsg, int in_iMsgLen);
    void DoOrder_RAW_DATA(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg, int in_iMsgLen);
    void DoOrder_PublicIpAddr(const _TBX_S_PVM_ORDER_MSG_HEAD& in_tHead, unsigned char* in_pMsg,
                              int in_iMsgLen);
    int TBX_F_PVM_EPMY_StartDevLoginFlow(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev);
    // The probe connection ends from this side (NET_TCP_DISCONNECT when the bus holds it).
    void CloseProbe(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev);
    _TBX_S_PVM_DP_EPMY_DEV_DATA* QueryDevByProbeId(uint32_t in_dwProbeId);
    _TBX_S_PVM_DP_EPMY_DEV_DATA* QueryDevByCameraConnId(uint32_t in_dwCameraConnId);
    // The relay's deletion of a device (TBX_F_PVM_DP_DeleteDevData): takes the record out of
    // the table, closes the probe, deletes the device's local sockets, answers the connects
    // still waiting and frees the record.
    void TBX_F_PVM_EPMY_DeleteDevData(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev);
    // Every device record of the core's table is the relay's (TBX_F_PVM_DP_NewDevData).
    static _TBX_S_PVM_DP_EPMY_DEV_DATA* EpmyDev(_TBX_S_PVM_DP_DEV_DATA* in_pDev) {
        return static_cast<_TBX_S_PVM_DP_EPMY_DEV_DATA*>(in_pDev);
    }
    // The first device record, in slot order, that in_match accepts; or null.
    template <typename Match> _TBX_S_PVM_DP_EPMY_DEV_DATA* FindDev(Match in_match) {
        for (_TBX_S_PVM_DP_DEV_DATA* rec : m_pDevData) {
            _TBX_S_PVM_DP_EPMY_DEV_DATA* dev = EpmyDev(rec);
            if (dev != nullptr && in_match(*dev)) {
                return dev;
            }
        }
        return nullptr;
    }
    void SetState(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev, int in_iState);
    void DoProbeAnswerListen(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev, int in_iResult);
    // Answers the kept connect and every earlier one waiting beside it with the result.
    void AnswerConnects(_TBX_S_PVM_DP_EPMY_DEV_DATA* in_pDev, int in_iResult);
    void DoClientConnectAnswer(_TBX_S_PVM_DP_EPMY_NET_PORT_DATA* in_pPort, uint32_t in_dwBusConnId,
                               int in_iResult);
    void TBX_F_PVM_EPMY_DoClientNetEvent_CONNECT(const _TBX_S_NETCOM_DATA_HEAD& in_tHead);
    void TBX_F_PVM_EPMY_DoClientNetEvent_DATA(const _TBX_S_NETCOM_DATA_HEAD& in_tHead,
                                              const unsigned char* in_pData);
    _TBX_S_PVM_DP_EPMY_NET_PORT_DATA* QueryPort(uint32_t in_dwPortId);
    _TBX_S_PVM_DP_EPMY_DEV_DATA* QueryDevById(uint32_t in_dwDevId);
    // Sends bytes on the record's bus connection; 1/0.
    int SendToBus(_TBX_S_PVM_DP_EPMY_NET_PORT_DATA* in_pPort, const unsigned char* in_pData, int in_iLen);
    // Closes the record's socket and bus connection and frees it.
    void TBX_F_PVM_EPMY_NetData_DeleteNetPortData(uint32_t in_dwPortId);
    // Device bytes to the local client (one block per pass); 1/0.
    int SendToClient(_TBX_S_PVM_DP_EPMY_NET_PORT_DATA* in_pPort, const unsigned char* in_pData, int in_iLen);
    // Each pass: the waiting device bytes and the closes that waited for them.
    void FlushClients();
    // Deletes whatever record holds the table entry of in_dwPortId (a new record's place).
    void FreeEntry(uint32_t in_dwPortId);

    // A device record's probe id names the device's slot of the core's table and has ids of
    // its own.
    TBX_C_SYS_SlotIds<TBX_D_PVM_DP_EPMY_MAX_DEV_NUM> m_tProbeIds;
    std::string m_sListenAddr = TBX_D_PVM_DP_EPMY_DEF_LISTEN_ADDR;
    std::vector<uint32_t> m_vBusy; // port ids with waiting bytes or a waiting close
};

// The module's entry in the registry.
extern const _TBX_S_PVM_MODULE_DESC TBX_D_PVM_DP_EPMY_MODULE_DESC;
