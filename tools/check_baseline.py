#!/usr/bin/env python3
"""Checks that box builds of the module load on the boxes people own.

    check_baseline.py [--objdump mipsel-linux-gnu-objdump] jos.so...

Lists, for every file, the symbol versions it needs of the C library and the
C++ runtime (readelf's version needs) and fails on any newer than the
baseline below. With --objdump (MIPS builds) it also disassembles the file
and fails on any instruction that plain MIPS32 lacks (the release 2 and
later additions), which the older Broadcom boxes cannot run.
"""
from __future__ import print_function

import argparse
import re
import subprocess
import sys

# The newest version of each family that every box carries.
BASELINE = {"GLIBC": (2, 28), "GLIBCXX": (3, 4, 22), "CXXABI": (1, 3, 11)}

# Instructions that MIPS32 release 2 (and the ASEs and later releases that
# build on it) added to plain MIPS32.
MIPS32R2_ONLY = {
    "ext", "ins", "seb", "seh", "wsbh", "rotr", "rotrv", "di", "ei", "ehb", "jalr.hb", "jr.hb",
    "rdpgpr", "wrpgpr", "synci", "mfhc1", "mthc1", "mfhc2", "mthc2", "pause",
    "lwxc1", "swxc1", "ldxc1", "sdxc1", "luxc1", "suxc1", "prefx",
    "madd.s", "madd.d", "msub.s", "msub.d", "nmadd.s", "nmadd.d", "nmsub.s", "nmsub.d",
    "cvt.l.s", "cvt.l.d", "cvt.s.l", "cvt.d.l", "trunc.l.s", "trunc.l.d", "round.l.s", "round.l.d",
    "ceil.l.s", "ceil.l.d", "floor.l.s", "floor.l.d",
    # release 6, microMIPS and MIPS16e forms that a wrong -march would bring
    "lsa", "aui", "bitswap", "align", "seleqz", "selnez", "jalrc", "jic", "jialc",
}


def version_needs(path):
    """{(library, version name)} from the file's .gnu.version_r section."""
    text = subprocess.check_output(["readelf", "-V", "-W", path]).decode("utf-8", "replace")
    needs = set()
    library = None
    in_needs = False
    for line in text.splitlines():
        if line.startswith("Version needs section"):
            in_needs = True
            continue
        if in_needs and line and not line.startswith(" "):
            in_needs = False
        if not in_needs:
            continue
        match = re.search(r"File: (\S+)", line)
        if match:
            library = match.group(1)
            continue
        match = re.search(r"Name: (\S+)", line)
        if match:
            needs.add((library, match.group(1)))
    return needs


def too_new(name):
    match = re.match(r"^([A-Z]+)_(\d+(?:\.\d+)*)$", name)
    if not match or match.group(1) not in BASELINE:
        return False
    version = tuple(int(part) for part in match.group(2).split("."))
    return version > BASELINE[match.group(1)]


def foreign_instructions(objdump, path):
    text = subprocess.check_output([objdump, "-d", "--no-show-raw-insn", path]).decode("utf-8", "replace")
    found = {}
    for line in text.splitlines():
        match = re.match(r"^\s*[0-9a-f]+:\s+(\S+)", line)
        if match and match.group(1) in MIPS32R2_ONLY:
            found[match.group(1)] = found.get(match.group(1), 0) + 1
    return found


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", help="the MIPS objdump: also check for plain MIPS32 code")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)
    failed = False
    for path in args.files:
        needs = version_needs(path)
        if not needs:
            # a module always needs the C library's versions: this is no module
            print("%s: FAIL: no version needs at all" % path)
            failed = True
        listing = ", ".join("%s %s" % (name, library) for library, name in sorted(needs, key=lambda n: (n[0], n[1])))
        print("%s needs: %s" % (path, listing))
        late = sorted(name for _library, name in needs if too_new(name))
        if late:
            print("%s: FAIL: newer than the baseline (%s): %s" % (
                path, ", ".join("%s_%s" % (k, ".".join(map(str, v))) for k, v in sorted(BASELINE.items())),
                ", ".join(late)))
            failed = True
        if args.objdump:
            foreign = foreign_instructions(args.objdump, path)
            if foreign:
                print("%s: FAIL: instructions plain MIPS32 lacks: %s" % (
                    path, ", ".join("%s (%d)" % item for item in sorted(foreign.items()))))
                failed = True
            else:
                print("%s: plain MIPS32 code only" % path)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
