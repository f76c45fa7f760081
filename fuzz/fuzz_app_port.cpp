// The port text of the settings (typed by the user, or edited by hand in the settings file)
// read as a port number: the C library's strtoll is the reference for what the leading
// number is, and a value outside 0..65535 must read as 0, never as a wrapped port.
#include "SRServerInfo.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint16_t port = SRServerInfo::portFromText(text);

    // strtoll reads up to the first zero byte; so does the port parse (a zero is no digit).
    const std::string upToZero(text.c_str());
    errno = 0;
    char* end = nullptr;
    const long long reference = std::strtoll(upToZero.c_str(), &end, 10);
    long long expect = reference;
    if (errno == ERANGE || reference < 0 || reference > 65535) {
        expect = 0;
    }
    if (port != expect) {
        std::abort();
    }
    return 0;
}
