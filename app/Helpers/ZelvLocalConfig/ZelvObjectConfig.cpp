/*
 * Gives the base brand's fixed values, which a derived brand replaces by overriding them. The
 * privacy text is looked up through SRLocalizedString on each call rather than fixed.
 */
#include "ZelvObjectConfig.h"

#include "SRLocalizable.h"

std::string ZelvObjectConfig::serverAddress() const {
    return "cloud.sorna.example";
}

int ZelvObjectConfig::serverPort() const {
    return 8300;
}

QString ZelvObjectConfig::privacyInfo() const {
    return SRLocalizedString("Privacy Info");
}

int ZelvObjectConfig::defaultVendorId() const {
    return 1009; // SRSP
}

int ZelvObjectConfig::defaultPort() const {
    return 5800;
}

int ZelvObjectConfig::defaultMaxChannel() const {
    return 4;
}

bool ZelvObjectConfig::isSupportBackplay() const {
    return true;
}
