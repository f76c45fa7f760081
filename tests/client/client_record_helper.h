// Shared by the client record tests: the file-order environment with a host serving a
// temporary folder, a created client record, device records and nodes built for the lists,
// and the items the record hands up (pushes, bus events).
#pragma once

#include "TBX_MPI_MON_PrClient.h"
#include "filestore_host_helper.h"
#include "test_support.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clienttest {

// The two file-order queues and a host thread serving a temporary folder while it exists.
class FileEnv {
  public:
    FileEnv();
    ~FileEnv();
    const std::string& folder() const { return dir_.path(); }
    filestore_test::TestFileHost& host() { return *host_; }

  private:
    tbxtest::TempDir dir_;
    std::unique_ptr<filestore_test::TestFileHost> host_;
};

// Creates a record on the loopback network (bus UDP port 0), with the options given, and
// destroys it.
class Record {
  public:
    explicit Record(const std::string& addr = "127.0.0.1", uint16_t port = 18300, int32_t offline = 0,
                    const _TBX_S_MPI_MON_CLT_PR_CREATE_OPTS& opts = {});
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    _TBX_S_MPI_MON_CLIENT_DATA* get() const { return client_; }
    _TBX_S_MPI_MON_CLIENT_DATA* operator->() const { return client_; }
    bool ok() const { return client_ != nullptr; }
    // Copies of the configuration block.
    _TBX_S_MPI_MON_CLIENT_CFG_DATA Cfg() const;

  private:
    _TBX_S_MPI_MON_CLIENT_DATA* client_ = nullptr;
};

// Device parameter records: a P2P device by cloud id, a direct device by address.
_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM P2pParam(const std::string& devId, const std::string& srid,
                                            int channel = 0);
_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM DirectParam(const std::string& devId, const std::string& addr,
                                               uint16_t port);
// A device node of the type (camera by default), online flag as given.
_TBX_S_MPI_MON_DEV_NODE DevNode(uint32_t nodeId, const std::string& devId, uint8_t online, int32_t type = 2);
// Puts the parameter records and nodes into the record's lists; marks the list ready.
void FillLists(_TBX_S_MPI_MON_CLIENT_DATA* client,
               const std::vector<_TBX_S_SMP_COM_BODY_MONA_DEV_PARAM>& params,
               const std::vector<_TBX_S_MPI_MON_DEV_NODE>& nodes);
// The online flag of the node (-1 when there is no such node).
int NodeOnline(_TBX_S_MPI_MON_CLIENT_DATA* client, uint32_t nodeId);

// A pushed item taken from the record's push queue within the wait.
struct Push {
    int32_t type = 0;
    uint32_t kind = 0;
    _TBX_S_MPI_MON_DEV_NODE node{};
};
std::optional<Push> TakePush(_TBX_S_MPI_MON_CLIENT_DATA* client, int waitMs);

// Bus messages as the bus sends them up.
std::vector<uint8_t> QueryAnswer(const std::vector<std::pair<std::string, int32_t>>& entries,
                                 int32_t interval, int32_t result = 0);
std::vector<uint8_t> StateNotice(const std::string& srid, int32_t state);
std::vector<uint8_t> SrvInfoNotice(const std::string& transAddr, uint16_t transPort, uint16_t authPort,
                                   const std::string& authAddr, const std::string& text, int32_t v1,
                                   int32_t v2);
// Hands a message to the record the way the bus's layer does.
void FeedBus(_TBX_S_MPI_MON_CLIENT_DATA* client, std::vector<uint8_t> msg);

} // namespace clienttest
