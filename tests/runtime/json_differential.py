#!/usr/bin/env python3
"""Second opinion on the JSON document, from python3's own json module.

  json_differential.py gen DIR COUNT SEED   writes COUNT random documents DIR/gen_NNNN.json
  json_differential.py check DIR            for every DIR/X.json with a DIR/X.out, checks that
                                            json.loads of both give equal values

Generated documents stay inside what the SDK's document reads: a top-level object, unique
member names, no exponents, integers within +-2^53, no U+0000 and no lone surrogates. Strings
mix quotes, backslashes, control characters and non-ASCII text, escaped or raw.
"""
import json
import os
import random
import sys

CHARS = (
    [chr(c) for c in range(0x20, 0x7F)]
    + ['"', "\\", "/", "\\", '"']
    + [chr(c) for c in range(0x01, 0x20)]
    + ["\x7f", "\u00e9", "\u4e2d", "\u2028", "\U0001F600", "\uffff"]
)
INT_EDGES = [0, 1, -1, 2147483647, -2147483648, -2147483649, 4294967295, 4294967296,
             -3000000000, 2 ** 53, -(2 ** 53)]
BLANKS = ["", "", " ", "  ", "\n", "\t", "\r\n"]


class Number:
    """A number kept as the exact text to write."""

    def __init__(self, text):
        self.text = text


def rand_string(rng):
    return "".join(rng.choice(CHARS) for _ in range(rng.randint(0, 12)))


def rand_number(rng):
    kind = rng.randint(0, 3)
    if kind == 0:
        return Number(str(rng.choice(INT_EDGES)))
    if kind == 1:
        return Number(str(rng.randint(-(2 ** 53), 2 ** 53)))
    if kind == 2:
        return Number(str(rng.randint(-1000, 100000)))
    sign = rng.choice(["", "-"])
    whole = str(rng.randint(0, 10 ** rng.randint(0, 15)))
    frac = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 12)))
    return Number(f"{sign}{whole}.{frac}")


def rand_value(rng, depth):
    pick = rng.randint(0, 9 if depth < 6 else 5)
    if pick <= 1:
        return rand_string(rng)
    if pick <= 3:
        return rand_number(rng)
    if pick == 4:
        return rng.choice([True, False])
    if pick == 5:
        return None
    if pick <= 7:
        return [rand_value(rng, depth + 1) for _ in range(rng.randint(0, 5))]
    return rand_object(rng, depth + 1)


def rand_object(rng, depth):
    return {rand_string(rng): rand_value(rng, depth) for _ in range(rng.randint(0, 6))}


def dump(rng, v):
    b = lambda: rng.choice(BLANKS)
    if isinstance(v, Number):
        return v.text
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=rng.choice([True, False]))
    if v is True:
        return "true"
    if v is False:
        return "false"
    if v is None:
        return "null"
    if isinstance(v, list):
        return "[" + b() + ("," + b()).join(dump(rng, x) for x in v) + b() + "]"
    members = [b() + dump(rng, k) + b() + ":" + b() + dump(rng, x) + b() for k, x in v.items()]
    return "{" + b() + ",".join(members) + b() + "}"


def no_constants(name):
    raise ValueError("not JSON: " + name)


def load(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"), parse_constant=no_constants)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "gen":
        folder, count, seed = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        rng = random.Random(seed)
        for i in range(count):
            text = rng.choice(BLANKS) + dump(rng, rand_object(rng, 0)) + rng.choice(BLANKS)
            with open(os.path.join(folder, "gen_%04d.json" % i), "wb") as f:
                f.write(text.encode("utf-8"))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        folder = sys.argv[2]
        checked = 0
        failed = 0
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".json"):
                continue
            source = os.path.join(folder, name)
            written = source[: -len(".json")] + ".out"
            if not os.path.exists(written):
                print("missing output for", name)
                failed += 1
                continue
            checked += 1
            try:
                same = load(source) == load(written)
            except ValueError as e:  # includes bad UTF-8 and bad JSON
                print(name, "unreadable:", e)
                failed += 1
                continue
            if not same:
                print(name, "differs")
                failed += 1
        print("checked %d failed %d" % (checked, failed))
        return 0 if failed == 0 and checked > 0 else 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
