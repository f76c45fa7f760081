/*
 * Provides the shared fixture for the live vendor tests. MakeMedia builds one media set per suite,
 * TearDownTestSuite frees it, and SetUp skips each test while the set is absent. After each test
 * the loopback bus is stopped and checked for calls on the wrong thread. The helpers start the
 * peer script, connect a camera, read peer lines, poll the bus for media events, and map video
 * frames back to source frame numbers by MD5.
 */
#include "vendor_device_test.h"

#include "md5_hex.h"
#include "test_support.h"

#include <unistd.h>

namespace tbxharness {

// This pointer is shared by every test of the running suite. It stays null when the media tools
// were not found.
tbxtest::VendorMedia* VendorDeviceTest::media_ = nullptr;

bool IsMedia(const UpMsg& in_e) {
    return in_e.OrderCode() == ORDER_MEDIA_DATA;
}

void VendorDeviceTest::MakeMedia(const std::string& in_sName, size_t in_ulFrames, int in_iNoiseSeed) {
    // If either tool is missing, media_ stays null and SetUp turns that into a skip rather than a
    // failure.
    if (tbxtest::HaveProgram("ffmpeg") && tbxtest::HaveProgram("ffprobe")) {
        media_ = new tbxtest::VendorMedia(tbxtest::MakeVendorMedia(in_sName, in_ulFrames, in_iNoiseSeed));
    }
}

void VendorDeviceTest::TearDownTestSuite() {
    // Resetting the pointer to null makes the next suite skip its tests unless that suite calls
    // MakeMedia again.
    delete media_;
    media_ = nullptr;
}

void VendorDeviceTest::SetUp() {
    if (media_ == nullptr) {
        GTEST_SKIP() << "ffmpeg and ffprobe are needed for the test media";
    }
    // Media that were made but failed to build end the test at once.
    ASSERT_TRUE(media_->ok);
}

void VendorDeviceTest::TearDown() {
    // The bus is stopped before the check, so calls made while it stops are counted as well.
    bus.Stop();
    EXPECT_EQ(bus.WrongThreadCalls(), 0);
}

uint16_t VendorDeviceTest::StartDevice(const std::string& in_sScript,
                                       const std::vector<std::string>& in_args) {
    const uint16_t port = peer.Start(tbxtest::SourceDir() + "/peers/" + in_sScript, in_args);
    // A port of 0 means the peer did not start. The failure is not fatal, so the caller still gets
    // the 0.
    EXPECT_NE(port, 0);
    return port;
}

int VendorDeviceTest::ConnectCamera(TBX_I_PVM_DevProtocol* module, int vendorId, uint16_t port,
                                    const std::string& user, const std::string& password, int channel,
                                    uint32_t* out_cam) {
    EXPECT_EQ(bus.Start(module, vendorId), 1);
    *out_cam = bus.NewCameraConnId();
    const Target t{.port = port, .user = user, .pwd = password, .ch = channel};
    return bus.Call(ORDER_CAMERA_CONNECT, ConnectBody(vendorId, *out_cam, t), 20000).result;
}

std::string VendorDeviceTest::Line(const std::string& prefix) {
    while (std::optional<std::string> l = peer.ReadLine(20000)) {
        // rfind(prefix, 0) == 0 is a starts-with test. Lines that do not match are read and lost.
        if (l->rfind(prefix, 0) == 0) {
            return *l;
        }
    }
    // Each ReadLine may wait up to 20 s, so a run of lines that do not match can take longer than
    // 20 s in all.
    return "";
}

std::vector<UpMsg> VendorDeviceTest::WaitMedia(uint32_t cam, size_t video, size_t audio, size_t from) {
    std::vector<UpMsg> out;
    // The loop runs at most 600 rounds of 50 ms, about 30 s. After that it returns whatever it
    // gathered, even if the counts fall short.
    for (int i = 0; i < 600; ++i) {
        out.clear();
        size_t v = 0;
        size_t a = 0;
        // Each round re-reads every event and recounts from zero, so out is always one consistent
        // snapshot.
        const std::vector<UpMsg> all = bus.Events();
        for (size_t k = from; k < all.size(); ++k) {
            const UpMsg& e = all[k];
            if (IsMedia(e) && (cam == 0 || e.CameraConnId() == cam)) {
                out.push_back(e);
                // The field at offset 28 gives the media kind: 0 counts as video and 1 as audio.
                // Events with any other value are kept in out but counted as neither.
                v += e.S32(28) == 0 ? 1 : 0;
                a += e.S32(28) == 1 ? 1 : 0;
            }
        }
        if (v >= video && a >= audio) {
            break;
        }
        usleep(50000);
    }
    return out;
}

std::vector<int> VendorDeviceTest::VideoFrames(const std::vector<UpMsg>& media) const {
    std::vector<int> out;
    for (const UpMsg& e : media) {
        if (e.S32(28) != 0) {
            continue;
        }
        // The bytes from offset 92 on are hashed and compared with the source list, and the first
        // match wins.
        const std::string md5 = tbxtest::Md5Hex(std::vector<uint8_t>(e.data.begin() + 92, e.data.end()));
        int n = -1;
        for (size_t i = 0; i < media_->md5.size(); ++i) {
            if (media_->md5[i] == md5) {
                n = static_cast<int>(i);
                // The field at 28 + 28 must be 1 for a source key frame and 2 for any other frame.
                EXPECT_EQ(e.S32(28 + 28), media_->key[i] ? 1 : 2) << "frame " << i;
                break;
            }
        }
        // An unmatched frame adds -1, so out has one entry per video event, in event order.
        out.push_back(n);
    }
    return out;
}

// Range returns an empty vector when to <= from. For example, Range(3, 6) gives {3, 4, 5}.
std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) {
        v.push_back(i);
    }
    return v;
}

} // namespace tbxharness
