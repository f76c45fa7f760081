// A device protocol module against its simulated device over loopback: the test media made
// once per suite, the loopback bus, the device process, and the checks the vendors' live
// tests share (peer lines, waiting for media, matching frames to the source).
#pragma once

#include "module_harness.h"
#include "vendor_media.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tbxharness {

bool IsMedia(const UpMsg& in_e);

class VendorDeviceTest : public ::testing::Test {
  protected:
    // For the suite's SetUpTestSuite: the media are made once (and cached between runs); without
    // ffmpeg and ffprobe every test of the suite is skipped.
    static void MakeMedia(const std::string& in_sName, size_t in_ulFrames, int in_iNoiseSeed = 3);
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Starts the device script (under peers/) with the given arguments; its port.
    uint16_t StartDevice(const std::string& in_sScript, const std::vector<std::string>& in_args);
    // Starts the bus on module and connects a new camera to the device on port; the connect
    // answer's result, the camera's id in out_cam.
    int ConnectCamera(TBX_I_PVM_DevProtocol* module, int vendorId, uint16_t port, const std::string& user,
                      const std::string& password, int channel, uint32_t* out_cam);
    // The next peer line beginning with prefix ("" after 20 s).
    std::string Line(const std::string& prefix);
    // The media events (of camera cam, or of every camera for 0) from the event at index from
    // on, once at least the given numbers of video and audio frames went up (or after a
    // generous wait on a loaded machine).
    std::vector<UpMsg> WaitMedia(uint32_t cam, size_t video, size_t audio, size_t from = 0);
    // The source frame numbers of the video frames among the media events (-1: not a source
    // frame); each matched frame's key flag is checked against the source's.
    std::vector<int> VideoFrames(const std::vector<UpMsg>& media) const;

    static tbxtest::VendorMedia* media_;
    LoopbackBus bus;
    PeerProcess peer;
};

// from, from + 1, ..., to - 1.
std::vector<int> Range(int from, int to);

} // namespace tbxharness
