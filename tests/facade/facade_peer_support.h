// What the facade's end-to-end programs share: a private home for the shared client's
// folders, the bus's authentication server pointed at the entry server, and the demo's
// device tree served by the simulated platform server.
#pragma once

#include "TBX_MPI_MON_Client.h"
#include "client_peer_helper.h"
#include "client_platform_helper.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace facadetest {

// HOME and the XDG folders of the shared client in a temporary folder, for the object's life.
class TempHome {
  public:
    TempHome();
    std::string path() const { return home_.path(); }

  private:
    tbxtest::TempDir home_;
};

// A temporary home and its log folder, made before the shared client exists.
class HomeFolders : public ::testing::Environment {
  public:
    void SetUp() override;
    std::string logDir() const { return home_->path() + "/log"; }

  private:
    std::unique_ptr<TempHome> home_;
};

// The bus learns the authentication server from the cloud; here it is the server the record
// was made for.
int AuthIsEntry(_TBX_S_MPI_MON_CLIENT_DATA* client, char* addr, uint16_t* port);

// A text quoted for the shell.
std::string Quoted(const std::string& s);

// The demo's tree with the DVR's port filled in, served by the simulated platform server; the
// demo's IP camera gets its port, or (0) a port nobody listens on.
class DemoPlatform {
  public:
    bool Start(uint16_t dvrPort, uint16_t ipcamPort = 0);
    // The simulated cloud transfer server listening for UDP on this server's port number,
    // naming this server as the authentication server, as the run script starts it.
    bool StartTransfer();
    // Starts the shared client and logs in to this server as the application does; the
    // login's result. Through the cloud the bus learns this server from the transfer server;
    // else the authentication server is taken to be the server the client was given.
    int Login(bool viaCloud = false);

    std::string user;
    std::string password;
    uint16_t port = 0;

  private:
    tbxtest::TempDir dir_;
    clienttest::PeerProcess proc_;
    clienttest::PeerProcess transfer_;
};

} // namespace facadetest
