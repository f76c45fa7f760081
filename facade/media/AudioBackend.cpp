/*
 * Implements backend selection and the test backend. A test capture reads its whole PCM file when
 * it opens, and a 5 ms QTimer then hands the sink whatever bytes the elapsed time has made due. A
 * test output copies each write into its owner's played_ under the owner's lock, and reports room
 * as a device with three seconds of buffering would. Both kinds of test stream keep a raw pointer
 * back to their AudioTestBackend, so that backend must outlive them. current() returns the backend
 * set by setCurrent when there is one; otherwise it returns a Qt backend, built once from a module
 * found with dlopen or, failing that, a NoBackend.
 */
#include "AudioBackend.h"

#include "TBX_LOG_Server.h"

#include <QTimer>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>

namespace {

// Backend set by setCurrent and read by current(); null selects the Qt backend. Kept atomic so
// each load and store is a single indivisible access.
std::atomic<AudioBackend*> g_forTest{nullptr};

// Bytes per second of the stream. A bytesPerFrame of 0 counts as 2 (one 16-bit mono sample): 8000
// Hz with 0 gives 16000. The fractional part of sampleRate is dropped.
uint32_t ByteRate(const AudioStreamFormat& f) {
    return static_cast<uint32_t>(f.sampleRate) * (f.bytesPerFrame > 0 ? f.bytesPerFrame : 2);
}

} // namespace

// The QTimer member belongs to the thread that constructs the stream, so pump() and the sink run
// on that thread's event loop.
class TestCapture : public AudioCapture {
  public:
    TestCapture(AudioTestBackend* owner, const AudioStreamFormat& format, std::vector<uint8_t> pcm,
                AudioBackend::CaptureSink sink)
        : owner_(owner), format_(format), pcm_(std::move(pcm)), sink_(std::move(sink)),
          start_(std::chrono::steady_clock::now()) {
        // Every 5 ms, each tick sends only the bytes that became due since the previous tick.
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { pump(); });
        timer_.start();
    }
    // The timer stops before open_ is decremented, so pump() does not run during teardown. The
    // decrement pairs with the increment in openCapture and is taken under the owner's lock.
    ~TestCapture() override {
        timer_.stop();
        std::lock_guard<std::mutex> guard(owner_->lock_);
        --owner_->open_;
    }
    AudioStreamFormat format() const override { return format_; }

  private:
    // Example at 8000 Hz with 2-byte frames (16000 B/s): 0.0123 s after opening, due is 196.8,
    // truncated to 196. With sent_ at 0, the sink gets bytes 0 to 195, and the next tick continues
    // from 196.
    void pump() {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        size_t due = static_cast<size_t>(seconds * ByteRate(format_));
        // Keeps the count even, so a 16-bit sample is not split across two sink calls.
        due -= due % 2;
        // Clamps to the file's length: nothing is sent past the end of the file.
        if (due > pcm_.size()) {
            due = pcm_.size();
        }
        if (due > sent_) {
            const size_t from = sent_;
            // sent_ is advanced before the sink is called.
            sent_ = due;
            sink_(pcm_.data() + from, due - from);
        }
        // Stops once the whole file has gone out. An empty file stops on the first tick, because 0
        // >= 0.
        if (sent_ >= pcm_.size()) {
            timer_.stop();
        }
    }

    AudioTestBackend* owner_;
    AudioStreamFormat format_;
    std::vector<uint8_t> pcm_;
    AudioBackend::CaptureSink sink_;
    std::chrono::steady_clock::time_point start_;
    size_t sent_ = 0;
    QTimer timer_;
};

// Accepts every write. played_ gathers the bytes from every output of the owner, while written_
// counts this stream alone.
class TestOutput : public AudioOutput {
  public:
    TestOutput(AudioTestBackend* owner, const AudioStreamFormat& format)
        : owner_(owner), rate_(ByteRate(format)), start_(std::chrono::steady_clock::now()) {}
    bool write(const uint8_t* data, size_t length) override {
        written_ += length;
        std::lock_guard<std::mutex> guard(owner_->lock_);
        owner_->played_.insert(owner_->played_.end(), data, data + length);
        // When a played file is set, it is opened in append mode and closed again on each write.
        if (!owner_->playedPath_.empty()) {
            std::ofstream out(owner_->playedPath_, std::ios::binary | std::ios::app);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
        }
        return true;
    }
    // Room as a device playing at the format's rate with three seconds of buffers would have.
    size_t bytesFree() const override {
        if (paused_) {
            return 0;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // Example: with rate 16000, 1 s after opening and 40000 bytes written, (1 + 3) * 16000 -
        // 40000 gives 24000 bytes free. Because start_ is never moved, time spent paused still
        // counts after resume().
        const double room = (seconds + 3.0) * rate_ - static_cast<double>(written_);
        return room > 0 ? static_cast<size_t>(room) : 0;
    }
    void pause() override { paused_ = true; }
    void resume() override { paused_ = false; }

  private:
    AudioTestBackend* owner_;
    uint32_t rate_;
    std::chrono::steady_clock::time_point start_;
    size_t written_ = 0;
    bool paused_ = false;
};

AudioTestBackend::AudioTestBackend(std::string capturePath, std::string playedPath)
    : capturePath_(std::move(capturePath)), playedPath_(std::move(playedPath)) {}

// Reads the whole capture file at open. A missing file returns null with "no capture file", and
// the counters change only when a stream is actually made.
std::unique_ptr<AudioCapture> AudioTestBackend::openCapture(const AudioStreamFormat& format, CaptureSink sink,
                                                            std::string* error) {
    std::ifstream in(capturePath_, std::ios::binary);
    if (!in) {
        if (error != nullptr) {
            *error = "no capture file";
        }
        return nullptr;
    }
    // The extra parentheses make this a vector built from the iterator range rather than a
    // function declaration.
    std::vector<uint8_t> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++open_;
        ++opened_;
    }
    return std::make_unique<TestCapture>(this, format, std::move(pcm), std::move(sink));
}

// Never fails, so the error argument is not used.
std::unique_ptr<AudioOutput> AudioTestBackend::openOutput(const AudioStreamFormat& format, std::string*) {
    return std::make_unique<TestOutput>(this, format);
}

// Returns a copy taken under the lock, so the caller is not affected by outputs writing later.
std::vector<uint8_t> AudioTestBackend::played() const {
    std::lock_guard<std::mutex> guard(lock_);
    return played_;
}

int AudioTestBackend::capturesOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

int AudioTestBackend::capturesOpened() const {
    std::lock_guard<std::mutex> guard(lock_);
    return opened_;
}

namespace {

// Stands in when the Qt module cannot be loaded: no stream opens.
class NoBackend : public AudioBackend {
  public:
    // why_ is the reason reported by both open calls.
    explicit NoBackend(std::string why) : why_(std::move(why)) {}
    std::unique_ptr<AudioCapture> openCapture(const AudioStreamFormat&, CaptureSink,
                                              std::string* error) override {
        if (error != nullptr) {
            *error = why_;
        }
        return nullptr;
    }
    std::unique_ptr<AudioOutput> openOutput(const AudioStreamFormat&, std::string* error) override {
        if (error != nullptr) {
            *error = why_;
        }
        return nullptr;
    }

  private:
    std::string why_;
};

} // namespace

// Example: a program at /opt/app/bin/player gives dir "/opt/app/bin/" and parent "/opt/app/", so
// the candidates are "/opt/app/bin/<module>" and then "/opt/app/lib/<module>".
std::vector<std::string> AudioQtModulePaths() {
    // The program's own file, whatever name it was started by.
    std::string self(PATH_MAX, '\0');
    // readlink does not add a terminator, so at most size - 1 bytes are read and the string is
    // then cut to the n bytes returned.
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    // With no path, the list is empty, and AudioQtBackendCreate then reports its initial reason,
    // "no program path".
    if (n <= 0) {
        return {};
    }
    self.resize(static_cast<size_t>(n));
    const std::string dir = self.substr(0, self.rfind('/') + 1);
    // Searches back from size - 2 to skip dir's own trailing slash. When dir is "/", parent stays
    // "/".
    const std::string parent = dir.size() > 1 ? dir.substr(0, dir.rfind('/', dir.size() - 2) + 1) : dir;
    return {dir + TBX_AUDIO_QT_MODULE_NAME, parent + "lib/" + TBX_AUDIO_QT_MODULE_NAME};
}

std::unique_ptr<AudioBackend> AudioQtBackendCreate(std::string* out_loaded) {
    if (out_loaded != nullptr) {
        out_loaded->clear();
    }
    void* module = nullptr;
    // why ends up holding the reason for the last candidate that failed.
    std::string why = "no program path";
    for (const std::string& path : AudioQtModulePaths()) {
        // Only a file that is there: a bare name would send dlopen searching the system.
        if (access(path.c_str(), F_OK) != 0) {
            why = path + ": not found";
            continue;
        }
        // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here; RTLD_LOCAL
        // keeps the module's symbols out of later symbol lookups.
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr) {
            if (out_loaded != nullptr) {
                *out_loaded = path;
            }
            break;
        }
        const char* err = dlerror();
        why = err != nullptr ? err : path;
    }
    if (module == nullptr) {
        // Each failure still yields a usable backend, one whose streams never open.
        TBX_F_LOG_SR_WriteLogF(1, "audio module not loaded: %s", why.c_str());
        return std::make_unique<NoBackend>("no audio module");
    }
    // Kept loaded for the life of the program.
    auto create = reinterpret_cast<AudioBackend* (*)()>(dlsym(module, "tbx_audio_qt_create"));
    // The module stays loaded even when its entry point is missing.
    if (create == nullptr) {
        return std::make_unique<NoBackend>("no audio module entry");
    }
    // The entry point returns a new object, and the unique_ptr takes ownership of it.
    return std::unique_ptr<AudioBackend>(create());
}

// The Qt backend is made on the first call that finds no test backend set, with the function-local
// static initialised once even across threads. After that it is reused, including after a test
// clears its own backend.
AudioBackend& AudioBackend::current() {
    if (AudioBackend* b = g_forTest.load()) {
        return *b;
    }
    static const std::unique_ptr<AudioBackend> qt = AudioQtBackendCreate();
    return *qt;
}

// Does not take ownership: the caller keeps the backend alive while it is set.
void AudioBackend::setCurrent(AudioBackend* backend) {
    g_forTest.store(backend);
}
