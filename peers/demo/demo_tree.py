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


def main(argv):
    if len(argv) == 3 and argv[1] == "account":
        account(argv[2])
    elif len(argv) >= 4 and argv[1] == "fill":
        fill(argv[2], argv[3], argv[4:])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
