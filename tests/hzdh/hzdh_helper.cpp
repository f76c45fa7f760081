/*
 * Implements the helpers shared by the HZDH tests. A module subclass reads its clock from a field
 * that the tests advance. Other helpers build device packets, pull the sent bytes out of up-calls,
 * and drive a camera connect through the fake bus. OpenLink opens a requested connection,
 * ConnectToLogin stops once the login request has gone out, and ConnectAndLogin adds the device's
 * success answer, so a test can stop at any stage. Expected ciphers and A-law bytes come from
 * python scripts run as child processes. Ciphers are cached by key and text, so PeerCipher only
 * starts python for a pair that has not been seen yet.
 */
#include "hzdh_helper.h"

#include "TBX_PVM_OrderBody.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace hzdhtest {

namespace {
// A function-local static, so the map exists on first use whatever order statics are set up in.
// Each key is the cipher key, a newline and the text; each value is the cipher bytes read back
// from python.
std::map<std::string, std::vector<uint8_t>>& CipherCache() {
    static std::map<std::string, std::vector<uint8_t>> cache;
    return cache;
}
} // namespace

// The base gets a clock callback with this object as its user pointer. Clock casts the pointer
// back and returns now, so a test moves time just by changing now.
TestModule::TestModule() : TBX_C_PVM_DP_HZDH_Protocol(_TBX_S_SYS_CLOCK{&TestModule::Clock, this}) {}

// Uninitialises the protocol module when the test object goes away.
TestModule::~TestModule() {
    TBX_F_PVM_UninitDevProtocolModule();
}

// The user pointer must be the TestModule given in the constructor; it is only read, never
// changed.
int64_t TestModule::Clock(void* user) {
    return static_cast<TestModule*>(user)->now;
}

// Builds a 32-byte head with cmd at byte 0 and the extension length as a u32 at 4. It then writes
// each (offset, byte) field, so a field placed at 4..7 would overwrite the length. Example:
// Packet(0xB0, {{16, 7}}) gives 32 bytes with 0xB0 at 0 and 7 at 16.
std::vector<uint8_t> Packet(uint8_t cmd, std::initializer_list<std::pair<size_t, uint8_t>> fields,
                            const std::vector<uint8_t>& ext) {
    Fix p(32);
    p.u8(0, cmd).u32(4, static_cast<uint32_t>(ext.size()));
    for (const auto& [at, v] : fields)
        p.u8(at, v);
    p.b.insert(p.b.end(), ext.begin(), ext.end());
    return p.b;
}

std::vector<uint8_t> WireOf(const UpMsg& m) {
    // Any other kind of up-call maps to an empty vector, so comparing it with a packet fails
    // instead of throwing.
    return m.NetFunc() == NET_SEND_DATA ? m.Body() : std::vector<uint8_t>{};
}

// Keeps the send order and drops every up-call that is not NET_SEND_DATA.
std::vector<std::vector<uint8_t>> Wires(const std::vector<UpMsg>& ups) {
    std::vector<std::vector<uint8_t>> out;
    for (const UpMsg& m : ups)
        if (m.NetFunc() == NET_SEND_DATA)
            out.push_back(m.Body());
    return out;
}

std::vector<UpMsg> OpenLink(FakeBus& bus, Link& link, uint32_t busId, int result) {
    link.busId = busId;
    // The module's logic connection id is read from offset 316 of its connect request. Later
    // DeliverData calls address the connection by this id and busId.
    link.logic = link.request.U32(316);
    // The acknowledgement alone must produce no up-calls. What the module sends once connected
    // comes back from FinishConnect, with result 0 for success.
    EXPECT_TRUE(bus.AckConnect(link.request, busId).empty());
    return bus.FinishConnect(link.request, busId, result);
}

Link ConnectToLogin(FakeBus& bus, uint32_t cam, const Target& t, uint32_t busId,
                    std::vector<uint8_t>* login) {
    Link link;
    // The order's transaction id is the camera id with the top bit set.
    std::vector<UpMsg> ups =
        bus.Order(tbxharness::MakeOrder(ORDER_CAMERA_CONNECT, static_cast<uint32_t>(bus.VendorId()),
                                        0x80000000u | cam, ConnectBody(bus.VendorId(), cam, t)));
    // Exactly one up-call, a TCP connect, is expected. Anything else fails the test and returns a
    // default Link with zero ids.
    if (ups.size() != 1 || ups[0].NetFunc() != NET_TCP_CONNECT) {
        ADD_FAILURE() << "no order connection requested";
        return link;
    }
    link.request = ups[0];
    std::vector<UpMsg> sent = OpenLink(bus, link, busId);
    // Opening the order connection must make the module send exactly one packet, the login
    // request, which is copied to *login when asked for.
    EXPECT_EQ(sent.size(), 1u);
    if (login != nullptr)
        *login = sent.empty() ? std::vector<uint8_t>{} : WireOf(sent[0]);
    return link;
}

Link ConnectAndLogin(FakeBus& bus, uint32_t cam, const Target& t, uint32_t busId, uint32_t loginId) {
    Link link = ConnectToLogin(bus, cam, t, busId, nullptr);
    Fix answer(32);
    // A login answer is command 0xB0 with the login id as a u32 at 16. Bytes 8 and 9 stay zero
    // here; the refusal tests put result and reason there.
    answer.u8(0, 0xB0).u32(16, loginId);
    std::vector<UpMsg> ups = bus.DeliverData(link.logic, link.busId, answer.b);
    // The answer must finish the pending CAMERA_CONNECT with one up-call whose result is 0.
    EXPECT_EQ(ups.size(), 1u);
    if (!ups.empty()) {
        EXPECT_EQ(ups[0].OrderCode(), ORDER_CAMERA_CONNECT);
        EXPECT_EQ(ups[0].Result(), 0);
    }
    return link;
}

// Lowercase hex, two digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff".
std::string Hex(const std::vector<uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

std::vector<uint8_t> Unhex(const std::string& s) {
    std::vector<uint8_t> out;
    // Reads pairs of digits and ignores an odd trailing digit. A pair with no leading hex digit
    // makes std::stoi throw.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

void PeerCiphers(const std::vector<std::string>& texts, const std::string& key) {
    // One python process serves all the texts. The key and each text are passed as hex arguments,
    // and the script is expected to print one hex cipher per line in the same order.
    std::string cmd = "python3 " + tbxtest::SourceDir() + "/peers/hzdh_device.py des 0 e " +
                      Hex(std::vector<uint8_t>(key.begin(), key.end()));
    for (const std::string& t : texts)
        cmd += " " + Hex(std::vector<uint8_t>(t.begin(), t.end()));
    std::string out;
    EXPECT_EQ(tbxtest::RunCommand(cmd, &out), 0);
    size_t at = 0;
    // Walks the output one line per text. When lines run out, at moves to the end of the output,
    // so each remaining text is cached as an empty cipher.
    for (const std::string& t : texts) {
        const size_t end = out.find('\n', at);
        CipherCache()[key + "\n" + t] =
            Unhex(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
}

std::vector<uint8_t> PeerCipher(const std::string& text, const std::string& key) {
    // On a miss, python runs for this text alone and the map is searched again. The second lookup
    // relies on PeerCiphers having stored the entry.
    auto it = CipherCache().find(key + "\n" + text);
    if (it == CipherCache().end()) {
        PeerCiphers({text}, key);
        it = CipherCache().find(key + "\n" + text);
    }
    return it->second;
}

std::vector<uint8_t> DeviceAlaw(const std::vector<uint8_t>& pcm) {
    std::string out;
    // The PCM goes in as hex on argv[1] and the peers directory on argv[2], so that peer_media can
    // be imported. The A-law bytes come back as one hex line.
    EXPECT_EQ(
        tbxtest::RunCommand("python3 -c 'import sys; sys.path.insert(0, sys.argv[2]); import peer_media; "
                            "print(peer_media.lin2alaw(bytes.fromhex(sys.argv[1])).hex())' " +
                                Hex(pcm) + " " + tbxtest::SourceDir() + "/peers",
                            &out),
        0);
    // Trailing line ends are stripped. A CR LF pair left in place would be read as a hex pair and
    // make stoi throw.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return Unhex(out);
}

} // namespace hzdhtest
