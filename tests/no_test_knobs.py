"""The release programs hold no TLB_TEST_ name (base/test_seams.h): no
caller's environment reaches a test knob. The test build's tavbank is
searched too and must hold one, so the search itself is seen to work.

    no_test_knobs.py BIN_DIR TEST_BIN_DIR
"""
import os
import sys

NAME = b"TLB_TEST_"


def holds(path):
    with open(path, "rb") as f:
        return NAME in f.read()


def main(bin_dir, test_bin_dir):
    bad = [p for p in ("tavbank", "tlbedit", "tlbremap") if holds(os.path.join(bin_dir, p))]
    for p in bad:
        print("%s holds a %s name" % (os.path.join(bin_dir, p), NAME.decode()))
    control = os.path.join(test_bin_dir, "tavbank")
    if not holds(control):
        print("%s holds no %s name: the search finds nothing" % (control, NAME.decode()))
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
