// The module core's receive path: a connection's bytes kept in its receive buffer and cut into
// the protocol's packets, packets past the limit refused, and the clear-cache rule.
#include "TBX_PVM_DP_ModuleCore.h"

#include "TBX_LOG_Server.h"
#include "TBX_MEM_Manager.h"
#include "TBX_PVM_DP_ModuleCoreInternal.h"

#include <cstdlib>
#include <cstring>

namespace {

// Texts in the GBK code page; the comments give them in readable form.
// 请求对端清除缓存的数据.
const char kTextClearCache[] =
    "\xC7\xEB\xC7\xF3\xB6\xD4\xB6\xCB\xC7\xE5\xB3\xFD\xBB\xBA\xB4\xE6\xB5\xC4\xCA\xFD\xBE\xDD.";

} // namespace

// Accepts bytes only when the connection resolved to a device, and, unless it is one of the two
// order connection types, also to a camera. An order connection with a device but no camera is
// accepted, while a media connection with a device and no camera is refused.
bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_AcceptRecvData(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                          const _TBX_S_PVM_DP_DEV_DATA* in_pDev,
                                                          const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Every type other than the two order types counts as a camera connection, so a new connection
    // type needs a camera unless it is added here.
    const bool cameraConn = in_pConn->iLogicConnType != TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER &&
                            in_pConn->iLogicConnType != TBX_D_PVM_DP_LOGIN_CONN_TYPE_ORDER2;
    return in_pDev != nullptr && (!cameraConn || in_pCamera != nullptr);
}

bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_IsClearCacheConn(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                            const _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera) {
    // Both a resolved camera and the media connection type are needed, so the backlog rule never
    // runs on order connections.
    return in_pCamera != nullptr && in_pConn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA;
}

// Returning -1, which is below any positive head length, sends every packet down the refuse path
// unless the module supplies its own length reader.
int64_t TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_GetProPacketTotalLen(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                                   const unsigned char*, int) {
    return -1;
}

// Reports a head at offset 0 with nothing to drop, so one resync pass clears the flag without
// skipping any bytes.
int TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_FindProPacketHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                            const unsigned char*, int, int* out_piDropLen) {
    *out_piDropLen = 0;
    return 1;
}

// With false, a packet whose length cannot be read is refused outright instead of searched past.
bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_ScansForHead(const _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*) {
    return false;
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnProPacketHeadFound(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                                _TBX_S_PVM_DP_CAMERA_DATA*) {}

// Exposes the refused bytes through m_pRefused and m_iRefusedLen only while the hook runs, then
// clears them. A hook must copy what it needs, because the pointer may be the receive buffer that
// is about to be reused. A null pointer or a non-positive length is reported as length 0.
void TBX_C_PVM_DP_ModuleCore::RefusePackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                            _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera, int64_t in_llDeclaredLen,
                                            const unsigned char* in_pData, int in_iDataLen) {
    m_pRefused = in_pData;
    m_iRefusedLen = in_pData != nullptr && in_iDataLen > 0 ? in_iDataLen : 0;
    TBX_F_PVM_DP_OnProPacketRefused(in_pConn, in_pCamera, in_llDeclaredLen);
    m_pRefused = nullptr;
    m_iRefusedLen = 0;
}

// Setting iResync makes the next cut look for a packet head before it reads any length, but only
// for a camera's media connection. An order connection just loses its bytes.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_OnProPacketRefused(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                              _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                              int64_t) {
    if (in_pCamera != nullptr && in_pConn->iLogicConnType == TBX_D_PVM_DP_LOGIN_CONN_TYPE_MEDIA) {
        in_pCamera->iResync = 1;
    }
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoSingleProPacket(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA*,
                                                             const unsigned char*, int) {}

// Runs the backlog rule before the new bytes are kept, so each arrival is checked against the
// transport backlog reported with it. Packets are cut only when the bytes were kept. A failed
// append leaves the buffer as it was and cuts nothing.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_DoRecvProData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                         uint32_t in_dwBacklog, const unsigned char* in_pData,
                                                         int in_iDataLen) {
    if (in_pConn == nullptr || in_pData == nullptr || in_iDataLen <= 0) {
        return;
    }
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    _TBX_S_PVM_DP_DEV_DATA* dev = TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(in_pConn, &cam);
    if (!TBX_F_PVM_DP_AcceptRecvData(in_pConn, dev, cam)) {
        TBX_F_LOG_SR_WriteLogF(2,
                               "TBX_F_PVM_%s_DoRecvProData TBX_F_PVM_%s_QueryDevDataByLogicTcpConnData fail.",
                               Code(), Code());
        return;
    }
    if (cam != nullptr && TBX_F_PVM_DP_IsClearCacheConn(in_pConn, cam)) {
        ApplyClearCacheRule(in_pConn, cam, in_dwBacklog);
    }
    if (TBX_F_PVM_DP_KeepRecvData(in_pConn, cam, in_pData, in_iDataLen)) {
        TBX_F_PVM_DP_CutProPackets(in_pConn);
    }
}

// The cutter is called with the connection's buffer and length, and it returns 1 for each whole
// packet it writes into *io_ppPacket. The record is looked up again by id after each packet, so
// the next call reads the buffer of the record that is live now.
void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CutProPacketsWith(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                             TBX_PFN_PVM_DP_PACKET_CUTTER in_pfnCutter,
                                                             unsigned char** io_ppPacket,
                                                             int* io_piPacketCap) {
    const uint32_t id = in_pConn->dwProTcpConnId;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = in_pConn;
    int len = 0;
    // The buffer and length are read from conn on each pass, so a handler that replaced the record
    // is followed and the old one is not touched.
    while (in_pfnCutter(conn->pRecvBuf, &conn->iRecvDataLen, io_ppPacket, io_piPacketCap, &len) == 1) {
        TBX_F_PVM_DP_DoSingleProPacket(conn, *io_ppPacket, len);
        // A handler may take the connection away.
        conn = TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(id);
        if (conn == nullptr) {
            return;
        }
    }
}

// Appends the bytes to the connection's receive buffer and returns whether they were kept. On
// false the caller must not cut.
bool TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_KeepRecvData(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                        _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                        const unsigned char* in_pData, int in_iDataLen) {
    // No packet is this long: bytes that would make the buffer longer can never complete one.
    const int64_t most = 2 * TBX_F_PVM_DP_MaxPacketLen();
    // For example, with a maximum packet of 1000 the limit is 2000. Holding 1500 bytes and
    // receiving 600 empties the buffer and refuses the 1500, and the 600 are then kept.
    if (static_cast<int64_t>(in_pConn->iRecvDataLen) + in_iDataLen > most) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoRecvProData no packet in %lld bytes, dropped.", Code(),
                               static_cast<long long>(most));
        // The length is zeroed before the hook runs, while the bytes stay in pRecvBuf, so the hook
        // can read them through m_pRefused.
        const int dropped = in_pConn->iRecvDataLen;
        in_pConn->iRecvDataLen = 0;
        RefusePackets(in_pConn, in_pCamera, 0, in_pConn->pRecvBuf, dropped);
        // A single arrival longer than the limit is not kept at all, after the old bytes were
        // dropped.
        if (in_iDataLen > most) {
            return false;
        }
    }
    const int64_t need = static_cast<int64_t>(in_pConn->iRecvDataLen) + in_iDataLen;
    // When FaultPoint returns 0 the growth is skipped and treated as failed, so this path can be
    // forced.
    if (TBX_F_PVM_DP_FaultPoint() == 0 ||
        tbxdpcore::GrowBuf(&in_pConn->pRecvBuf, &in_pConn->iRecvBufSize, in_pConn->iRecvDataLen, need) != 1) {
        TBX_F_LOG_SR_WriteLogF(2, "TBX_F_PVM_%s_DoRecvProData TBX_F_MEM_MG_AddDataToBuf fail.", Code());
        return false;
    }
    memcpy(in_pConn->pRecvBuf + in_pConn->iRecvDataLen, in_pData, static_cast<size_t>(in_iDataLen));
    // need fits in 32 bits here, because it is at most twice the maximum packet length after the
    // check above.
    in_pConn->iRecvDataLen = static_cast<int32_t>(need);
    return true;
}

// Sends at most one clear-cache request while iClearCacheAsked stays nonzero. A zero frame rate,
// frame size or factor turns the rule off.
void TBX_C_PVM_DP_ModuleCore::ApplyClearCacheRule(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn,
                                                  _TBX_S_PVM_DP_CAMERA_DATA* in_pCamera,
                                                  uint32_t in_dwBacklog) {
    if (in_pCamera->iClearCacheAsked != 0 || in_pCamera->iFrameRate <= 0 ||
        in_pCamera->iGopAvgFrameSize <= 0 || m_iBacklogFactor <= 0) {
        return;
    }
    // About m_iBacklogFactor seconds of the stream still wait in the transport.
    const int64_t limit =
        static_cast<int64_t>(in_pCamera->iFrameRate) * in_pCamera->iGopAvgFrameSize * m_iBacklogFactor;
    // For example, 25 frames a second × 20000 bytes × a factor of 2 gives 1000000. A backlog of
    // 1200000 sends the request, and 900000 does not.
    if (static_cast<int64_t>(in_dwBacklog) < limit) {
        return;
    }
    // The flag is set after the send, so later arrivals skip the rule even if the backlog stays
    // high.
    TBX_F_PVM_DP_SendNetRequMsg_NET_REQU_CLEAR_CACHE(in_pConn->dwProTcpConnId, in_pConn->dwBusTcpConnId);
    in_pCamera->iClearCacheAsked = 1;
    TBX_F_LOG_SR_ShowInfoF("%s", kTextClearCache);
}

void TBX_C_PVM_DP_ModuleCore::TBX_F_PVM_DP_CutProPackets(_TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* in_pConn) {
    // Lengths are checked in order: the head must be complete, the declared total must be at least
    // the head, within [min, max), and fully present before the handler sees it.
    const int headLen = m_tProfile.iHeadLen;
    if (headLen <= 0) {
        in_pConn->iRecvDataLen = 0; // nothing to cut: the bytes are not kept
        return;
    }
    const uint32_t id = in_pConn->dwProTcpConnId;
    // The bytes are taken out of the connection while its packets are handled: a handler may
    // end the connection (a refused login deletes the device), and the packet it reads must
    // stay valid until it returns.
    _TBX_S_PVM_DP_BUF buf{in_pConn->pRecvBuf, in_pConn->iRecvBufSize, in_pConn->iRecvDataLen};
    in_pConn->pRecvBuf = nullptr;
    in_pConn->iRecvBufSize = 0;
    in_pConn->iRecvDataLen = 0;
    _TBX_S_PVM_DP_LOGIC_TCP_CONN_DATA* conn = in_pConn;
    _TBX_S_PVM_DP_CAMERA_DATA* cam = nullptr;
    // Only the camera is needed here. It controls the resync path and is passed to the refuse
    // hook.
    TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
    int off = 0;
    // off counts the bytes handled, skipped or refused. Whatever lies past it is a partial packet
    // kept for the next arrival.
    while (off < buf.iLen) {
        const unsigned char* at = buf.pData + off;
        const int avail = buf.iLen - off;
        if (cam != nullptr && cam->iResync != 0) {
            int drop = 0;
            const int found = TBX_F_PVM_DP_FindProPacketHead(conn, at, avail, &drop);
            // The drop is clamped to [0, avail], so a bad count from a module can neither move
            // back nor read past the data.
            off += drop < 0 ? 0 : (drop > avail ? avail : drop);
            if (found != 1) {
                break;
            }
            cam->iResync = 0;
            TBX_F_PVM_DP_OnProPacketHeadFound(conn, cam);
            continue;
        }
        // A head shorter than headLen cannot give a length yet, so the bytes wait.
        if (avail < headLen) {
            break;
        }
        const int64_t total = TBX_F_PVM_DP_GetProPacketTotalLen(conn, at, headLen);
        // A total below the head length means the length could not be read.
        if (total < headLen) {
            if (TBX_F_PVM_DP_ScansForHead(conn)) {
                int drop = 0;
                const int found = TBX_F_PVM_DP_FindProPacketHead(conn, at, avail, &drop);
                // A head found further on skips the junk before it. A head found at offset 0 gives
                // no progress, so it falls through to the refusal instead of looping.
                if (found == 1 && drop > 0) {
                    off += drop > avail ? avail : drop;
                    continue;
                }
                if (found != 1) {
                    break; // kept until a head shows
                }
            }
            // Everything left is refused at once: nothing past a bad length can be trusted to
            // start a packet.
            off = buf.iLen;
            RefusePackets(conn, cam, total, at, avail);
            break;
        }
        // For example, with a minimum of 16 and a maximum of 1024, totals 16 to 1023 pass, while 8
        // and 1024 are refused along with the rest of the data.
        if (total < TBX_F_PVM_DP_MinPacketLen() || total >= TBX_F_PVM_DP_MaxPacketLen()) {
            off = buf.iLen;
            RefusePackets(conn, cam, total, at, avail);
            break;
        }
        if (avail < total) {
            break; // wait for the rest
        }
        TBX_F_PVM_DP_DoSingleProPacket(conn, at, static_cast<int>(total));
        // The handler may delete the connection. It is found again by id, so a freed record is
        // never written.
        conn = TBX_F_PVM_DP_LogicConn_QueryLogicTcpConnDataByProConnId(id);
        if (conn == nullptr) {
            // The bytes belong to no connection now, so they are freed here.
            TBX_F_PVM_DP_FreeBuf(&buf); // the handler took the connection away
            return;
        }
        // The handler may have deleted the camera while the connection stays.
        TBX_F_PVM_DP_QueryDevDataByLogicTcpConnData(conn, &cam);
        off += static_cast<int>(total);
    }
    // Only runs when something was consumed. The consumed count goes to BufInsideCopy together
    // with the length it updates.
    if (off > 0) {
        TBX_F_MEM_MG_BufInsideCopy(buf.pData, &buf.iLen, off);
    }
    free(conn->pRecvBuf); // nothing is put there meanwhile; kept tidy all the same
    // The kept bytes go back to whichever record holds this id now.
    conn->pRecvBuf = buf.pData;
    conn->iRecvBufSize = buf.iSize;
    conn->iRecvDataLen = buf.iLen;
}
