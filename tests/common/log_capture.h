// Collects the log lines written while it exists, through the log server's receive queue.
// Header-only: the programs that use it link the runtime, the common test library does not.
#pragma once

#include "TBX_LOG_Server.h"
#include "TBX_TOOLS_Queue.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tbxtest {

class LogCapture {
  public:
    LogCapture() {
        TBX_F_TOOLS_QUEUE_InitQueue(&queue_, 100000);
        TBX_F_LOG_SR_SetRecvLogQueue(queue_);
    }
    ~LogCapture() {
        TBX_F_LOG_SR_SetRecvLogQueue(nullptr);
        TBX_F_TOOLS_QUEUE_FreeQueue(&queue_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, the log text after the record's head.
    std::vector<std::string> Lines() {
        unsigned char rec[TBX_D_LOG_RECORD_SIZE];
        int len = sizeof rec;
        while (TBX_F_TOOLS_QUEUE_GetData(queue_, rec, &len, 0) == 1) {
            lines_.emplace_back(reinterpret_cast<const char*>(rec + 24),
                                strnlen(reinterpret_cast<const char*>(rec + 24), TBX_D_LOG_RECORD_SIZE - 24));
            len = sizeof rec;
        }
        return lines_;
    }
    // Lines that contain the text.
    int Count(const std::string& text) {
        int n = 0;
        for (const std::string& l : Lines()) {
            n += l.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    bool Saw(const std::string& text) { return Count(text) > 0; }
    bool WaitFor(const std::string& text, int count = 1, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Count(text) < count) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    void* queue_ = nullptr;
    std::vector<std::string> lines_;
};

// The same capture read as messages: each line without its "YYYY-MM-DD hh:mm:ss  " stamp,
// matched whole rather than by a part.
class MessageCapture : public LogCapture {
  public:
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (const std::string& l : LogCapture::Lines()) {
            out.push_back(l.size() > kStampLen ? l.substr(kStampLen) : l);
        }
        return out;
    }
    int Count(const std::string& text) {
        int n = 0;
        for (const std::string& l : Lines()) {
            n += l == text ? 1 : 0;
        }
        return n;
    }
    bool WaitFor(const std::string& text, int count = 1, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Count(text) < count) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    static constexpr size_t kStampLen = 21;
};

} // namespace tbxtest
