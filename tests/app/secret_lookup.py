#!/usr/bin/python3
"""Prints the secrets of the session bus's Secret Service whose items carry all the given
attributes, one line each, read over D-Bus with the service's own "plain" session: an
independent reading of what the client kept.

usage: secret_lookup.py NAME=VALUE...
"""
import sys

import dbus

bus = dbus.SessionBus()
service = dbus.Interface(bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"),
                         "org.freedesktop.Secret.Service")
_, session = service.OpenSession("plain", dbus.String("", variant_level=1))
attributes = dict(a.split("=", 1) for a in sys.argv[1:])
unlocked, locked = service.SearchItems(attributes)
if locked:
    print("LOCKED")
    sys.exit(2)
secrets = service.GetSecrets(unlocked, session)
for path in sorted(unlocked):
    print(bytes(secrets[path][2]).decode("utf-8"))
