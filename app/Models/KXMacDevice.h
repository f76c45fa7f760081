// This computer's identity towards the cloud service: sent as the client id at login and
// registration and as the push target of the alarm settings.
#pragma once

#include <string>
#include <vector>

class KXMacDevice {
  public:
    // An application-specific id derived from the machine id (/etc/machine-id, else
    // /var/lib/dbus/machine-id): the first 24 lower-case hex digits of the desktop's
    // application-specific machine id (a keyed hash), so that it fits the core's client-id
    // fields; the same on every call and every run, and the machine id cannot be recovered
    // from it. Empty when no machine id can be read.
    static std::string serialNumber();

    // The same from the first of these files that holds a valid machine id.
    static std::string serialNumberFromFiles(const std::vector<std::string>& machineIdFiles);
};
