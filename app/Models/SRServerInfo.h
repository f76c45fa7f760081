// Server and login settings, the PTZ speed and the directory that receives new devices,
// over the settings store. Unset keys read as the brand's or the fixed defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class SRServerInfo {
  public:
    // "serveraddress"; the brand's server when unset.
    static std::string serverAddress();
    static void setServerAddress(const std::string& address);

    // "serverport", the text as the user typed it; the brand's port as "%d" when unset.
    static std::string serverPort();
    // Stored as given, unchecked.
    static void setServerPort(const std::string& port);
    // The stored port text read as a port number (portFromText).
    static uint16_t serverPortNumber();

    // The integer parse of a port text: leading blanks, an optional sign, then the leading
    // decimal digits; 0 when there are none. A negative value or one above 65535 is 0
    // rather than the 16-bit port it would wrap to.
    static uint16_t portFromText(std::string_view text);

    // "lanbroadcastaddress": where the LAN search, the LAN device changes and the bus's LAN
    // broadcast channel send in place of "255.255.255.255" (a run kept on this machine
    // writes "127.255.255.255");
    // "" when unset. Not shown in any window.
    static std::string lanBroadcastAddress();

    // "serveruser"; "" when unset.
    static std::string user();
    static void setUser(const std::string& user);

    // The password kept for the stored user in the desktop's secret store (SRPasswordStore),
    // never in the settings file ("serverpassword" stays unset). "" when none is kept or no
    // secret store is reachable; then setPassword keeps nothing.
    static std::string password();
    static void setPassword(const std::string& password);
    // Forgets the stored user's kept password.
    static void removePassword();
    // A secret store is reachable, so that a password can be kept.
    static bool canKeepPassword();

    // "serverautoplay": log in automatically at start.
    static bool isAutoPlay();
    static void setIsAutoPlay(bool on);

    // "serversaved": keep the password.
    static bool isSavePassword();
    static void setIsSavePassword(bool on);

    // "serverptzspeed": the stored value when it is 1 to 10, else 10.
    static int ptzSpeed();
    // Stores 1 to 7 only; any other value changes nothing.
    static void setPTZSpeed(int speed);

    // "parentNodeId": the directory that receives new devices; 0 when unset or unreadable.
    static uint64_t parentNodeId();
    static void setParentNodeId(uint64_t nodeId);
};
