/*
 * Keeps the login server's settings in SRUserDefaults under fixed keys, falling back to the
 * current brand's address and port when none is stored. The password goes to SRPasswordStore under
 * the stored user, so setUser must come before setPassword for it to be kept under the new name.
 * Ports and the parent node id are stored as text and parsed here.
 */
#include "SRServerInfo.h"

#include "SRPasswordStore.h"
#include "SRUserDefaults.h"
#include "ZelvConfig.h"

#include <charconv>

namespace {

const char kAddress[] = "serveraddress";
const char kPort[] = "serverport";
const char kUser[] = "serveruser";
const char kAutoPlay[] = "serverautoplay";
const char kSaved[] = "serversaved";
const char kPtzSpeed[] = "serverptzspeed";
const char kParentNodeId[] = "parentNodeId";
const char kLanBroadcast[] = "lanbroadcastaddress";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::string SRServerInfo::serverAddress() {
    // value_or takes its argument eagerly, so the brand is asked even when an address is stored.
    return SRUserDefaults::store().stringForKey(kAddress).value_or(ZelvConfig::current().serverAddress());
}

std::string SRServerInfo::lanBroadcastAddress() {
    return SRUserDefaults::store().stringForKey(kLanBroadcast).value_or("");
}

void SRServerInfo::setServerAddress(const std::string& address) {
    SRUserDefaults::store().setString(kAddress, address);
}

std::string SRServerInfo::serverPort() {
    return SRUserDefaults::store().stringForKey(kPort).value_or(
        std::to_string(ZelvConfig::current().serverPort()));
}

void SRServerInfo::setServerPort(const std::string& port) {
    SRUserDefaults::store().setString(kPort, port);
}

uint16_t SRServerInfo::serverPortNumber() {
    return portFromText(serverPort());
}

// Skips leading blanks, takes an optional sign, then reads digits up to the first non-digit,
// ignoring the rest. For example, " 8300abc" gives 8300, "70000" gives 0, "-1" gives 0 and ""
// gives 0.
uint16_t SRServerInfo::portFromText(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        // Checked after each digit, so value never exceeds 655359 and cannot wrap the 32 bits.
        if (value > 65535) {
            return 0;
        }
    }
    return negative ? 0 : static_cast<uint16_t>(value);
}

std::string SRServerInfo::user() {
    return SRUserDefaults::store().stringForKey(kUser).value_or("");
}

void SRServerInfo::setUser(const std::string& user) {
    SRUserDefaults::store().setString(kUser, user);
}

std::string SRServerInfo::password() {
    // With no stored user this is "", since SRPasswordStore refuses an empty user.
    return SRPasswordStore::password(user());
}

void SRServerInfo::setPassword(const std::string& password) {
    SRPasswordStore::setPassword(user(), password);
}

void SRServerInfo::removePassword() {
    SRPasswordStore::removePassword(user());
}

bool SRServerInfo::canKeepPassword() {
    return SRPasswordStore::isAvailable();
}

bool SRServerInfo::isAutoPlay() {
    return SRUserDefaults::store().boolForKey(kAutoPlay);
}

void SRServerInfo::setIsAutoPlay(bool on) {
    SRUserDefaults::store().setBool(kAutoPlay, on);
}

bool SRServerInfo::isSavePassword() {
    return SRUserDefaults::store().boolForKey(kSaved);
}

void SRServerInfo::setIsSavePassword(bool on) {
    SRUserDefaults::store().setBool(kSaved, on);
}

int SRServerInfo::ptzSpeed() {
    const std::optional<int64_t> speed = SRUserDefaults::integer(kPtzSpeed);
    // An unset value, or one outside 1..10, reads as 10.
    if (speed && *speed >= 1 && *speed <= 10) {
        return static_cast<int>(*speed);
    }
    return 10;
}

void SRServerInfo::setPTZSpeed(int speed) {
    // Speeds outside 1..7 are ignored and leave the stored value unchanged.
    if (speed >= 1 && speed <= 7) {
        SRUserDefaults::store().setInteger(kPtzSpeed, speed);
    }
}

uint64_t SRServerInfo::parentNodeId() {
    const std::optional<std::string> text = SRUserDefaults::store().stringForKey(kParentNodeId);
    if (!text) {
        return 0;
    }
    size_t begin = 0;
    size_t end = text->size();
    while (begin < end && isBlank((*text)[begin])) {
        ++begin;
    }
    while (end > begin && isBlank((*text)[end - 1])) {
        --end;
    }
    uint64_t id = 0;
    const char* first = text->data() + begin;
    const char* last = text->data() + end;
    // from_chars accepts no sign and reports overflow through ec, so "+42" and anything above
    // 2^64-1 fail.
    const auto [ptr, ec] = std::from_chars(first, last, id);
    // An empty text after trimming, an overflow or trailing non-digits all give 0. For example, "
    // 42 " gives 42 but "42x" gives 0.
    if (first == last || ec != std::errc() || ptr != last) {
        return 0;
    }
    return id;
}

void SRServerInfo::setParentNodeId(uint64_t nodeId) {
    // As decimal text: node ids use all 64 bits, above what a signed stored integer holds.
    SRUserDefaults::store().setString(kParentNodeId, std::to_string(nodeId));
}
