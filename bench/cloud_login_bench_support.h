// What the benchmarks that log in to the simulated platform server share: the client's files
// and settings in the work folder, the bus told the authentication server, a tree of one
// simulated HZXM camera, the shared client pointed at the server, and a clean installation
// before each login.
#pragma once

#include "DEVEvizuv.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_Client.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_MPI_MON_SearchDev.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DevProtocol.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"

#include "peer_bench_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace loginbench {

// The client's files and settings in a private folder, set before anything asks for them.
inline const bool g_homeInWorkDir = [] {
    const std::string home = peerbench::WorkDir() + "/home";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    std::error_code ec;
    std::filesystem::create_directories(home + "/cache", ec);
    std::filesystem::create_directories(home + "/config", ec);
    return true;
}();

// The bus learns the authentication server from the cloud; here it is the server the record
// was made for.
inline int AuthIsEntry(_TBX_S_MPI_MON_CLIENT_DATA* client, char* addr, uint16_t* port) {
    tbxbo::CopyText(addr, 16, client->sEntrySrvAddr);
    *port = client->usEntrySrvPort;
    return 1;
}

// A tree of one camera "dev" (node 1), the simulated device on the port with the device's
// password; its file's path, empty when it could not be written.
inline std::string WriteTree(uint16_t port, const std::string& user, const std::string& password,
                             const char* devicePassword) {
    char conn[TBX_D_MPI_MON_VCP_PARAM_STR_SIZE];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, TBX_D_VENDOR_ID_HZXM, "", "127.0.0.1", port, "admin",
                                              devicePassword, 1, 0);
    const std::string path = peerbench::WorkDir() + "/tree.json";
    std::ofstream out(path);
    out << "{\"users\": {\"" << user << "\": {\"password\": \"" << password
        << "\", \"nodes\": [{\"id\": 1, \"parent\": 0, \"type\": 3, \"vendor\": " << TBX_D_VENDOR_ID_HZXM
        << ", \"name\": \"Cam\", \"dev_id\": \"dev\", \"conn_mode\": 0, \"dev_type\": 1, \"conn\": \"" << conn
        << "\"}]}}}";
    return out.good() ? path : std::string();
}

// The records the environment creates from now on read the authentication server's address
// with the reader (null: from their bus).
inline void UseAuthAddrReader(TBX_PFN_MPI_MON_CLT_BUS_AUTH_ADDR reader) {
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    if (env == nullptr) {
        return;
    }
    TBX_F_THREAD_Mutex_Lock(env->hEnvMutex);
    env->stRecordOpts.pfnBusAuthAddr = reader;
    TBX_F_THREAD_Mutex_Unlock(env->hEnvMutex);
}

// The shared client (its environment initialised) set up to log in to the platform server
// on the loopback port, quiet.
inline void PointClientAt(DEVEvizuv* client, uint16_t platformPort) {
    TBX_F_LOG_SR_SetIfShowLog(0);
    TBX_F_MPI_MON_SEARCH_SetBroadcastTarget("127.255.255.255", 9, 9);
    UseAuthAddrReader(&AuthIsEntry);
    client->setAddress("127.0.0.1");
    client->setPort(platformPort);
    client->setLanguage("English");
    client->setCustomFlag("macclient");
    client->setDeviceFlag("C02XK1ABJGH5");
}

// A clean installation: the client stopped, its files gone, started again, so that no cached
// login answers the next one.
inline void CleanInstallation(DEVEvizuv* client) {
    TBX_F_MPI_MON_CLT_StopClient();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(client->fileService().folder(), ec)) {
        std::filesystem::remove(e.path(), ec);
    }
    client->setClient(nullptr);
    client->startServer();
}

// Undoes PointClientAt and the last login's client.
inline void ReleaseClient(DEVEvizuv* client) {
    client->setClient(nullptr);
    TBX_F_MPI_MON_CLT_StopClient();
    UseAuthAddrReader(nullptr);
}

} // namespace loginbench
