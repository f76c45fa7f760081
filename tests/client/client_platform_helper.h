// Shared by the login, device list, push and monitor tests: the simulated platform server
// (peers/platform_server.py) serving a device tree from a JSON file, its control channel,
// and the steps that put a client record on it.
#pragma once

#include "TBX_MPI_MON_PrClient.h"
#include "client_peer_helper.h"
#include "test_support.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace clienttest {

// Changes the options of the records the environment creates from now on (under its mutex);
// nothing without an environment.
void EditRecordOpts(const std::function<void(_TBX_S_MPI_MON_CLT_PR_CREATE_OPTS&)>& edit);
// Those records read the authentication server's address with the reader (null: from their
// bus).
void UseAuthAddrReader(TBX_PFN_MPI_MON_CLT_BUS_AUTH_ADDR reader);

struct PeerPacket {
    uint32_t func = 0;
    uint32_t direction = 0;
    uint32_t result = 0;
    std::vector<uint8_t> body;
};

class PlatformServer {
  public:
    // Starts the server with the tree (a JSON text, written to a file the server reads).
    bool Start(const std::string& treeJson, const std::vector<std::string>& extraArgs = {});
    uint16_t port() const { return port_; }
    // One control command; the reply line ("" on failure).
    std::string Command(const std::string& json);
    // Packets the server received, of the function (every one for 0).
    std::vector<PeerPacket> Received(uint32_t func = 0);
    // Connections accepted so far.
    int Accepted();
    // "LOGIN <user> <result>" lines so far, and a wait for the n-th.
    std::vector<std::string> Logins() const { return proc_.LinesWith("LOGIN "); }
    bool WaitLogins(size_t count, int timeoutMs = 20000);
    const std::string& folder() const { return dir_.path(); }

  private:
    tbxtest::TempDir dir_;
    PeerProcess proc_;
    uint16_t port_ = 0;
    uint16_t control_ = 0;
};

// The connect step: the record's platform connection to the loopback server, the record's
// current authentication server set to it, client state 2. 1/0.
bool ConnectPlatform(_TBX_S_MPI_MON_CLIENT_DATA* client, uint16_t port);
// Login parameters as the desktop host fills them.
_TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM LoginParams();
// A connection string of a P2P device by cloud id, or of a direct device by address.
std::string P2pConn(const std::string& srid, int channel = 0);
std::string DirectConn(const std::string& addr, uint16_t port, int channel = 0);
// Bytes of hex text, and back.
std::vector<uint8_t> Unhex(const std::string& hex);
std::string Hex(const std::vector<uint8_t>& bytes);

} // namespace clienttest
