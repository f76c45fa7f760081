#!/usr/bin/env python3
"""Checks HZXM request texts with python's own JSON reader.

Input: one case per line, fields separated by tabs (the texts carry none: control
characters in them must be escaped).
  pair <name> <benign text> <hostile text>
      Both texts must be JSON. In the hostile text every string (value or member name) that
      equals one of the hostile values stands where the benign text has "v"; after that
      replacement the two documents must be equal, so no value broke out of its string.
  fold <name> <text> <password>
      The member "PassWord" (and "NewPassWord" when present) must be the 8-character MD5
      fold of the password: for i in 0..7, (digest[2i] + digest[2i+1]) % 62 indexes
      0-9, A-Z, a-z.
Prints "ok <count>" or the failures, and exits non-zero on a failure.
"""
import hashlib
import json
import string
import sys

HOSTILE = [
    'q"}, "Injected" : { "x" : "\\\u0001\n\t\u007f/\u00e9\u4e2d\u2028',
    'a"b\\c\u0001}',
]
ALPHABET = string.digits + string.ascii_uppercase + string.ascii_lowercase


def fold(password):
    d = hashlib.md5(password.encode("utf-8")).digest()
    return "".join(ALPHABET[(d[2 * i] + d[2 * i + 1]) % 62] for i in range(8))


def neutral(node):
    if isinstance(node, str):
        return "v" if node in HOSTILE else node
    if isinstance(node, list):
        return [neutral(x) for x in node]
    if isinstance(node, dict):
        return {neutral(k): neutral(v) for k, v in node.items()}
    return node


def main():
    failures = []
    count = 0
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            kind, name, a, b = line.split("\t")
            count += 1
            try:
                first = json.loads(a)
            except ValueError as e:
                failures.append("%s: not JSON: %s: %s" % (name, e, a))
                continue
            if kind == "pair":
                try:
                    second = json.loads(b)
                except ValueError as e:
                    failures.append("%s: hostile text not JSON: %s: %s" % (name, e, b))
                    continue
                if neutral(second) != first:
                    failures.append("%s: hostile values changed the document: %s" % (name, b))
            elif kind == "fold":
                if first.get("PassWord") != fold(b):
                    failures.append("%s: PassWord is not the fold of the password" % name)
                if "NewPassWord" in first and first["NewPassWord"] != fold(b[::-1]):
                    failures.append("%s: NewPassWord is not the fold of the new password" % name)
            else:
                failures.append("unknown case kind " + kind)
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print("ok %d" % count)


if __name__ == "__main__":
    main()
