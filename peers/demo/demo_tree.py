#!/usr/bin/env python3
"""The demo's users and device tree (tree.json beside this file) for scripts/run.

tree.json is in the simulated platform server's own --tree format (see the top of
peers/platform_server.py). The devices' ports are not known before the simulated devices
start, so a node's connection string ("conn") holds a placeholder in place of the port:
"DevPort=@dvr". This tool fills them in.

Commands:
  demo_tree.py account FILE
      Prints "<user> <password>" of the file's first user (the demo user).
  demo_tree.py fill FILE OUT NAME=PORT [NAME=PORT ...]
      Writes FILE to OUT with every "DevPort=@NAME" of a connection string set to PORT.
      Fails (status 1, nothing written) when a placeholder has no port given, a port is
      not 1 to 65535, or a port is given that no connection string asks for.
  demo_tree.py lan FILE BIND NS_PORT SDK_PORT
      Prints the settings of the simulated LAN peer (peers/lan_device.py) that answers the
      LAN search with the devices of FILE (a filled tree): each DVR and IP camera with a
      connection string, from the address of that string, with its id, name, user, channel
      count (a DVR's camera nodes) and port; the peer binds BIND and the two LAN ports.
"""

import json
import sys


def fail(text):
    sys.exit("demo_tree.py: " + text)


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError) as e:
        fail("cannot read %s: %s" % (path, e))
    if not isinstance(doc, dict) or not isinstance(doc.get("users"), dict):
        fail("%s holds no \"users\" object" % path)
    return doc


def account(path):
    users = load(path)["users"]
    if not users:
        fail("%s names no user" % path)
    user, entry = next(iter(users.items()))
    print(user, entry.get("password", ""))


def parse_ports(pairs):
    ports = {}
    for pair in pairs:
        name, sep, value = pair.partition("=")
        if not sep or not name or not value.isdigit() or not 1 <= int(value) <= 65535:
            fail("'%s' is no NAME=PORT with a port of 1 to 65535" % pair)
        ports[name] = int(value)
    return ports


def fill_conn(conn, ports, used):
    """The connection string with its port placeholder replaced."""
    out = []
    for item in conn.split(","):
        name, sep, value = item.partition("=")
        if sep and name == "DevPort" and value.startswith("@"):
            key = value[1:]
            if key not in ports:
                fail("no port given for the placeholder @%s" % key)
            used.add(key)
            item = "DevPort=%d" % ports[key]
        out.append(item)
    return ",".join(out)


def fill(path, out_path, pairs):
    doc = load(path)
    ports = parse_ports(pairs)
    used = set()
    for entry in doc["users"].values():
        for node in entry.get("nodes", []):
            if isinstance(node.get("conn"), str):
                node["conn"] = fill_conn(node["conn"], ports, used)
    unused = sorted(set(ports) - used)
    if unused:
        fail("no connection string asks for %s" % ", ".join("@" + n for n in unused))
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(doc, f, indent=2)
        f.write("\n")


def lan(path, bind, ns_port, sdk_port):
    nodes = [n for entry in load(path)["users"].values() for n in entry.get("nodes", [])]
    devices = []
    for node in nodes:
        # DVRs (1) and IP cameras (3) with a connection string; a DVR has its cameras as channels.
        if node.get("type") not in (1, 3) or not node.get("conn"):
            continue
        conn = dict(item.split("=", 1) for item in node["conn"].split(",") if "=" in item)
        channels = sum(1 for n in nodes if n.get("parent") == node["id"] and n.get("type") == 2)
        n = len(devices) + 1
        ip = conn.get("DevIp") or "127.0.0.1"
        devices.append({
            "version": 2, "source": ip, "kind": 2, "flag": "02000000%04x" % n, "vendor": node.get("vendor", 0),
            "model": "DVR" if node["type"] == 1 else "IPC", "name": node.get("name", ""),
            "dev_id": node.get("dev_id", ""), "user": conn.get("DevUserName", ""), "pwd_set": 1,
            "dev_port": int(conn.get("DevPort") or 0), "ch_num": channels if node["type"] == 1 else 1,
            "adapters": [{"name": "eth0", "mac": "02-00-00-00-%02X-%02X" % (n >> 8, n & 255), "ip": ip,
                          "mask": "255.0.0.0", "gw": "127.0.0.1"}]})
    json.dump({"bind": bind, "ns_port": int(ns_port), "sdk_port": int(sdk_port), "devices": devices},
              sys.stdout, indent=1)
    print()


def main(argv):
    if len(argv) == 3 and argv[1] == "account":
        account(argv[2])
    elif len(argv) >= 4 and argv[1] == "fill":
        fill(argv[2], argv[3], argv[4:])
    elif len(argv) == 6 and argv[1] == "lan" and argv[4].isdigit() and argv[5].isdigit():
        lan(argv[2], argv[3], argv[4], argv[5])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
