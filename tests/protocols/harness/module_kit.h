// What the tests of every device protocol module build their camera connect orders from: the
// device a camera points at, the connect order's body and the whole order. One builder, so
// that a change of the body's layout or of the connection string is made in one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tbxharness {

// Where a camera connect order points: the device's connection string (id, host, port, user,
// password), the channel and stream, and the live view's transport mode. A module's tests
// name their own device by setting the fields they need, e.g.
//   Target{.port = 5800, .pwd = "pw-3141", .ch = 1}
// Every field has an initialiser, so that designated initialisers may leave any of them out.
struct Target {
    std::string devId{};
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string user = "admin";
    std::string pwd{};
    int ch = 0;
    int stream = 0;
    int transMode = 0;
};

// The body of a camera connect order for camera cam to a device of the vendor; fails the test
// when the connection string cannot be written.
std::vector<uint8_t> ConnectBody(int vendorId, uint32_t cam, const Target& t);
// The whole connect order with the vendor's id and the transaction id.
std::vector<uint8_t> ConnectOrder(int vendorId, uint32_t cam, const Target& t, uint32_t transId);

// The EPMY form of the connection string: device id, the first extension, the device's host
// and port, and the second and third extensions (the third: the port to listen on).
struct EpmyTarget {
    std::string devId{};
    int ext1 = 0;
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    int ext2 = 0;
    uint16_t ext3 = 0;
};
std::vector<uint8_t> EpmyConnectBody(uint32_t cam, const EpmyTarget& t);

} // namespace tbxharness
