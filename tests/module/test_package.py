"""The opkg package of this interpreter's build: unpacked with ar and tar as
a box's package manager would, installed into a scratch root beside the rest
of the plugin, and imported there in the stand-in host."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness

IPK = os.environ["JOS_IPK"]
VERSION = os.environ["JOS_VERSION"]
PYTHON_VERSION = os.environ["JOS_PYTHON_VERSION"]
PLUGIN = "usr/lib/enigma2/python/Plugins/Extensions/Vidrel"
SHIPPED = [PLUGIN + "/jos.so", PLUGIN + "/skin/VidrelJos.xml", PLUGIN + "/skin/images/nocover.jpg"]


def output(*command, **kwargs):
    return subprocess.check_output(list(command), **kwargs).decode("utf-8")


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vidrel-ipk-")
        output("ar", "x", IPK, cwd=cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def control(self):
        text = output("tar", "-xzOf", self.path("control.tar.gz"), "./control")
        return dict(line.split(": ", 1) for line in text.splitlines())

    def test_name_and_members(self):
        self.assertEqual(os.path.basename(IPK), "enigma2-plugin-extensions-vidrel-jos_%s_%s.ipk"
                         % (VERSION, self.control()["Architecture"]))
        self.assertEqual(output("ar", "t", IPK).split(), ["debian-binary", "control.tar.gz", "data.tar.gz"])
        with open(self.path("debian-binary"), "rb") as f:
            self.assertEqual(f.read(), b"2.0\n")

    def test_control_fields(self):
        fields = self.control()
        self.assertEqual(fields["Package"], "enigma2-plugin-extensions-vidrel-jos")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Section"], "extra")
        self.assertTrue(fields["Maintainer"])
        if PYTHON_VERSION.startswith("2."):
            self.assertIn("Python 2.7", fields["Description"])
            self.assertEqual(fields["Depends"], "python-core (>= 2.7), python-json, python-imaging")
        else:
            # One package for every Python 3 image: the module is on the stable ABI.
            self.assertIn("Python 3.9 and later", fields["Description"])
            self.assertEqual(fields["Depends"], "python3-core (>= 3.9), python3-json, python3-pillow")

    def test_architecture_names_the_cpu_of_the_module(self):
        # The feed architecture of the build, and a name of the family of
        # the CPU the packaged module is compiled for (its ELF machine).
        architecture = self.control()["Architecture"]
        self.assertEqual(architecture, os.environ["JOS_IPK_ARCH"])
        module = subprocess.check_output(["tar", "-xzOf", self.path("data.tar.gz"), "./" + PLUGIN + "/jos.so"])
        self.assertEqual(module[:4], b"\x7fELF")
        order = "<" if module[5:6] == b"\x01" else ">"
        machine = struct.unpack(order + "H", module[18:20])[0]
        families = {62: "x86_64", 3: "i686", 40: "armv7", 183: "aarch64", 8: "mips32el" if order == "<" else "mips32"}
        self.assertIn(machine, families)
        self.assertTrue(architecture.startswith(families[machine]), (architecture, machine))

    def test_files_from_the_root_owned_by_root(self):
        listing = output("tar", "-tvzf", self.path("data.tar.gz")).splitlines()
        names = [line.split()[-1] for line in listing]
        files = [n[2:] for n, line in zip(names, listing) if not line.startswith("d")]
        self.assertEqual(sorted(files), sorted(SHIPPED))
        # No configuration and no version file: those are the rest of the plugin's.
        self.assertFalse([n for n in names if n.endswith(("cfg.cfg", "/version"))])
        self.assertTrue(all(line.split()[1] == "root/root" for line in listing), listing)
        modes = dict((line.split()[-1][2:], line.split()[0]) for line in listing)
        self.assertEqual(modes[PLUGIN + "/jos.so"], "-rwxr-xr-x")
        self.assertEqual(modes[PLUGIN + "/skin/VidrelJos.xml"], "-rw-r--r--")

    def test_installed_module_imports_and_opens_the_screen(self):
        root = tempfile.mkdtemp(prefix="vidrel-installed-")
        self.addCleanup(shutil.rmtree, root, True)
        # The host and the rest of the plugin, as on a box, without what the package brings.
        harness.layout_box.layout_project(harness.SOURCE, root)
        for name in SHIPPED:
            if os.path.lexists(os.path.join(root, name)):
                os.unlink(os.path.join(root, name))
        output("tar", "-xzf", self.path("data.tar.gz"), "-C", root)
        rc, out, err = harness.run_fresh("""
from Plugins.Extensions.Vidrel import jos
from StartEnigma import Session
import enigma
jos.TMDB_URL_BASE = "http://127.0.0.1:9/3/"
session = Session()
screen = session.open(jos.VidrelJos, 550, "Ref")
enigma.mainloop.run_until_idle()
import os
print("FILE " + os.path.abspath(jos.__file__))
print("COVER " + screen["mCover"].instance.pixmap.path)
print("SKIN %d" % len(jos.VidrelJos.skin))
""", root)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertIn("FILE " + os.path.join(root, PLUGIN, "jos.so"), lines)
        self.assertIn("COVER " + os.path.join(root, PLUGIN, "skin/images/nocover.jpg"), lines)
        with open(os.path.join(harness.SOURCE, "plugin", "skin", "VidrelJos.xml"), "rb") as f:
            self.assertIn("SKIN %d" % len(f.read().decode("utf-8")), lines)
        self.assertFalse(os.path.islink(os.path.join(root, PLUGIN, "jos.so")))


if __name__ == "__main__":
    unittest.main()
