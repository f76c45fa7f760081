/*
 * Drives the simulated platform server over two ports. Start writes the tree to a file, launches
 * the Python peer, and reads the data and control ports from its first output line. Command,
 * Received and Accepted then send JSON text to the control port. Received and Accepted parse the
 * replies by text search rather than a JSON parser, so they depend on the server's exact key
 * spacing. The free functions build login parameters and connection strings, convert hex, wire a
 * record to the server directly, and edit the environment's record options under its mutex.
 */
#include "client_platform_helper.h"

#include "TBX_MPI_MON_PrLogin.h"
#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_SYS_ByteOrder.h"
#include "TBX_SYS_Thread.h"
#include "TBX_VP_COM_Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>

namespace clienttest {

bool PlatformServer::Start(const std::string& treeJson, const std::vector<std::string>& extraArgs) {
    const std::string path = dir_.file("tree.json");
    if (!tbxtest::WriteFile(path, std::vector<uint8_t>(treeJson.begin(), treeJson.end()))) {
        return false;
    }
    std::vector<std::string> args = {"serve", "--tree", path};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    const std::string first = proc_.Start("platform_server.py", args);
    unsigned port = 0;
    unsigned control = 0;
    // The peer's first line must have the form PORT 41000 CONTROL 41001. Anything else makes Start
    // fail with both ports left at 0.
    if (sscanf(first.c_str(), "PORT %u CONTROL %u", &port, &control) != 2) {
        return false;
    }
    port_ = static_cast<uint16_t>(port);
    control_ = static_cast<uint16_t>(control);
    return true;
}

std::string PlatformServer::Command(const std::string& json) {
    return tbxtest::ControlCommand(control_, json);
}

std::vector<PeerPacket> PlatformServer::Received(uint32_t func) {
    const std::string reply =
        Command(func != 0 ? "{\"cmd\": \"received\", \"func\": " + std::to_string(func) + "}"
                          : std::string("{\"cmd\": \"received\"}"));
    std::vector<PeerPacket> out;
    size_t at = 0;
    auto number = [&](const std::string& key, size_t from) -> uint32_t {
        const size_t k = reply.find("\"" + key + "\": ", from);
        // The key is matched together with its quotes, colon and space, so the number starts
        // key.size()+4 characters on. A missing key gives 0, and stoul stops at the first
        // non-digit.
        return k == std::string::npos ? 0
                                      : static_cast<uint32_t>(std::stoul(reply.substr(k + key.size() + 4)));
    };
    // Each packet object is found by its leading func key, and its other fields are searched from
    // that position onward.
    while ((at = reply.find("{\"func\": ", at)) != std::string::npos) {
        PeerPacket p;
        p.func = number("func", at);
        p.direction = number("direction", at);
        p.result = number("result", at);
        const size_t b = reply.find("\"body\": \"", at);
        if (b == std::string::npos) {
            break;
        }
        // 9 is the length of the body key with its colon, space and opening quote. The hex text
        // runs from b+9 to the closing quote, and the scan resumes from that quote.
        const size_t e = reply.find('"', b + 9);
        p.body = Unhex(reply.substr(b + 9, e - b - 9));
        out.push_back(std::move(p));
        at = e;
    }
    return out;
}

int PlatformServer::Accepted() {
    const std::string reply = Command("{\"cmd\": \"conns\"}");
    const size_t k = reply.find("\"accepted\": ");
    // 12 is the length of the accepted key with its quotes, colon and space. The result is -1 when
    // the reply lacks the key, including the empty reply returned on failure.
    return k == std::string::npos ? -1 : std::stoi(reply.substr(k + 12));
}

bool PlatformServer::WaitLogins(size_t count, int timeoutMs) {
    return WaitUntil([&] { return Logins().size() >= count; }, timeoutMs);
}

bool ConnectPlatform(_TBX_S_MPI_MON_CLIENT_DATA* client, uint16_t port) {
    // Detaches any current platform connection before a new one is started on the port.
    TBX_F_MPI_MON_CLT_PR_ReplacePlatformSrv(client, nullptr);
    TBX_F_MPI_MON_CLT_PR_SetAuthSrv(client, "127.0.0.1", port);
    _TBX_S_VP_COM_SERVER_DATA* srv = TBX_F_VP_COM_StartServer(
        client, "127.0.0.1", port, TBX_F_MPI_MON_TRANS_CALLBACK_RecvData, client, 4000);
    if (srv == nullptr) {
        return false;
    }
    TBX_F_MPI_MON_CLT_PR_ReplacePlatformSrv(client, srv);
    // Sets the state by hand to what the host's connect would leave, because this path does not go
    // through ConnectServer.
    client->iClientState = TBX_D_MPI_MON_CLT_STATE_CONNECTED;
    return true;
}

_TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM LoginParams() {
    _TBX_S_MPI_MON_USER_LOGIN_PR_IN_PARAM p{};
    p.iClientType = 7;
    snprintf(p.sClientOwner, sizeof p.sClientOwner, "%s", "owner");
    snprintf(p.sClientLanguage, sizeof p.sClientLanguage, "%s", "English");
    snprintf(p.sClientCustomFlag, sizeof p.sClientCustomFlag, "%s", "macclient");
    snprintf(p.sClientToken, sizeof p.sClientToken, "%s", "serial-0001");
    snprintf(p.sClientVerNo, sizeof p.sClientVerNo, "%s", "v2.7.6");
    return p;
}

std::string P2pConn(const std::string& srid, int channel) {
    char conn[1024];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 2060, srid.c_str(), "", 0, "admin", "", channel, 0);
    // The SDK call fills conn, which is copied into the returned string up to its first zero byte.
    return conn;
}

std::string DirectConn(const std::string& addr, uint16_t port, int channel) {
    char conn[1024];
    TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(conn, 2060, "", addr.c_str(), port, "admin", "", channel, 0);
    return conn;
}

std::vector<uint8_t> Unhex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Reads two digits at a time. An odd trailing digit is dropped, and a non-hex pair makes stoul
    // throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

void EditRecordOpts(const std::function<void(_TBX_S_MPI_MON_CLT_PR_CREATE_OPTS&)>& edit) {
    // Does nothing while no environment is initialised. Otherwise edit runs with the environment
    // mutex held.
    _TBX_S_MPI_MON_CLIENT_ENV_DATA* env = pClientEnvData;
    if (env == nullptr) {
        return;
    }
    TBX_F_THREAD_Mutex_Lock(env->hEnvMutex);
    edit(env->stRecordOpts);
    TBX_F_THREAD_Mutex_Unlock(env->hEnvMutex);
}

void UseAuthAddrReader(TBX_PFN_MPI_MON_CLT_BUS_AUTH_ADDR reader) {
    EditRecordOpts([reader](_TBX_S_MPI_MON_CLT_PR_CREATE_OPTS& opts) { opts.pfnBusAuthAddr = reader; });
}

} // namespace clienttest
