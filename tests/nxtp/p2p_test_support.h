// What the tests of device connections through the cloud share: the body of a network order
// to the bus, the connect answers the bus sends up, a UDP socket on loopback, and the bus
// brought online at a transfer server on a hand-stepped clock.
#pragma once

#include "TBX_NXTP_Server.h"
#include "TBX_PVM_NetMsg.h"
#include "bus_helper.h"
#include "transfer_peer_helper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace p2ptest {

// A network message as the body of the order that carries it up to the bus.
inline std::vector<uint8_t> NetOrderBody(const std::vector<uint8_t>& net) {
    std::vector<uint8_t> body(4, 0);
    body.insert(body.end(), net.begin(), net.end());
    return body;
}

// The bus's connect answer for the module's logical connection, in the state (1 the
// acknowledgement, 2 the final answer).
inline bool IsConnectAnswer(const std::vector<uint8_t>& m, uint32_t logicId, int state) {
    return bustest::S32(m, 0) == NET_TCP_CONNECT && bustest::U32(m, 316) == logicId &&
           bustest::S32(m, 332) == state;
}

// A UDP socket bound to a free loopback port.
class LoopbackUdp {
  public:
    LoopbackUdp() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~LoopbackUdp() { close(fd_); }
    LoopbackUdp(const LoopbackUdp&) = delete;
    LoopbackUdp& operator=(const LoopbackUdp&) = delete;
    uint16_t port = 0;

  protected:
    int fd_ = -1;
};

// The options of a bus that logs in directly to the transfer server at host:port, on the
// clock.
inline bustest::Bus::Options CloudAt(const std::string& host, uint16_t port, const _TBX_S_SYS_CLOCK* clock) {
    bustest::Bus::Options o;
    o.entry = host;
    o.entryPort = port;
    o.known = host;
    o.knownPort = port;
    o.directLogin = 1;
    o.clock = clock;
    return o;
}

// Steps the clock 200 ms a bus pass until the bus is online at the server (at most 40 s of
// the clock); the server connection state reached (2: online).
inline int StepUntilOnline(_TBX_S_NXTP_MCSERVER_DATA* bus, TBX_C_SYS_ManualClock& clock) {
    for (int i = 0; i < 200 && TBX_F_NXTP_QueryServerConnState(bus) != 2; ++i) {
        clock.Advance(200);
        logintest::WaitPasses(bus);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return TBX_F_NXTP_QueryServerConnState(bus);
}

} // namespace p2ptest
