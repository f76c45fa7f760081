// The brand of this build. Its values are build settings (app/CMakeLists.txt).
#pragma once

#include "ZelvObjectConfig.h"

class ZelvConfig : public ZelvObjectConfig {
  public:
    std::string serverAddress() const override;
    int serverPort() const override;
    QString privacyInfo() const override;
    int defaultVendorId() const override;
    int defaultPort() const override;
    int defaultMaxChannel() const override;
    bool isSupportBackplay() const override;

    // The brand the application asks: this build's ZelvConfig, or the one a test set.
    static const ZelvObjectConfig& current();
    // Puts another brand in place (none: back to this build's); returns the one before.
    // Meant for tests, on the GUI thread before the windows that read it are made.
    static const ZelvObjectConfig* setCurrent(const ZelvObjectConfig* brand);
};
