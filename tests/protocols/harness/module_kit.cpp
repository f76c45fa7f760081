/*
 * Builds the byte bodies of camera connect orders for the protocol tests. Each builder
 * zero-initialises a connect struct, sets the camera id, lets the vendor library write the
 * connection string from a Target or an EpmyTarget, and serialises the struct with BodyBytes.
 * ConnectOrder wraps that body in a whole order.
 */
#include "module_kit.h"

#include "TBX_MPI_MON_VendorConnParam.h"
#include "module_harness.h"

#include <gtest/gtest.h>

namespace tbxharness {

std::vector<uint8_t> ConnectBody(int vendorId, uint32_t cam, const Target& t) {
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = cam;
    // A return other than 1 fails the test without stopping it, so the body is still returned with
    // whatever the setter left in sConnParam.
    EXPECT_EQ(TBX_F_MPI_MON_VCP_P2PGeneral_SetConnParam(c.sConnParam, vendorId, t.devId.c_str(),
                                                        t.host.c_str(), t.port, t.user.c_str(), t.pwd.c_str(),
                                                        t.ch, t.stream),
              1);
    c.iRealMediaTransMode = t.transMode;
    return BodyBytes(c);
}

std::vector<uint8_t> ConnectOrder(int vendorId, uint32_t cam, const Target& t, uint32_t transId) {
    return MakeOrder(ORDER_CAMERA_CONNECT, static_cast<uint32_t>(vendorId), transId,
                     ConnectBody(vendorId, cam, t));
}

std::vector<uint8_t> EpmyConnectBody(uint32_t cam, const EpmyTarget& t) {
    _TBX_S_PVM_OB_CAMERA_CONNECT c{};
    c.dwCameraConnId = cam;
    // The EPMY body sets no transport mode, so iRealMediaTransMode keeps the zero from the
    // value-initialisation of c.
    EXPECT_EQ(TBX_F_MPI_MON_VCP_EPMY_SetConnParam(c.sConnParam, t.devId.c_str(), t.ext1, t.host.c_str(),
                                                  t.port, t.ext2, t.ext3),
              1);
    return BodyBytes(c);
}

} // namespace tbxharness
