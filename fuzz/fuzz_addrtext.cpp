// Address texts: MAC texts, dotted IPv4 texts, literal checks, the NAT64 mappings and
// hexadecimal texts.
#include "TBX_SYS_FuncShare.h"
#include "TBX_SYS_Socket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks an output capacity of 1 to 72 for the IPv4 and IPv6 texts. The
    // remaining bytes, terminated, are the text under test.
    int cap = data[0] % 72 + 1;
    auto text = std::make_unique<char[]>(size);
    std::memcpy(text.get(), data + 1, size - 1);
    text[size - 1] = '\0';
    const char* s = text.get();

    unsigned char mac[6];
    int valid = TBX_F_SYS_CheckMacStrAddr(s);
    // The checker and the parser must agree on every text. A valid MAC text must also print back
    // equal to itself, apart from letter case.
    if (TBX_F_SYS_GetBitMacAddr(s, mac) != valid) {
        abort();
    }
    if (valid) {
        auto back = std::make_unique<char[]>(TBX_D_SYS_MAC_TEXT_SIZE);
        TBX_F_SYS_GetStringMacAddr(mac, back.get());
        if (strcasecmp(back.get(), s) != 0) {
            abort();
        }
    }

    uint32_t host = TBX_F_SYS_IpaddrStrToHostIpaddr(s);
    // A nonzero address counts as parsed and must print back exactly as given.
    if (host != 0) {
        auto back = std::make_unique<char[]>(TBX_D_SYS_IPV4_TEXT_SIZE);
        TBX_F_SYS_GetIpaddrStrByHost(host, back.get());
        if (std::strcmp(back.get(), s) != 0) {
            abort();
        }
    }

    // Their results are ignored; these calls only have to run without a sanitizer report.
    TBX_F_SYS_SOCKET_CheckIpaddr(s);
    TBX_F_SYS_SOCKET_Ipv6(s);
    TBX_F_SYS_HexStrToDWORD(s);

    auto out = std::make_unique<char[]>(static_cast<size_t>(cap));
    // A successful call must leave a terminated text inside cap bytes.
    if (TBX_F_SYS_SOCKET_GetIPV4(s, out.get(), cap) && std::strlen(out.get()) >= static_cast<size_t>(cap)) {
        abort();
    }
    if (TBX_F_SYS_SOCKET_GetIPV6(s, out.get(), cap)) {
        auto v4 = std::make_unique<char[]>(TBX_D_SYS_IPADDR_SIZE);
        // A mapped IPv4 text comes back unchanged.
        if (TBX_F_SYS_SOCKET_CheckIpaddr(s) && !TBX_F_SYS_SOCKET_Ipv6(s) &&
            (!TBX_F_SYS_SOCKET_GetIPV4(out.get(), v4.get(), TBX_D_SYS_IPADDR_SIZE) ||
             std::strcmp(v4.get(), s) != 0)) {
            abort();
        }
    }
    return 0;
}
