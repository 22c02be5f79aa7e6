#!/usr/bin/env python3
"""Lays out a box's runtime for one CPU from Debian's own packages.

    box_sysroot.py --arch armhf --out sysroots/armhf

Two trees come out, each a root as the box's loader and interpreters see it:

  current/   the target's C library, C++ runtime and Python 3 with its headers
             from this machine's Debian release, and Python 2.7 with its
             headers from the release before it where the archive still has
             it for this CPU. The box build compiles against it and the box
             tests run its interpreters.
  previous/  the release before: its older C library and C++ runtime with its
             Python 2.7, where the archive has it. The box tests run the
             Python 2.7 module there too.

Packages are fetched with a private apt state under the output folder, from
the archive address this machine's apt configuration names; nothing of the
machine's own apt setup is changed. Only the packages are unpacked, no
maintainer script runs.
"""
from __future__ import print_function

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

ARCHES = ("armhf", "mipsel", "arm64")
# Debian's releases in order; the one before a release is its "previous".
RELEASES = ("stretch", "buster", "bullseye", "bookworm", "trixie", "forky")
PYTHON2 = ["python2.7", "libpython2.7-dev"]
RUNTIME = ["libc6", "libc6-dev", "libstdc++6", "libgcc-s1"]
DEFAULT_KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


def host_release():
    with open("/etc/os-release") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "VERSION_CODENAME" and value.strip('"'):
                return value.strip('"')
    raise SystemExit("box_sysroot: /etc/os-release names no release (VERSION_CODENAME)")


def apt_sources():
    """(uri, suites, keyring) of every 'deb' entry of the machine's apt
    configuration, one-line and deb822 forms alike."""
    found = []
    parts = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*"))
    for path in parts:
        if not os.path.isfile(path):
            continue
        with open(path) as f:
            text = f.read()
        if path.endswith(".sources"):
            for stanza in re.split(r"\n\s*\n", text):
                fields = {}
                for line in stanza.splitlines():
                    if line.startswith("#") or ":" not in line:
                        continue
                    key, _, value = line.partition(":")
                    fields[key.strip().lower()] = value.strip()
                if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes") == "no":
                    continue
                for uri in fields.get("uris", "").split():
                    found.append((uri, fields.get("suites", "").split(), fields.get("signed-by")))
        elif path.endswith(".list"):
            for line in text.splitlines():
                line = line.split("#", 1)[0].strip()
                match = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)", line)
                if match:
                    options = match.group(1) or ""
                    keyring = re.search(r"signed-by=(\S+?)[\s\]]", options)
                    found.append((match.group(2), [match.group(3)], keyring.group(1) if keyring else None))
    return found


def archive_for(release):
    """The machine's own address of Debian's main archive (the entry that
    carries its release, not the security archive) and its keyring."""
    for uri, suites, keyring in apt_sources():
        if release in suites and "security" not in uri:
            return uri.rstrip("/"), keyring if keyring and os.path.isfile(keyring) else DEFAULT_KEYRING
    raise SystemExit("box_sysroot: the machine's apt configuration names no Debian archive for %s" % release)


class Apt(object):
    """apt-get with every state file of its own under `home`."""

    def __init__(self, home, arch, archive, keyring, suites):
        self.home = home
        self.arch = arch
        for sub in ("etc/preferences.d", "etc/sources.list.d", "state/lists/partial", "cache/archives/partial"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        with open(os.path.join(home, "etc/sources.list"), "w") as f:
            for suite in suites:
                f.write("deb [arch=%s signed-by=%s] %s %s main\n" % (arch, keyring, archive, suite))
        open(os.path.join(home, "state/status"), "w").close()

    def options(self):
        h = self.home
        return ["-o", "Dir::Etc::SourceList=%s/etc/sources.list" % h,
                "-o", "Dir::Etc::SourceParts=%s/etc/sources.list.d" % h,
                "-o", "Dir::Etc::PreferencesParts=%s/etc/preferences.d" % h,
                "-o", "Dir::State=%s/state" % h,
                "-o", "Dir::State::status=%s/state/status" % h,
                "-o", "Dir::Cache=%s/cache" % h,
                "-o", "APT::Architecture=%s" % self.arch,
                "-o", "APT::Architectures::=%s" % self.arch,
                "-o", "APT::Install-Recommends=false",
                "-o", "Acquire::Languages=none",
                "-o", "Debug::NoLocking=true",
                # downloads go into this folder, which apt's own unprivileged
                # user may not be able to write
                "-o", "APT::Sandbox::User=%s" % ("root" if os.geteuid() == 0 else ""),
                "-qq"]

    def run(self, *args):
        subprocess.check_call(["apt-get"] + self.options() + list(args))

    def has(self, package):
        out = subprocess.run(["apt-cache"] + self.options() + ["policy", package], stdout=subprocess.PIPE,
                             universal_newlines=True).stdout
        return "Candidate:" in out and "Candidate: (none)" not in out

    def fetch(self, packages):
        archives = os.path.join(self.home, "cache/archives")
        for old in glob.glob(os.path.join(archives, "*.deb")):
            os.remove(old)
        self.run("install", "--download-only", "-y", *packages)
        return sorted(glob.glob(os.path.join(archives, "*.deb")))


def unpack(debs, root):
    if os.path.isdir(root):
        shutil.rmtree(root)
    os.makedirs(root)
    for deb in debs:
        subprocess.check_call(["dpkg-deb", "-x", deb, root])
    # Absolute links point into the machine's own root: point them inside.
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                target = os.readlink(path)
                if target.startswith("/"):
                    os.remove(path)
                    os.symlink(os.path.relpath(os.path.join(root, target.lstrip("/")), folder), path)
    with open(os.path.join(root, "PACKAGES"), "w") as f:
        for deb in debs:
            f.write(os.path.basename(deb) + "\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--arch", required=True, choices=ARCHES, help="Debian's name of the CPU")
    parser.add_argument("--out", required=True, help="folder for current/ and previous/")
    parser.add_argument("--release", help="the current release (default: this machine's)")
    args = parser.parse_args(argv)

    release = args.release or host_release()
    if release not in RELEASES[1:]:
        raise SystemExit("box_sysroot: no known release before %r" % release)
    previous = RELEASES[RELEASES.index(release) - 1]
    archive, keyring = archive_for(release)
    out = os.path.abspath(args.out)
    print("box_sysroot: %s from %s (%s, and %s for Python 2.7)" % (args.arch, archive, release, previous))

    apt = Apt(os.path.join(out, ".apt-current"), args.arch, archive, keyring, [release, previous])
    apt.run("update")
    python3 = sorted(p for p in subprocess.run(
        ["apt-cache"] + apt.options() + ["depends", "python3"], stdout=subprocess.PIPE,
        universal_newlines=True).stdout.split() if re.match(r"^python3\.\d+$", p))
    if not python3:
        raise SystemExit("box_sysroot: %s has no python3 for %s" % (release, args.arch))
    wanted = RUNTIME + [python3[-1], "lib%s-dev" % python3[-1]]
    with_python2 = apt.has("python2.7")
    if with_python2:
        wanted += PYTHON2
    else:
        print("box_sysroot: the archive has no Python 2.7 for %s: Python 3 only" % args.arch)
    unpack(apt.fetch(wanted), os.path.join(out, "current"))

    old = Apt(os.path.join(out, ".apt-previous"), args.arch, archive, keyring, [previous])
    try:
        old.run("update")
        usable = old.has("libc6") and old.has("python2.7")
    except subprocess.CalledProcessError:
        usable = False
    if usable:
        unpack(old.fetch(RUNTIME + PYTHON2), os.path.join(out, "previous"))
    else:
        print("box_sysroot: the archive has no %s runtime with Python 2.7 for %s" % (previous, args.arch))
        shutil.rmtree(os.path.join(out, "previous"), True)
    for tree in ("current", "previous"):
        libc = glob.glob(os.path.join(out, tree, "lib/*/libc.so.6")) + glob.glob(os.path.join(out, tree, "usr/lib/*/libc.so.6"))
        if libc:
            pythons = sorted(os.path.basename(p) for p in glob.glob(os.path.join(out, tree, "usr/bin/python[23].*"))
                             if re.match(r".*python\d\.\d+$", p))
            print("box_sysroot: %s/%s: %s" % (args.arch, tree, " ".join(pythons)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
