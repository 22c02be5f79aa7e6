"""A stand-in name server on loopback, for the resolver's two bad days: it
answers every query "no such name" (NXDOMAIN), except queries for names
under a silent domain, which it reads and never answers, as a name server
that has gone away behind a live address does.

Tests run it inside a private mount namespace whose /etc/resolv.conf names
it (see Namespace), so the machine's own resolver settings are untouched.
Runs on Python 2.7 and 3.
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

SILENT = "silent.test"


def own_address():
    """A loopback address of this process's own, so that runs side by side
    (each in its own mount namespace) do not meet on port 53. A process
    started in the namespace is told it in JOS_NAME_SERVER."""
    pid = os.getpid()
    return "127.77.%d.%d" % ((pid >> 8) & 255, pid & 255 or 1)


ADDRESS = os.environ.get("JOS_NAME_SERVER") or own_address()


def query_name(packet):
    """The first question's name of a DNS query, lower case."""
    labels, at = [], 12
    while at < len(packet):
        length = bytearray(packet[at:at + 1])[0]
        if length == 0:
            return ".".join(labels).lower()
        labels.append(packet[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ""


def no_such_name(packet):
    """The reply NXDOMAIN to a query: its id and question, no answer."""
    ident, flags = struct.unpack(">HH", packet[:4])
    reply_flags = 0x8000 | (flags & 0x0100) | 0x0080 | 3  # response, RD copied, RA, NXDOMAIN
    question_end = 12
    while question_end < len(packet) and bytearray(packet[question_end:question_end + 1])[0] != 0:
        question_end += 1 + bytearray(packet[question_end:question_end + 1])[0]
    question_end += 5  # the zero label, type and class
    return struct.pack(">HHHHHH", ident, reply_flags, 1, 0, 0, 0) + packet[12:question_end]


class NameServer(object):
    def __init__(self, address=ADDRESS, port=53):
        self.queries = []
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((address, port))
        self._socket.settimeout(0.2)
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._serve)
        self._thread.daemon = True

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        self._thread.join(2)
        self._socket.close()

    def _serve(self):
        while not self._stopping.is_set():
            try:
                packet, peer = self._socket.recvfrom(4096)
            except socket.timeout:
                continue
            except (OSError, socket.error):
                return
            name = query_name(packet)
            self.queries.append(name)
            if name == SILENT or name.endswith("." + SILENT):
                continue
            self._socket.sendto(no_such_name(packet), peer)


def resolv_conf():
    """A resolv.conf that sends every look-up to the stand-in."""
    folder = tempfile.mkdtemp(prefix="vidrel-resolv-")
    path = os.path.join(folder, "resolv.conf")
    with open(path, "w") as f:
        f.write("nameserver %s\noptions timeout:5 attempts:2\n" % ADDRESS)
    return path


def namespace_command(command, conf):
    """command run in a private mount namespace whose /etc/resolv.conf is conf;
    None where this machine cannot make one (not root, or no unshare)."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return None
    try:
        with open(os.devnull, "w") as null:
            if subprocess.call(["unshare", "-m", "true"], stdout=null, stderr=subprocess.STDOUT):
                return None
    except OSError:
        return None
    quoted = " ".join("'%s'" % part.replace("'", "'\\''") for part in command)
    return ["unshare", "-m", "sh", "-c",
            "mount --make-rprivate / && mount --bind '%s' /etc/resolv.conf && exec %s" % (conf, quoted)]


if __name__ == "__main__":
    server = NameServer(port=int(sys.argv[1]) if len(sys.argv) > 1 else 53).start()
    sys.stdout.write("name server on %s\n" % ADDRESS)
    try:
        threading.Event().wait(3600)
    except KeyboardInterrupt:
        server.stop()
