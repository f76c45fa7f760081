/*
 * Answers each brand value from build macros. The two static methods share one atomic pointer,
 * which picks this build's brand or the one installed by setCurrent.
 */
#include "ZelvConfig.h"

#include "SRLocalizable.h"

#include <atomic>

namespace {

// Null means no brand was set. Only the pointer is kept and nothing deletes it, so a set brand
// must outlive its use.
std::atomic<const ZelvObjectConfig*> g_brand{nullptr};

} // namespace

std::string ZelvConfig::serverAddress() const {
    return TBX_BRAND_SERVER_ADDRESS;
}

int ZelvConfig::serverPort() const {
    return TBX_BRAND_SERVER_PORT;
}

QString ZelvConfig::privacyInfo() const {
    return SRLocalizedString(TBX_BRAND_PRIVACY_KEY);
}

int ZelvConfig::defaultVendorId() const {
    return TBX_BRAND_VENDOR_ID;
}

int ZelvConfig::defaultPort() const {
    return TBX_BRAND_DEVICE_PORT;
}

int ZelvConfig::defaultMaxChannel() const {
    return TBX_BRAND_MAX_CHANNEL;
}

bool ZelvConfig::isSupportBackplay() const {
    // Any nonzero build setting offers playback.
    return TBX_BRAND_BACKPLAY != 0;
}

const ZelvObjectConfig& ZelvConfig::current() {
    // Built once, on the first call, and kept for the life of the program.
    static const ZelvConfig build;
    const ZelvObjectConfig* brand = g_brand.load();
    return brand != nullptr ? *brand : build;
}

const ZelvObjectConfig* ZelvConfig::setCurrent(const ZelvObjectConfig* brand) {
    return g_brand.exchange(brand);
}
