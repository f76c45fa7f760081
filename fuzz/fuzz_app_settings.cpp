// The application's settings values read from a settings file of untrusted text (edited by
// hand, or left by another version), and the machine-id file read for the client id.
// The LAN broadcast address of the settings is taken exactly when it is an IPv4 address (and
// then is the LAN requests' target); the device net-port account, any text, makes no server
// without a port.
//
// Input: byte 0 picks what the rest is: the settings file (even) or the machine-id file
// (odd). Every value read from the settings keeps its range: the PTZ speed 1 to 10, the
// stored integers and the parent node id exactly what the C library reads from the whole
// trimmed text (else the default), the port number the port text's; a folder is never
// empty. The client id is 24 lower-case hex digits exactly when the file holds a machine id
// (32 hex digits, at most a newline after them, not all zero), else empty.
#include "ConfigParamTool.h"
#include "DEVEvizuv.h"
#include "DeviceNetPortClient.h"
#include "FilePathManager.h"
#include "KXMacDevice.h"
#include "PFUserDefaults.h"
#include "SRServerInfo.h"
#include "SRUserDefaults.h"
#include "TBX_MPI_MON_LanDevRequ.h"
#include "fuzz_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

std::string g_dir;

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(fwrite(data, 1, size, f) == size);
    fclose(f);
}

std::string Trimmed(const std::string& s) {
    const char* blanks = " \t\n\r\v\f";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// What strtoll makes of the whole trimmed text, when it takes all of it.
std::optional<int64_t> Whole(const std::string& text, bool unsignedValue) {
    const std::string t = Trimmed(text);
    if (t.empty() || t.find('\0') != std::string::npos || isspace(static_cast<unsigned char>(t[0])) ||
        (unsignedValue && !isdigit(static_cast<unsigned char>(t[0]))) ||
        (t.size() > 1 && t.compare(0, 2, "+-") == 0)) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long long v = unsignedValue ? static_cast<long long>(std::strtoull(t.c_str(), &end, 10))
                                      : std::strtoll(t.c_str(), &end, 10);
    if (errno == ERANGE || end != t.c_str() + t.size()) {
        return std::nullopt;
    }
    return v;
}

void Settings(const uint8_t* data, size_t size) {
    // A file of its own for every input: the settings library caches what it read by path.
    static unsigned counter = 0;
    const std::string path = g_dir + "/settings-" + std::to_string(++counter) + ".ini";
    WriteFile(path, data, size);
    tbxpf::UserDefaults store(path);
    tbxpf::UserDefaults* before = SRUserDefaults::setStore(&store);

    const int speed = SRServerInfo::ptzSpeed();
    Check(speed >= 1 && speed <= 10);
    Check(SRServerInfo::serverPortNumber() == SRServerInfo::portFromText(SRServerInfo::serverPort()));
    (void)SRServerInfo::serverAddress();
    (void)SRServerInfo::user();
    (void)SRServerInfo::isAutoPlay();
    (void)SRServerInfo::isSavePassword();
    (void)ConfigParamTool::isAutoPlay();
    (void)ConfigParamTool::isShowTitle();

    // The parent node id: an unsigned decimal of all 64 bits, else 0.
    const std::optional<std::string> node = store.stringForKey("parentNodeId");
    if (node) {
        const std::optional<int64_t> want = Whole(*node, true);
        Check(SRServerInfo::parentNodeId() == (want ? static_cast<uint64_t>(*want) : 0));
    }
    // Integers: the whole trimmed text as a signed decimal, else none.
    for (const char* key : {"kMaxMinRecord", "kPriorityType", "serverptzspeed"}) {
        const std::optional<std::string> text = store.stringForKey(key);
        const std::optional<int64_t> got = SRUserDefaults::integer(key);
        Check(text.has_value() || !got.has_value());
        if (text) {
            Check(got == Whole(*text, false));
        }
        (void)store.integerForKey(key);
        (void)store.doubleForKey(key);
        (void)store.boolForKey(key);
    }
    (void)ConfigParamTool::maxSecondRecord();
    (void)ConfigParamTool::priority();
    Check(!FilePathManager::imageFolderPath().isEmpty());
    Check(!FilePathManager::videoFolderPath().isEmpty());

    const std::string broadcast = SRServerInfo::lanBroadcastAddress();
    Check(broadcast == store.stringForKey("lanbroadcastaddress").value_or(""));
    if (!broadcast.empty()) {
        in_addr a{};
        const bool dotted = broadcast.size() < 16 && broadcast.find('\0') == std::string::npos &&
                            inet_pton(AF_INET, broadcast.c_str(), &a) == 1;
        Check((DEVEvizuv::setLanBroadcastAddress(broadcast) == 0) == dotted);
        if (dotted) {
            char target[16];
            TBX_F_MPI_MON_LAN_GetTarget(target, nullptr, nullptr);
            Check(broadcast == target);
        }
    }
    // The net-port client reads its account from the application's own settings.
    if (const std::optional<std::string> account = store.stringForKey(DeviceNetPortClient::kAccountKey)) {
        tbxpf::UserDefaults& standard = tbxpf::UserDefaults::standardUserDefaults();
        Check(standard.setString(DeviceNetPortClient::kAccountKey, *account));
        Check(DeviceNetPortClient::initClientWithServerInfo("127.0.0.1", 0) == 1 &&
              DeviceNetPortClient::serverHandle() == nullptr);
        standard.removeObjectForKey(DeviceNetPortClient::kAccountKey);
    }

    SRUserDefaults::setStore(before);
    unlink(path.c_str());
}

void MachineId(const uint8_t* data, size_t size) {
    const std::string path = g_dir + "/machine-id";
    WriteFile(path, data, size);
    const std::string id = KXMacDevice::serialNumberFromFiles({path});
    size_t len = size;
    if (len == 33 && data[32] == '\n') {
        len = 32;
    }
    bool valid = len == 32;
    bool zero = true;
    for (size_t i = 0; valid && i < len; ++i) {
        valid = isxdigit(data[i]) != 0;
        zero = zero && data[i] == '0';
    }
    valid = valid && !zero;
    Check(id.size() == (valid ? 24u : 0u));
    for (char c : id) {
        Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Folders the settings name by default land in a home of this run's own.
    char home[] = "/tmp/fuzz_app_settings.XXXXXX";
    Check(mkdtemp(home) != nullptr);
    g_dir = home;
    atexit([] { std::filesystem::remove_all(g_dir); });
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", home, 1);
    setenv("XDG_DATA_HOME", home, 1);
    setenv("XDG_DOWNLOAD_DIR", home, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_dir.empty()) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    if (size < 1) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        Settings(data + 1, size - 1);
    } else {
        MachineId(data + 1, size - 1);
    }
    return 0;
}
