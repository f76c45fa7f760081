/*
 * Wraps libsecret's synchronous password calls under one schema with a single "user" attribute.
 * Each call first requires a non-empty user and a positive isAvailable, which asks the session bus
 * whether the secret service's name has an owner. Otherwise the call returns before touching
 * libsecret. Errors are cleared and surface only as the return value.
 */
#include "SRPasswordStore.h"

#include <libsecret/secret.h>

namespace {

const char kServiceName[] = "org.freedesktop.secrets";
const int kBusTimeoutMs = 3000;

const SecretSchema* schema() {
    // Built once. The attribute list ends with a null-named entry, which libsecret needs to find
    // its end.
    static const SecretSchema s = {
        TBX_PASSWORD_SCHEMA,
        SECRET_SCHEMA_NONE,
        {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &s;
}

} // namespace

bool SRPasswordStore::isAvailable() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    // NameHasOwner only asks the bus daemon. Unlike a call to the service itself, it cannot start
    // the service.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    // The bus reference is dropped whether or not a reply arrived.
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

std::string SRPasswordStore::password(const std::string& user) {
    if (user.empty() || !isAvailable()) {
        return "";
    }
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "user", user.c_str(), nullptr);
    // A lookup error and a missing entry both end as "".
    g_clear_error(&error);
    if (found == nullptr) {
        return "";
    }
    std::string password(found);
    secret_password_free(found);
    return password;
}

bool SRPasswordStore::setPassword(const std::string& user, const std::string& password) {
    if (user.empty() || !isAvailable()) {
        return false;
    }
    GError* error = nullptr;
    // The build's label followed by the user in parentheses, shown by keyring tools.
    const std::string label = std::string(TBX_PASSWORD_LABEL) + " (" + user + ")";
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                   nullptr, &error, "user", user.c_str(), nullptr);
    g_clear_error(&error);
    return ok != FALSE;
}

bool SRPasswordStore::removePassword(const std::string& user) {
    if (user.empty() || !isAvailable()) {
        return false;
    }
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "user", user.c_str(), nullptr);
    // Success is judged only by the absence of an error, so clearing a password that was never
    // kept counts as true.
    const bool ok = error == nullptr;
    g_clear_error(&error);
    return ok;
}
