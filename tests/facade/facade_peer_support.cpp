/*
 * Backs the end-to-end tests: TempHome points HOME and the XDG folders at a temporary folder, and
 * HomeFolders adds a log folder and hands it to the log server. DemoPlatform runs the demo tool to
 * read the account and to write a tree with the given ports, then starts the platform server and
 * reads its port from the server's first output line. StartTransfer and Login both use that port,
 * and Login also uses the account, so Start must succeed before either is called. Login sets up
 * the shared client and picks how the authentication address is found.
 */
#include "facade_peer_support.h"

#include "DEVEvizuv.h"
#include "TBX_LOG_Server.h"
#include "TBX_MPI_MON_PrClient.h"
#include "TBX_SYS_ByteOrder.h"
#include "peer_process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace facadetest {

TempHome::TempHome() {
    // The last argument 1 overwrites any value already set, so the client's folders land under the
    // temporary home.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.path() + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() + "/cache").c_str(), 1);
}

void HomeFolders::SetUp() {
    home_ = std::make_unique<TempHome>();
    // The home is made first, so the log folder is created inside it before the log server is
    // pointed there.
    std::filesystem::create_directories(logDir());
    TBX_F_LOG_SR_SetLogDir(logDir().c_str());
}

int AuthIsEntry(_TBX_S_MPI_MON_CLIENT_DATA* client, char* addr, uint16_t* port) {
    // Copies the entry server's address into the caller's 16-byte buffer and its port; the return
    // of 1 reports success.
    tbxbo::CopyText(addr, 16, client->sEntrySrvAddr);
    *port = client->usEntrySrvPort;
    return 1;
}

std::string Quoted(const std::string& s) {
    return "'" + s + "'";
}

bool DemoPlatform::Start(uint16_t dvrPort, uint16_t ipcamPort) {
    const std::string tool = "python3 " + Quoted(tbxtest::SourceDir() + "/peers/demo/demo_tree.py");
    const std::string demo = tbxtest::SourceDir() + "/peers/demo/tree.json";
    std::string account;
    // The tool prints "user password" on one line, for example "ann secret\n", which gives user
    // "ann" and password "secret" once the trailing newlines are stripped. Output with no space
    // fails the start.
    if (tbxtest::RunCommand(tool + " account " + Quoted(demo), &account) != 0) {
        return false;
    }
    const size_t blank = account.find(' ');
    if (blank == std::string::npos) {
        return false;
    }
    user = account.substr(0, blank);
    password = account.substr(blank + 1);
    while (!password.empty() && password.back() == '\n') {
        password.pop_back();
    }
    const std::string filled = dir_.file("demo-tree.json");
    // An IP camera port of 0 is swapped for ClosedTcpPort, so the camera entry points at a port
    // nobody listens on.
    if (tbxtest::RunCommand(
            tool + " fill " + Quoted(demo) + " " + Quoted(filled) + " dvr=" + std::to_string(dvrPort) +
            " ipcam=" + std::to_string(ipcamPort != 0 ? ipcamPort : clienttest::ClosedTcpPort())) != 0) {
        return false;
    }
    unsigned p = 0;
    unsigned control = 0;
    const std::string first = proc_.Start("platform_server.py", {"serve", "--tree", filled});
    // The server's first line must be "PORT p CONTROL c". The control port is read but not kept
    // here.
    if (sscanf(first.c_str(), "PORT %u CONTROL %u", &p, &control) != 2) {
        return false;
    }
    port = static_cast<uint16_t>(p);
    return true;
}

bool DemoPlatform::StartTransfer() {
    const std::string first = transfer_.Start("transfer_server.py", {"--port", std::to_string(port)});
    unsigned p = 0;
    unsigned alt = 0;
    unsigned control = 0;
    // The transfer server must report the platform's own port, or the start fails.
    if (sscanf(first.c_str(), "PORT %u ALT %u CONTROL %u", &p, &alt, &control) != 3 || p != port) {
        return false;
    }
    const std::string reply = tbxtest::ControlCommand(static_cast<uint16_t>(control),
                                                      "{\"cmd\": \"set\", \"auth_addr\": \"127.0.0.1\", "
                                                      "\"auth_port\": " +
                                                          std::to_string(port) + "}");
    return reply.find("true") != std::string::npos;
}

int DemoPlatform::Login(bool viaCloud) {
    clienttest::UseLoopbackNetwork();
    DEVEvizuv* client = DEVEvizuv::shareClient();
    // Returns -1 without logging in if the shared client fails to start.
    if (client->initClient() != 0) {
        return -1;
    }
    // Through the cloud no reader is installed; otherwise AuthIsEntry answers with the entry
    // server the client was given.
    clienttest::UseAuthAddrReader(viaCloud ? nullptr : &AuthIsEntry);
    client->setAddress("127.0.0.1");
    client->setPort(port);
    client->setLanguage("English");
    client->setCustomFlag("macclient");
    client->setDeviceFlag("C02XK1ABJGH5");
    client->startServer();
    return client->loginWithUser(user, password);
}

} // namespace facadetest
