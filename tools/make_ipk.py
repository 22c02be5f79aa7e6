"""Writes an opkg package (.ipk): an ar archive of debian-binary,
control.tar.gz and data.tar.gz, the files laid out from /.

    make_ipk.py OUT --field Name=value ... --file SOURCE=/absolute/dest ...

Entries belong to root, and their times are SOURCE_DATE_EPOCH (default 0),
so the same inputs give the same package. Python 2.7 and 3.
"""
import argparse
import io
import os
import sys
import tarfile
import time

CONTROL_ORDER = ["Package", "Version", "Description", "Section", "Priority", "Maintainer", "License",
                 "Architecture", "OE", "Homepage", "Depends", "Source"]


def tar_gz(entries, mtime):
    """entries: [(archive path, bytes or None for a folder, mode)]."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz", format=tarfile.GNU_FORMAT) as tar:
        for name, data, mode in entries:
            info = tarfile.TarInfo(name)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = mtime
            info.mode = mode
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def ar(members, mtime):
    out = [b"!<arch>\n"]
    for name, data in members:
        header = "%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name, mtime, 0, 0, "100644", len(data))
        out.append(header.encode("ascii"))
        out.append(data)
        if len(data) % 2:
            out.append(b"\n")
    return b"".join(out)


def data_entries(files):
    """The folders every file needs, then the files, all under "./"."""
    folders, entries = set(), []
    for _source, dest in files:
        parts = dest.strip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    entries.append(("./", None, 0o755))
    for folder in sorted(folders):
        entries.append(("./%s/" % folder, None, 0o755))
    for source, dest in sorted(files, key=lambda f: f[1]):
        with open(source, "rb") as f:
            data = f.read()
        mode = 0o755 if dest.endswith(".so") else 0o644
        entries.append(("./" + dest.strip("/"), data, mode))
    return entries


def control_text(fields):
    ordered = sorted(fields.items(), key=lambda kv: (CONTROL_ORDER.index(kv[0]) if kv[0] in CONTROL_ORDER
                                                      else len(CONTROL_ORDER), kv[0]))
    return "".join("%s: %s\n" % (k, v) for k, v in ordered).encode("utf-8")


def main(argv):
    parser = argparse.ArgumentParser(description="Write an opkg package.")
    parser.add_argument("out")
    parser.add_argument("--field", action="append", default=[], help="Name=value of the control file")
    parser.add_argument("--file", action="append", default=[], help="SOURCE=/absolute/destination")
    args = parser.parse_args(argv)
    fields = dict(f.split("=", 1) for f in args.field)
    for required in ("Package", "Version", "Architecture", "Maintainer", "Description"):
        if not fields.get(required):
            parser.error("the control field %s is required" % required)
    files = [tuple(f.split("=", 1)) for f in args.file]
    mtime = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    control = tar_gz([("./", None, 0o755), ("./control", control_text(fields), 0o644)], mtime)
    data = tar_gz(data_entries(files), mtime)
    package = ar([("debian-binary", b"2.0\n"), ("control.tar.gz", control), ("data.tar.gz", data)], mtime)
    folder = os.path.dirname(os.path.abspath(args.out))
    if not os.path.isdir(folder):
        os.makedirs(folder)
    with open(args.out, "wb") as f:
        f.write(package)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
