/*
 * Wraps the core's device net-port server behind static calls that share one process-wide handle.
 * initClientWithServerInfo and deallocClient take the mutex exclusively to destroy or replace the
 * handle. The calls that use the handle hold the mutex shared, so port and status calls may
 * overlap each other but not a replacement. Device ids must fit their field whole before they
 * reach the core. The login fields come from the stored account, or from the default account when
 * the stored value is unset or empty.
 */
#include "DeviceNetPortClient.h"

#include "PFUserDefaults.h"
#include "TBX_MPI_MON_DevNetPortServer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <shared_mutex>

namespace {

// The one server of the process; init and dealloc replace it while no call uses it.
std::shared_mutex g_mutex;
_TBX_MPI_MON_DNP_MCSERVER_DATA* g_server = nullptr;

// The text in a zeroed field of the size (cut to size - 1 characters).
template <size_t N> void Field(char (&out)[N], const std::string& text) {
    memset(out, 0, N);
    memcpy(out, text.data(), std::min(text.size(), N - 1));
}

std::string Account() {
    std::optional<std::string> v =
        tbxpf::UserDefaults::standardUserDefaults().stringForKey(DeviceNetPortClient::kAccountKey);
    // An empty stored value counts as unset and falls back to the default account.
    return v && !v->empty() ? *v : DeviceNetPortClient::kDefaultAccount;
}

// A device id that fits its field whole; a longer one would be cut to another device's id.
bool DeviceId(const std::string& id, char (&out)[DeviceNetPortClient::kDeviceIdSize]) {
    // The >= leaves room for the zero, and an embedded zero is refused because the id would be
    // read cut short there.
    if (id.size() >= DeviceNetPortClient::kDeviceIdSize || id.find('\0') != std::string::npos) {
        return false;
    }
    Field(out, id);
    return true;
}

void DestroyLocked() {
    if (g_server != nullptr) {
        TBX_F_MPI_MON_DNP_DestroyDevNetPortServer(g_server);
        g_server = nullptr;
    }
}

} // namespace

int DeviceNetPortClient::initClientWithServerInfo(const std::string& address, int port) {
    std::unique_lock<std::shared_mutex> lock(g_mutex);
    // The old server is destroyed before the new one is created, so a failed create leaves
    // g_server null rather than keeping the old server.
    DestroyLocked();
    char addr[kAddressSize];
    Field(addr, address);
    char user[64];
    char password[64];
    const std::string account = Account();
    Field(user, account);
    Field(password, account);
    g_server = TBX_F_MPI_MON_DNP_CreateDevNetPortServer(addr, port, user, password);
    // Only the password buffer is zeroed after the create call; addr and user are left as they
    // are.
    memset(password, 0, sizeof password);
    return g_server != nullptr ? 2 : 1;
}

std::string DeviceNetPortClient::version() {
    return "2.4.4.1";
}

int DeviceNetPortClient::clientStatus() {
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    // Without a server the state is 0, and the core is not asked.
    return g_server != nullptr ? TBX_F_MPI_MON_DNP_CheckSrvConnState(g_server) : 0;
}

int DeviceNetPortClient::addPort(const std::string& deviceId, uint16_t* outLocalPort) {
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    if (g_server == nullptr) {
        return 1;
    }
    char id[kDeviceIdSize];
    if (!DeviceId(deviceId, id)) {
        // An id that does not fit is refused before it reaches the core, with the open base plus
        // the parameter-failure code.
        return TBX_D_MPI_MON_DNP_OPEN_BASE + TBX_D_MPI_MON_DNP_OPEN_PARAM_FAIL;
    }
    unsigned short port = 0;
    const int r = TBX_F_MPI_MON_DNP_AddPort(g_server, id, &port, kWaitMs);
    // The port is written out even when the call fails; it then holds whatever the core left
    // there, or 0 if the core did not touch it.
    if (outLocalPort != nullptr) {
        *outLocalPort = port;
    }
    return r;
}

int DeviceNetPortClient::addPortByChNo(const std::string& deviceId, int channel, uint16_t* outLocalPort) {
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    // Not 0: that would read as success.
    if (g_server == nullptr) {
        return 1;
    }
    char id[kDeviceIdSize];
    if (!DeviceId(deviceId, id)) {
        return TBX_D_MPI_MON_DNP_OPEN_BASE + TBX_D_MPI_MON_DNP_OPEN_PARAM_FAIL;
    }
    unsigned short port = 0;
    const int r = TBX_F_MPI_MON_DNP_AddPortByChNo(g_server, id, channel, &port, kWaitMs);
    if (outLocalPort != nullptr) {
        *outLocalPort = port;
    }
    return r;
}

void DeviceNetPortClient::delPort(int localPort) {
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    if (g_server != nullptr) {
        TBX_F_MPI_MON_DNP_DelPort(g_server, localPort);
    }
}

void DeviceNetPortClient::clearDeviceStatusList() {
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    TBX_F_MPI_MON_DNP_DevState_ClearList(g_server);
}

bool DeviceNetPortClient::addDeviceStatusAtSRID(const std::string& deviceId) {
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    char id[kDeviceIdSize];
    // In short-circuit order, a missing server, an id that does not fit, or a core result other
    // than 1 each give false.
    return g_server != nullptr && DeviceId(deviceId, id) &&
           TBX_F_MPI_MON_DNP_DevState_AddDev(g_server, id) == 1;
}

bool DeviceNetPortClient::requQueryDeviceStatus() {
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    int result = 0;
    return g_server != nullptr &&
           TBX_F_MPI_MON_DNP_DevState_RequQueryDevState(g_server, &result, kWaitMs) == 1;
}

int DeviceNetPortClient::deviceStatusAtSRID(const std::string& deviceId) {
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    char id[kDeviceIdSize];
    int state = 0;
    if (g_server == nullptr || !DeviceId(deviceId, id) ||
        TBX_F_MPI_MON_DNP_DevState_GetDevState(g_server, id, &state) != 1) {
        // -1 stands alike for no server, an id that does not fit, and a failed query; any other
        // value is the state the core reported.
        return -1;
    }
    return state;
}

void DeviceNetPortClient::deallocClient() {
    std::unique_lock<std::shared_mutex> lock(g_mutex);
    DestroyLocked();
}

_TBX_MPI_MON_DNP_MCSERVER_DATA* DeviceNetPortClient::serverHandle() {
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    // The shared lock is released on return, so the caller's later use of the handle is not
    // covered by g_mutex against a following init or dealloc.
    return g_server;
}
