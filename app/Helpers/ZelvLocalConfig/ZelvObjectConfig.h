// The brand configuration: the values one build of the application carries for its brand
// (default cloud server and port, device defaults for the device forms, whether remote
// playback is offered, the privacy text). ZelvObjectConfig holds the service's own values;
// each brand derives from it and overrides every one.
//
// The application always asks ZelvConfig::current(), which is this build's ZelvConfig
// unless a test put another brand in its place.
#pragma once

#include <QString>

#include <string>

class ZelvObjectConfig {
  public:
    virtual ~ZelvObjectConfig() = default;

    virtual std::string serverAddress() const;
    virtual int serverPort() const;
    // The localized privacy text.
    virtual QString privacyInfo() const;
    virtual int defaultVendorId() const;
    virtual int defaultPort() const;
    virtual int defaultMaxChannel() const;
    virtual bool isSupportBackplay() const;
};
