// The NXTP camera's download slots across threads: downloads are stopped and started again
// while the bus thread delivers their frames and states.
#include "TBX_MPI_MON_Camera.h"
#include "TBX_VPI_NXTP_Camera.h"
#include "camera_support.h"
#include "syn_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace camtest;

namespace {

// Writes v little-endian into the four bytes at off, low byte first: 0x01020304 becomes 04 03 02
// 01. The vector must already hold off + 4 bytes, since operator[] checks no bound.
void Put32(std::vector<uint8_t>& m, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        m[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Builds the bus event for one 64-byte frame of download downId on camera camId. The frame is
// serialised by the PVM writer into a buffer of exactly the size the writer reports.
std::vector<uint8_t> DownloadData(uint32_t camId, uint32_t downId) {
    // d.pData points into this vector, so the vector has to live until the write below has copied
    // it.
    const std::vector<uint8_t> data(64, 0x5A);
    _TBX_S_PVM_OB_REC_DOWNLOAD_DATA d{};
    d.dwCameraConnId = camId;
    d.dwDownloadId = downId;
    d.pData = data.data();
    d.iDataLen = static_cast<int32_t>(data.size());
    std::vector<uint8_t> body(static_cast<size_t>(TBX_F_PVM_OB_GetSize(&d)));
    TBX_F_PVM_OB_Write(&d, body.data(), static_cast<int>(body.size()));
    // EventMsg is given the camera id on its own, so the body goes on from its fifth byte. The
    // state event's rest likewise begins with the download id.
    return syntest::EventMsg(EVENT_REC_DOWNLOAD_DATA, camId,
                             std::vector<uint8_t>(body.begin() + 4, body.end()));
}

// Event body of 12 bytes: download id, a state word fixed at 1, then the percent. The state is
// never the 3 that the bus test waits for at the end of a download.
std::vector<uint8_t> DownloadState(uint32_t camId, uint32_t downId, int32_t percent) {
    std::vector<uint8_t> rest(12);
    Put32(rest, 0, downId);
    Put32(rest, 4, 1);
    Put32(rest, 8, static_cast<uint32_t>(percent));
    return syntest::EventMsg(EVENT_REC_DOWNLOAD_STATE, camId, rest);
}

TEST(NxtpCameraDownloadThreads, StopAndStartWhileFramesAndStatesArrive) {
    syntest::LogCapture log;
    FakeDevice dev;
    TBX_C_SYS_ManualClock clock;
    std::atomic<uint32_t> nextId{1};
    // Each start order is answered with the request echoed back and a download id written at
    // offset 160 of it.
    dev.SetReplier(ORDER_REC_DOWNLOAD_START, [&](const std::vector<uint8_t>& req) {
        std::vector<uint8_t> r = req;
        // Ids 1-8 over and over: the bus thread always has frames for some of them.
        Put32(r, 160, (nextId++ % 8) + 1);
        return r;
    });
    TBX_C_VPI_NXTP_Camera* cam = MakeCamera(dev, DirectConnParam(), &clock);
    ASSERT_EQ(cam->TBX_F_MPI_MON_Camera_Connect(6000), 0);
    const uint32_t camId = CameraIdOf(dev);

    std::atomic<bool> stop{false};
    // The bus thread sends a frame and a state for every id 1-8 in each round, with percent round
    // % 100, until stop is set. It never waits, so its events overlap every call of the main
    // thread.
    std::thread bus([&] {
        for (int round = 0; !stop; ++round) {
            for (uint32_t id = 1; id <= 8; ++id) {
                dev.Up(DownloadData(camId, id));
                dev.Up(DownloadState(camId, id, round % 100));
            }
        }
    });
    std::vector<uint32_t> running;
    // 300 rounds of start, query, read and stop run on the main thread while the events keep
    // coming.
    for (int i = 0; i < 300; ++i) {
        uint32_t id = 0;
        // A start reports success with 1, and only then is the id kept for a later stop.
        if (cam->TBX_F_MPI_MON_Camera_RecFile_StartDown("/rec/a.h264", 0, nullptr, nullptr, &id) == 1) {
            running.push_back(id);
        }
        // The percent and a frame are asked for even after a failed start, so an id without a slot
        // is exercised too. The zero wait makes the frame read return at once.
        cam->TBX_F_MPI_MON_Camera_RecFile_GetDownPercent(id);
        _TBX_S_MPI_MON_MEDIA_FRAME* f = cam->TBX_F_MPI_MON_Camera_RecFile_GetDownFrameData(id, 0);
        cam->TBX_F_MPI_MON_Camera_ReleaseFrameData(f);
        // Once three downloads are held, the oldest is stopped, so slots are freed and taken again
        // while the bus thread still feeds them.
        if (running.size() >= 3) {
            cam->TBX_F_MPI_MON_Camera_RecFile_StopDown(running.front());
            running.erase(running.begin());
        }
    }
    // The bus thread is joined before the last stops, so no event is in flight when the final
    // starts count the free slots.
    stop = true;
    bus.join();
    for (uint32_t id : running) {
        cam->TBX_F_MPI_MON_Camera_RecFile_StopDown(id);
    }
    // Every slot was given back: four new downloads fit.
    for (int i = 0; i < 4; ++i) {
        uint32_t id = 0;
        EXPECT_EQ(cam->TBX_F_MPI_MON_Camera_RecFile_StartDown("/rec/a.h264", 0, nullptr, nullptr, &id), 1);
    }
    TBX_F_MPI_MON_DestroyCamera(nullptr, cam);
}

} // namespace
