// The facade's device net-port client: one process-wide port-mapping server of the camera
// layer, which logs in to the cloud service by itself and relays local TCP ports to devices
// by device id, and the device-state list of that server. Class functions only.
//
// Use: initClientWithServerInfo once, addPort per device (local TCP connections to the
// returned port then reach the device), delPort to end one relay, deallocClient to end all.
// Safe to call from several threads; init and dealloc wait for calls under way.
#pragma once

#include <cstdint>
#include <string>

struct _TBX_MPI_MON_DNP_MCSERVER_DATA;

class DeviceNetPortClient {
  public:
    DeviceNetPortClient() = delete;

    // The settings key of the account the server is made with (user name and password are
    // the same text); "vudozuv" when the key is not set. The value is never logged.
    static constexpr const char* kAccountKey = "DeviceNetPortAccount";
    static constexpr const char* kDefaultAccount = "vudozuv";

    // Ends any server made before, then makes one for the cloud server's address and port:
    // 2 made, 1 failed.
    static int initClientWithServerInfo(const std::string& address, int port);
    static std::string version();
    // The server's cloud connection state (0 none, 1 connecting, 2 connected); 0 without a
    // server.
    static int clientStatus();
    // Maps a local TCP port to the device (waits up to 20 s): the server's result code (0
    // done, *outLocalPort the port), 1 without a server.
    static int addPort(const std::string& deviceId, uint16_t* outLocalPort);
    // The same for one channel of the device; 1 without a server.
    static int addPortByChNo(const std::string& deviceId, int channel, uint16_t* outLocalPort);
    static void delPort(int localPort);
    static void clearDeviceStatusList();
    static bool addDeviceStatusAtSRID(const std::string& deviceId);
    // Asks the cloud for the states of the listed devices (waits up to 20 s).
    static bool requQueryDeviceStatus();
    // The device's state, or -1 without a server or when the device is not in the list.
    static int deviceStatusAtSRID(const std::string& deviceId);
    static void deallocClient();
    // The server now held, or null (tests).
    static _TBX_MPI_MON_DNP_MCSERVER_DATA* serverHandle();

    // The wait of the adds and the state query (ms).
    static constexpr int kWaitMs = 20000;
    // Texts that go into fixed fields: the address (128 bytes), device ids (32).
    static constexpr size_t kAddressSize = 128;
    static constexpr size_t kDeviceIdSize = 32;
};
