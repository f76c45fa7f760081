// What the HZDH module fuzz targets share: the harness with its whole-packet rule and the
// scripted connect and login every target starts from.
#pragma once

#include "TBX_MPI_MON_VendorConnParam.h"
#include "TBX_PVM_DP_HZDH_Protocol.h"
#include "TBX_PVM_OrderBody.h"
#include "TBX_SYS_ByteOrder.h"
#include "module_fuzz.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace hzdhfuzz {

// One whole packet per send: the head and the extension it declares.
inline bool WholePacket(const unsigned char* p, size_t n) {
    return n >= 32 && tbxbo::Get32(p + 4) + 32 == n;
}

class Harness : public modfuzz::ModuleHarness<TBX_C_PVM_DP_HZDH_Protocol> {
  public:
    explicit Harness(int vendor)
        : modfuzz::ModuleHarness<TBX_C_PVM_DP_HZDH_Protocol>(static_cast<uint32_t>(vendor), &WholePacket,
                                                             37777) {}
    // An order whose body starts with the camera id's place.
    void OrderWithId(int code, std::vector<unsigned char> body) {
        body.resize(std::max<size_t>(body.size(), 4));
        Order(code, std::vector<unsigned char>(body.begin() + 4, body.end()));
    }
    void Head(uint32_t logic, uint8_t cmd, int at = 0, uint8_t v = 0) {
        unsigned char p[32] = {};
        p[0] = cmd;
        if (at > 0) {
            p[at] = v;
        }
        Data(logic, p, sizeof p);
    }
    // The camera connected on the channel and its device logged in: the order connection.
    uint32_t LogIn(int vendor, int channel) {
        _TBX_S_PVM_OB_CAMERA_CONNECT c{};
        c.dwCameraConnId = kCam;
        TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, vendor, "", "127.0.0.1", 37777, "admin", "pw",
                                                  channel, 0);
        OrderConnect(c);
        const uint32_t order = Connect();
        Head(order, 0xB0);
        return order;
    }
};

} // namespace hzdhfuzz
