// Small helpers shared by the reliable-UDP test programs.
#pragma once

#include "rudp_harness.h"

#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"

#include <cstring>
#include <string>
#include <vector>

namespace tbxrudp {

// Captures the log lines written while it lives (console echo off).
class LogCapture {
  public:
    LogCapture() {
        TBX_F_TOOLS_QUEUE_InitQueue(&queue_, 10000);
        TBX_F_LOG_SR_SetIfShowLog(0);
        TBX_F_LOG_SR_SetRecvLogQueue(queue_);
    }
    ~LogCapture() {
        TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
        TBX_F_TOOLS_QUEUE_FreeQueue(&queue_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Lines since the last call (record text without its time stamp).
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        unsigned char rec[TBX_D_LOG_RECORD_SIZE];
        int len = sizeof rec;
        while (TBX_F_TOOLS_QUEUE_GetData(queue_, rec, &len, 0)) {
            std::string text(reinterpret_cast<char*>(rec + 24),
                             strnlen(reinterpret_cast<char*>(rec + 24), 512));
            size_t cut = text.find("  ");
            out.push_back(cut == std::string::npos ? text : text.substr(cut + 2));
            len = sizeof rec;
        }
        return out;
    }
    bool Saw(const std::string& line) {
        for (auto& l : Take()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }

  private:
    void* queue_ = nullptr;
};

// Datagrams one side sent, filtered by exact flags value.
inline std::vector<Datagram> WithFlags(const std::vector<Datagram>& sent, uint16_t flags) {
    std::vector<Datagram> out;
    for (const auto& d : sent) {
        if (HeadOf(d.bytes).wFlags == flags) {
            out.push_back(d);
        }
    }
    return out;
}

inline int CountEvents(const std::vector<Msg>& events, int event) {
    int n = 0;
    for (const auto& m : events) {
        n += m.iEvent == event ? 1 : 0;
    }
    return n;
}

} // namespace tbxrudp
