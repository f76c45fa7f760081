// The account password kept by the desktop's secret store (the Secret Service on the session
// bus), keyed by user name, so that it never lies in the settings file. When no secret
// service runs on the session bus nothing is kept and nothing is read.
#pragma once

#include <string>

class SRPasswordStore {
  public:
    // A secret service owns its name on the session bus now. A service that could only be
    // started on demand does not count: it would have to ask for a new keyring's password.
    static bool isAvailable();
    // The password kept for the user; "" when none is kept or no store is reachable.
    static std::string password(const std::string& user);
    // Keeps the password for the user in the default collection, replacing an older one.
    static bool setPassword(const std::string& user, const std::string& password);
    // Forgets the user's password; true also when none was kept.
    static bool removePassword(const std::string& user);
};
