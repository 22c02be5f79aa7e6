"""Loading jos: the names it binds, its settings, its one diagnostic line and
how each kind of load failure ends. Every case runs in a fresh interpreter."""
import binascii
import json
import os
import shutil
import subprocess
import unittest

import harness
from harness import CFG, VERSION, SKIN, PLUGIN_DIR, KEY, by_version

# Prints what the tests look at as one JSON line after the module's output.
REPORT = r"""
import json, sys
def report(**values):
    sys.stdout.write("RESULT:" + json.dumps(values) + "\n")
"""


def load(root, before="", after="report()", package=True, cwd=None, env=None):
    importer = "from Plugins.Extensions.Vidrel import jos" if package else "import jos"
    code = REPORT + before + "\n" + importer + "\n" + after + "\n"
    rc, out, err = harness.run_fresh(code, root, cwd=cwd, env=env)
    lines = out.splitlines()
    results = [json.loads(l[len("RESULT:"):]) for l in lines if l.startswith("RESULT:")]
    printed = [l for l in lines if not l.startswith("RESULT:")]
    return rc, printed, results[0] if results else None, err


class Roots(unittest.TestCase):
    def root(self, files=None):
        root = harness.make_root(files)
        self.addCleanup(shutil.rmtree, root, True)
        return root


class ModuleLoads(Roots):
    def test_import_in_plugin_folder_prints_one_line_and_defines_the_screen(self):
        root = self.root()
        rc, printed, result, err = load(root, package=False, cwd=os.path.join(root, PLUGIN_DIR), after="""
from Screens.Screen import Screen
names = ["__init__", "layoutFinished", "ParsirajPodatke", "setCover", "setBackdrop",
         "key_ok", "key_ok1", "clearList", "credit"]
class Session(object):
    def instantiateDialog(self, cls): return None
screen = jos.VidrelJos.__new__(jos.VidrelJos)
bound = [getattr(screen, n).__self__ is screen for n in names]
report(bases=[b.__name__ + "@" + b.__module__ for b in jos.VidrelJos.__bases__],
       base_is_screen=jos.VidrelJos.__bases__ == (Screen,),
       metaclass=type(jos.VidrelJos) is type(Screen), module=jos.VidrelJos.__module__,
       bound=bound, has_skin_name="skinName" in jos.VidrelJos.__dict__,
       name=jos.__name__, skinfile=jos.VidrelJos.skinfile, file_ok=jos.__file__.endswith("jos.so"))
""")
        self.assertEqual(rc, 0, err)
        self.assertEqual(printed, ["Vidrel - TMDBAPI:  " + "*" * len(KEY)])
        self.assertTrue(result["base_is_screen"])
        self.assertTrue(result["metaclass"])
        self.assertEqual(result["module"], "jos")
        self.assertEqual(result["bound"], [True] * 9)
        self.assertFalse(result["has_skin_name"])
        self.assertEqual(result["name"], "jos")
        self.assertEqual(result["skinfile"], os.path.join(root, SKIN))

    def test_imports_as_the_plugin_package_module(self):
        rc, printed, result, err = load(self.root(), after="""
import Plugins.Extensions.Vidrel as package
report(name=jos.__name__, module=jos.VidrelJos.__module__, attribute=package.jos is jos,
       translate=jos._.__module__, message=jos.VidrelMessage.__module__)
""")
        self.assertEqual(rc, 0, err)
        self.assertEqual(result["name"], "Plugins.Extensions.Vidrel.jos")
        self.assertEqual(result["module"], "jos")
        self.assertTrue(result["attribute"])
        # The companions come from beside jos in its package.
        self.assertEqual(result["translate"], "Plugins.Extensions.Vidrel.__init__")
        self.assertEqual(result["message"], "Plugins.Extensions.Vidrel.VidrelMessage")

    def test_binds_every_imported_name(self):
        rc, _printed, result, err = load(self.root(), after="""
import os, json, time, Image, enigma, Tools.Directories as D
try:
    import urllib, urllib2 as request, urlparse as parse
    library = dict(urllib=urllib, unquote_plus=urllib.unquote_plus)
except ImportError:
    import urllib.request as request, urllib.parse as parse
    library = dict(urllib=request, unquote_plus=parse.unquote_plus)
expect = dict(os=os, json=json, Image=Image,
              parse_qs=parse.parse_qs, Request=request.Request, URLError=request.URLError,
              urlopen2=request.urlopen, time=time.time, sleep=time.sleep, eTimer=enigma.eTimer,
              eDVBServicePMTHandler=enigma.eDVBServicePMTHandler, SCOPE_PLUGINS=D.SCOPE_PLUGINS,
              pathExists=D.pathExists, fileExists=D.fileExists, resolveFilename=D.resolveFilename)
expect.update(library)
report(same=sorted(k for k, v in expect.items() if getattr(jos, k) is v), wanted=sorted(expect),
       present=[n for n in ["Screen", "Label", "Pixmap", "LoadPixmap", "MenuList", "PluginDescriptor",
                            "InfoBar", "MoviePlayer", "ActionMap", "NumberActionMap", "VidrelMessage", "_",
                            "getDesktop", "eServiceCenter", "iServiceInformation", "iPlayableService",
                            "eServiceReference", "ePoint", "eSize"] if hasattr(jos, n)])
""")
        self.assertEqual(rc, 0, err)
        self.assertEqual(result["same"], result["wanted"])
        self.assertEqual(len(result["present"]), 19)

    def test_settings_and_colour_codes(self):
        rc, _printed, result, err = load(self.root(), before="import enigma; enigma.setDesktopSize(1920, 1080)",
                                         after="""
b = jos.bcolors
report(size_width=jos.size_width, what_option=jos.WHAT_OPTION, favourites=jos.FAVORITESfile,
       base=jos.TMDB_URL_BASE, timeout=jos.TMDB_TIMEOUT, apifile=jos.apifile, filename=jos.filename,
       version=jos.version, colours=[b.YELLOW, b.BLUE, b.BLUE2, b.WHITE, b.GREEN],
       plain_class=type(b).__name__, bases=len(b.__bases__))
""")
        self.assertEqual(rc, 0, err)
        self.assertEqual(result["size_width"], 1920)
        self.assertEqual(result["what_option"], "")
        self.assertTrue(result["favourites"].endswith("/etc/enigma2/vidrelfav.cfg"))
        self.assertEqual(result["base"], "https://api.themoviedb.org/3/")
        self.assertEqual(result["timeout"], 20)
        self.assertTrue(result["apifile"].endswith("/" + CFG))
        self.assertTrue(result["filename"].endswith("/" + VERSION))
        self.assertEqual(result["version"], "1.0\n")
        self.assertEqual(result["colours"], ["\\c00??;?00", "\\c000e91m9", "\\c0000????", "\\c00??????",
                                             "\\c000f85a5"])
        self.assertEqual(result["plain_class"], by_version("classobj", "type"))
        self.assertEqual(result["bases"], by_version(0, 1))  # object alone on Python 3

    def test_without_vidrel_root_the_box_paths_are_used(self):
        root = self.root()
        code = REPORT + """
import os
del os.environ["VIDREL_ROOT"]
from Plugins.Extensions.Vidrel import jos
report(apifile=jos.apifile, filename=jos.filename, favourites=jos.FAVORITESfile)
"""
        rc, out, err = harness.run_fresh(code, root)
        self.assertEqual(rc, 0, err)
        result = json.loads([l for l in out.splitlines() if l.startswith("RESULT:")][0][7:])
        self.assertEqual(result, {"apifile": "/usr/lib/enigma2/python/Plugins/Extensions/Vidrel/cfg.cfg",
                                  "filename": "/usr/lib/enigma2/python/Plugins/Extensions/Vidrel/version",
                                  "favourites": "/etc/enigma2/vidrelfav.cfg"})

    def test_second_import_reads_and_prints_nothing(self):
        rc, printed, result, err = load(self.root(), after="""
try:
    import __builtin__ as builtins
except ImportError:
    import builtins
opened = []
real_open = builtins.open
builtins.open = lambda *a, **k: opened.append(a) or real_open(*a, **k)
import sys
out = sys.stdout
class Count(object):
    written = []
    def write(self, t): self.written.append(t)
sys.stdout = Count()
from Plugins.Extensions.Vidrel import jos as again
import Plugins.Extensions.Vidrel.jos
sys.stdout = out
builtins.open = real_open
report(same=again is jos, opened=len(opened), written=Count.written)
""")
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(printed), 1)
        self.assertEqual(result, {"same": True, "opened": 0, "written": []})


class KeyFromConfiguration(Roots):
    CASES = [
        # (configuration file or None for none, key)
        ("tmdb_api=abc123\r\n", "abc123"),
        ("tmdb =  abc123  \n", "abc123"),
        ("tmdb=abc=def\n", "abc"),
        ("tmdb=first\ntmdb=second\n", "second"),
        ("tmdb=first\ntmdb=\n", ""),
        (" tmdb=a\nTMDB=b\n#tmdb=c\ntmdb d\n", ""),
        ("tmdbkey=longer\n", "longer"),
        ("", ""),
        (None, ""),
    ]

    def test_key_rule_and_diagnostic_line(self):
        for config, key in self.CASES:
            root = self.root({CFG: config.encode("ascii") if config is not None else None})
            rc, printed, result, err = load(root, after="report(key=jos.apiTMDB)")
            self.assertEqual(rc, 0, err)
            self.assertEqual(result["key"], key, repr(config))
            mask = "*" * len(key)
            self.assertEqual(printed, ["Vidrel - TMDBAPI:  " + mask], repr(config))

    def test_the_key_is_never_printed(self):
        key = "a*b*c*secret"
        root = self.root({CFG: ("tmdb=%s\n" % key).encode("ascii")})
        rc, printed, result, err = load(root, after="report(key=jos.apiTMDB)")
        self.assertEqual(rc, 0, err)
        self.assertEqual(result["key"], key)
        line = printed[0]
        masked = line[len("Vidrel - TMDBAPI:  "):]
        self.assertEqual(len(masked), len(key))
        self.assertFalse(set(masked) & set(key), line)

    def test_unreadable_configuration_fails_the_load(self):
        root = self.root({CFG: None})
        os.mkdir(os.path.join(root, CFG))  # exists, but cannot be read as a file
        rc, printed, result, err = load(root)
        self.assertNotEqual(rc, 0)
        self.assertIn(by_version("IOError", "IsADirectoryError"), err)
        self.assertEqual(printed, [])


class SettingLines(Roots):
    """A setting's line in the configuration file, as a table of CASES: the lines after the key
    line, the setting's value after the load, and the value its warning line names (None: no
    warning line)."""
    FILE_KEY = "f1leKey0123456789"  # reported back, so not the suite's key, which must never be shown

    def check_table(self, setting, kind):
        for lines, value, unknown in self.CASES:
            root = self.root({CFG: ("tmdb_api=%s\n%s" % (self.FILE_KEY, lines)).encode("ascii")})
            rc, printed, result, err = load(root, after="report(value=jos.%s, kind=type(jos.%s).__name__, "
                                                         "key=jos.apiTMDB)" % (setting, setting))
            self.assertEqual(rc, 0, err)
            self.assertEqual((result["value"], result["kind"], result["key"]), (value, kind, self.FILE_KEY),
                             repr(lines))
            expected = ["Vidrel - TMDBAPI:  " + "*" * len(self.FILE_KEY)]
            if unknown is not None:
                expected.append(self.WARNING % (unknown, os.path.join(root, CFG)))
            self.assertEqual(printed, expected, repr(lines))


class BackgroundFromConfiguration(SettingLines):
    WARNING = ('Vidrel - background: the value "%s" in %s is none of 1, yes, true, on, 0, no, false, off: '
               'background retrieval stays off')
    CASES = [
        # (the lines after the key line, TMDB_BACKGROUND, the value the warning names or None)
        ("", False, None),
        ("background=1\n", True, None),
        ("background=yes\n", True, None),
        ("background=True\r\n", True, None),
        ("background=  ON \t\n", True, None),
        ("background=0\n", False, None),
        ("background=No\n", False, None),
        ("background=false\n", False, None),
        ("background=off\n", False, None),
        ("background=\n", False, None),
        ("background=on\nbackground=off\n", False, None),
        ("background=maybe\nbackground=yes\n", True, None),
        ("background=yes\nbackground=maybe\n", False, "maybe"),
        ("background=2\n", False, "2"),
        ("background=on=1\n", False, "on=1"),
        ("background=yes please\n", False, "yes please"),
        # Written like the key's line, blanks or a tab before the "=".
        ("background = on\n", True, None),
        ("background\t=yes\r\n", True, None),
        ("background = on\nbackground =off\n", False, None),
        ("background = maybe\n", False, "maybe"),
        (" background=on\nBackground=on\n#background=on\nbackground on\n", False, None),
        (" background = on\nBackground = on\nbackgrounds = on\nbackground  \n", False, None),
    ]

    def test_the_background_line_and_its_warning(self):
        self.check_table("TMDB_BACKGROUND", "bool")

    def test_without_a_configuration_file_it_is_off(self):
        rc, printed, result, err = load(self.root({CFG: None}), after="report(background=jos.TMDB_BACKGROUND)")
        self.assertEqual(rc, 0, err)
        self.assertEqual((printed, result["background"]), (["Vidrel - TMDBAPI:  "], False))

    def test_background_lines_are_never_key_lines(self):
        for config, key in [("tmdb=k1\nbackground=tmdb=k2\n", "k1"), ("background=on\ntmdb=k1=on\n", "k1"),
                            ("background=on\n", "")]:
            rc, printed, result, err = load(self.root({CFG: config.encode("ascii")}),
                                            after="report(key=jos.apiTMDB, background=jos.TMDB_BACKGROUND)")
            self.assertEqual(rc, 0, err)
            self.assertEqual(result["key"], key, repr(config))
            self.assertEqual(printed[0], "Vidrel - TMDBAPI:  " + "*" * len(key), repr(config))

    def test_the_key_is_never_printed_in_the_warning(self):
        for key in [KEY, "abc"]:
            config = "tmdb_api=%s\nbackground=on%s\n" % (key, key)
            rc, printed, result, err = load(self.root({CFG: config.encode("ascii")}),
                                            after="report(background=jos.TMDB_BACKGROUND)")
            self.assertEqual(rc, 0, err)
            self.assertEqual(len(printed), 2, printed)
            self.assertIn('background: the value "on' + "*" * len(key) + '" in ', printed[1])
            for line in printed:
                self.assertNotIn(key, line)

    def test_the_file_is_read_once(self):
        rc, printed, result, err = load(self.root({CFG: ("tmdb_api=%s\nbackground=on\n" % KEY).encode("ascii")}),
                                        before="""
try:
    import __builtin__ as builtins
except ImportError:
    import builtins
opened = []
real_open = builtins.open
builtins.open = lambda *a, **k: opened.append(a[0]) or real_open(*a, **k)
""", after="""
builtins.open = real_open
report(opened=[p for p in opened if p == jos.apifile], background=jos.TMDB_BACKGROUND)
""")
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(result["opened"]), 1, result)
        self.assertTrue(result["background"])


class LanguageFromConfiguration(SettingLines):
    WARNING = ('Vidrel - language: the value "%s" in %s is neither a language tag such as de or pt-BR nor auto: '
               'the titles come in TMDB\'s default language')
    CASES = [
        # (the lines after the key line, TMDB_LANGUAGE, the value the warning names or None)
        ("", "", None),
        ("language=\n", "", None),
        ("language=de\n", "de", None),
        ("language=de-DE\n", "de-DE", None),
        ("language= \tpt-BR \r\n", "pt-BR", None),
        ("language=auto\n", "auto", None),
        ("language=fr\nlanguage=de\n", "de", None),
        ("language=de\nlanguage=\n", "", None),
        ("language=german\nlanguage=fr\n", "fr", None),
        ("language=de\nlanguage=de_DE\n", "", "de_DE"),
        ("language=DE\n", "", "DE"),
        ("language=de-de\n", "", "de-de"),
        ("language=Auto\n", "", "Auto"),
        ("language=de-DE&page=2\n", "", "de-DE&page=2"),
        ("language=de=fr\n", "", "de=fr"),
        ("language = de\n", "de", None),
        ("language\t= pt-BR\n", "pt-BR", None),
        ("language = auto\nlanguage = de_DE\n", "", "de_DE"),
        (" language=de\nLanguage=de\n#language=de\nlanguage de\nlanguages=de\n", "", None),
        (" language = de\nLanguage = de\nlanguages = de\n", "", None),
    ]

    def test_the_language_line_and_its_warning(self):
        self.check_table("TMDB_LANGUAGE", "str")

    def test_beside_the_key_and_the_background_line(self):
        # Read in the key's pass: no language line is a key line, and each warning comes in its
        # place, the key masked in it.
        for config, key, warnings in [
                ("tmdb=k1\nlanguage=tmdb=k2\n", "k1", ["language"]),
                ("language=de\ntmdb=k1=de\n", "k1", []),
                ("language=auto\n", "", []),
                ("tmdb_api=%s\nlanguage=de%s\nbackground=maybe\n" % (KEY, KEY), KEY, ["background", "language"])]:
            rc, printed, result, err = load(self.root({CFG: config.encode("ascii")}),
                                            after="report(key=jos.apiTMDB == %r, language=jos.TMDB_LANGUAGE)" % key)
            self.assertEqual(rc, 0, err)
            self.assertTrue(result["key"], repr(config))
            self.assertEqual(printed[0], "Vidrel - TMDBAPI:  " + "*" * len(key), repr(config))
            self.assertEqual([line.split(":")[0] for line in printed[1:]], ["Vidrel - " + w for w in warnings],
                             repr(config))
            for line in printed:
                self.assertNotIn(KEY, line)
        self.assertIn('language: the value "de' + "*" * len(KEY) + '" in ', printed[2])

    def test_without_a_configuration_file_there_is_none(self):
        rc, printed, result, err = load(self.root({CFG: None}), after="report(language=jos.TMDB_LANGUAGE)")
        self.assertEqual(rc, 0, err)
        self.assertEqual((printed, result["language"]), (["Vidrel - TMDBAPI:  "], ""))


# The start a box gives Python 3: the C locale, with neither its coercion nor
# the UTF-8 mode, so that the standard output writes ASCII alone.
ASCII_OUTPUT = {"LC_ALL": "C", "LANG": "C", "PYTHONCOERCECLOCALE": "0", "PYTHONUTF8": "0", "PYTHONIOENCODING": ""}


class AnAsciiOutput(Roots):
    def test_a_value_the_output_cannot_write_fails_no_load(self):
        key_line = "Vidrel - TMDBAPI:  " + "*" * len(KEY)
        for line, setting, value in [(u"language=fran\xe7ais\n", "TMDB_LANGUAGE", ""),
                                     (u"background=s\xed\n", "TMDB_BACKGROUND", False),
                                     (u"details=s\xed\n", "TMDB_DETAILS", False)]:
            config = (u"tmdb_api=%s\n%s" % (KEY, line)).encode("utf-8")
            rc, printed, result, err = load(self.root({CFG: config}), env=ASCII_OUTPUT,
                                            after="report(value=jos.%s, out=str(sys.stdout.encoding).lower())" % setting)
            self.assertEqual(rc, 0, err)
            self.assertEqual(result["value"], value, line)
            if harness.PY3:
                self.assertIn(result["out"], ("ascii", "ansi_x3.4-1968", "us-ascii"))  # the start is the box's
                self.assertEqual(printed, [key_line], line)  # the warning skipped
            else:
                # Python 2 writes the file's bytes as they are.
                self.assertEqual(len(printed), 2, printed)


class VersionFromFile(Roots):
    CASES = [
        (b"2.4", "2.4\n"),
        (b"2.4\r\nsecond\n", "2.4\n"),
        (b"2.4\rsecond", "2.4\n"),
        (b" 2.4 beta \n", " 2.4 beta \n"),
        (b"", ""),
        (None, ""),
    ]

    def test_first_line_with_one_line_feed(self):
        for content, version in self.CASES:
            rc, _printed, result, err = load(self.root({VERSION: content}), after="report(v=jos.version)")
            self.assertEqual(rc, 0, err)
            self.assertEqual(result["v"], version, repr(content))

    def test_missing_linecache_gives_empty_version(self):
        # Python 3 imports linecache itself along the way, so there it is a module without getline.
        missing = by_version("import sys; sys.modules['linecache'] = None",
                             "import sys, types; sys.modules['linecache'] = types.ModuleType('linecache')")
        rc, _printed, result, err = load(self.root(), before=missing, after="report(v=jos.version)")
        self.assertEqual(rc, 0, err)
        self.assertEqual(result["v"], "")


class Skin(Roots):
    def test_skin_is_the_file_byte_for_byte(self):
        for content in [b"", b"<screen name=\"VidrelJos\">\xc3\xa9\r\n\x00</screen>", b"x" * 300000]:
            rc, _printed, result, err = load(self.root({SKIN: content}), after="""
import binascii
skin = jos.VidrelJos.skin
report(skin=binascii.hexlify(skin if isinstance(skin, bytes) else skin.encode("utf-8")).decode("ascii"),
       type=type(skin).__name__)
""")
            self.assertEqual(rc, 0, err)
            self.assertEqual(result["skin"], binascii.hexlify(content).decode("ascii"))
            self.assertEqual(result["type"], "str")

    def test_plugin_directory_with_and_without_trailing_slash(self):
        for suffix in ["/", "", "//"]:
            root = self.root()
            rc, _printed, result, err = load(root, before="""
import Tools.Directories as D
plugins = D.resolveFilename(D.SCOPE_PLUGINS).rstrip("/") + %r
D.resolveFilename = lambda scope, base="": plugins
""" % suffix, after="report(skinfile=jos.VidrelJos.skinfile)")
            self.assertEqual(rc, 0, err)
            expected = os.path.join(root, "usr/lib/enigma2/python/Plugins", "Extensions/Vidrel/skin/VidrelJos.xml")
            if suffix == "//":
                expected = expected.replace("/Plugins/", "/Plugins//")
            self.assertEqual(result["skinfile"], expected, suffix)


class LoadFailures(Roots):
    """Each failure ends the load with the interpreter's own error, and the
    half-made module is not importable afterwards."""

    CASES = [
        # (what to do before the import, the error's type, text in its message)
        ("import os; os.unlink(os.environ['VIDREL_ROOT'] + '/%s')" % SKIN,
         by_version("IOError", "FileNotFoundError"), "No such file or directory"),
        ("import enigma; del enigma.eDVBServicePMTHandler", "ImportError", "eDVBServicePMTHandler"),
        ("import Screens.InfoBar as m; del m.MoviePlayer", "ImportError", "MoviePlayer"),
        ("import sys; sys.modules['Image'] = None; sys.modules['PIL'] = None", by_version("ImportError", "ModuleNotFoundError"), "Image"),
        ("import sys; sys.modules['Plugins.Extensions.Vidrel.VidrelMessage'] = None; sys.modules['VidrelMessage'] = None",
         by_version("ImportError", "ModuleNotFoundError"), "VidrelMessage"),
        ("import enigma\ndef broken(n): raise KeyError('no desktop %d' % n)\nenigma.getDesktop = broken",
         "KeyError", "no desktop 0"),
        ("import Tools.Directories as D\ndef broken(*a): raise ValueError('no scope')\nD.resolveFilename = broken",
         "ValueError", "no scope"),
        ("import sys; del sys.stdout", "RuntimeError", "lost sys.stdout"),
    ]

    def test_each_failure_fails_the_import(self):
        for before, error, message in self.CASES:
            rc, printed, result, err = load(self.root(), before=before, after="report()")
            # The import raised: the report never ran and the interpreter exited with the error.
            self.assertIsNone(result, before)
            self.assertNotEqual(rc, 0, before)
            self.assertNotIn("Segmentation", err, before)
            last = err.strip().splitlines()[-1]
            self.assertTrue(last.startswith(error + ":"), (before, last))
            self.assertIn(message, last, before)

    def test_failed_module_is_not_left_half_made(self):
        rc, _printed, result, err = load(self.root(), before="""
import enigma
del enigma.ePoint
try:
    from Plugins.Extensions.Vidrel import jos
except ImportError as e:
    first = str(e)
try:
    from Plugins.Extensions.Vidrel import jos
    second = "imported"
except ImportError as e:
    second = str(e)
import sys
report(first=first, second=second, listed="Plugins.Extensions.Vidrel.jos" in sys.modules)
raise SystemExit(0)
""")
        self.assertEqual(rc, 0, err)
        message = by_version("cannot import name ePoint", "cannot import name 'ePoint' from 'enigma'")
        self.assertTrue(result["first"].startswith(message), result)
        self.assertEqual(result["second"], result["first"])
        self.assertFalse(result["listed"])



class InterpreterSymbols(unittest.TestCase):
    # The few private names that the public headers' own macros reach
    # (None, True, False, the deallocator) and the stable ABI exports
    # itself (the _SizeT forms of the argument parsers): anything else is an
    # interpreter internal that may change or vanish in the next release.
    MACRO_SYMBOLS = {"_Py_NoneStruct", "_Py_TrueStruct", "_Py_FalseStruct", "_Py_ZeroStruct",
                     "_Py_NotImplementedStruct", "_Py_Dealloc", "_Py_IncRef", "_Py_DecRef"}

    def module(self):
        return os.path.join(harness.BUILT_ROOT, harness.PLUGIN_DIR, "jos.so")

    def test_module_imports_only_public_interpreter_symbols(self):
        listing = subprocess.check_output(["nm", "-D", "--undefined-only", self.module()]).decode("ascii")
        names = set(line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip())
        private = sorted(name for name in names if name.startswith("_Py") and name not in self.MACRO_SYMBOLS
                         and not name.endswith("_SizeT"))
        self.assertEqual(private, [])

    def test_module_exports_its_entry_point_and_nothing_else(self):
        # Every symbol the module defines for the dynamic linker, of any binding the linker
        # resolves against (a unique symbol would tie every module of the process to one copy;
        # a weak one too). A local one is not among them: MIPS keeps local functions in the
        # dynamic table for its GOT, where nm shows them in lower case.
        listing = subprocess.check_output(["nm", "-D", "--defined-only", self.module()]).decode("ascii")
        exported = sorted(line.split()[-1] for line in listing.splitlines() if line.strip()
                          and (line.split()[-2].isupper() or line.split()[-2] in "uvw"))
        self.assertEqual(exported, [by_version("initjos", "PyInit_jos")])

    @unittest.skipIf(os.environ["JOS_PYTHON_VERSION"].startswith("2."), "Python 2.7 has no stable ABI")
    def test_python3_module_is_the_one_stable_abi_file(self):
        with open(self.module(), "rb") as f:
            installed = f.read()
        self.assertIn(b"Py_LIMITED_API=0x03090000", installed)
        # the very file the build made once for every Python 3
        with open(os.environ["JOS_MODULE_FILE"], "rb") as f:
            self.assertEqual(f.read(), installed)
        self.assertTrue(os.environ["JOS_MODULE_FILE"].endswith("jos.abi3.so"))

if __name__ == "__main__":
    unittest.main()
