"""Independent reference for the audio codec tests: python's own audioop module.

usage: audioop_oracle.py OP IN OUT [VALPRED INDEX]
       audioop_oracle.py --batch JOBS      (one "OP IN OUT [VALPRED INDEX]" per line)
  OP is one of alaw2lin, ulaw2lin, lin2alaw, lin2ulaw (bytes in, bytes out) or lin2adpcm,
  adpcm2lin (with an optional starting state). One line per job is printed: the state after
  the call as "VALPRED INDEX", or "-" for the G.711 ops. Linear samples are 16-bit
  little-endian.
"""
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import audioop  # noqa: E402


def run(args):
    op, src, dst = args[0], args[1], args[2]
    state = None
    if len(args) >= 5:
        state = (int(args[3]), int(args[4]))
    with open(src, "rb") as f:
        data = f.read()
    if op in ("alaw2lin", "ulaw2lin", "lin2alaw", "lin2ulaw"):
        out = getattr(audioop, op)(data, 2)
        print("-")
    elif op in ("lin2adpcm", "adpcm2lin"):
        out, state = getattr(audioop, op)(data, 2, state)
        print("%d %d" % state)
    else:
        raise SystemExit("unknown op " + op)
    with open(dst, "wb") as f:
        f.write(out)


def main():
    if sys.byteorder != "little":
        raise SystemExit("little-endian host expected")
    if sys.argv[1] == "--batch":
        with open(sys.argv[2]) as f:
            for line in f:
                if line.strip():
                    run(line.split())
    else:
        run(sys.argv[1:])


if __name__ == "__main__":
    main()
