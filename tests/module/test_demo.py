"""The demo as a newcomer runs it: scripted without a terminal, interactive
in a real terminal (tmux), and its snapshot rendered by headless Chromium."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness
import pngread

BUILD = os.environ["JOS_BUILD_DIR"]
DEMO = [os.environ["JOS_WRAPPER"], os.path.join(harness.SOURCE, "tools", "demo.py"), "--build", BUILD]
sys.path.insert(0, os.path.join(harness.SOURCE, "tools"))
import demo  # noqa: E402  (only its constants)


def run_demo(*args):
    process = subprocess.Popen(DEMO + list(args), stdin=open(os.devnull), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, out.decode("utf-8"), err.decode("utf-8", "replace")


def frames(output):
    """{heading: frame text} in order."""
    result, heading, lines = [], None, []
    for line in output.splitlines():
        if line.startswith("== ") and line.endswith(" =="):
            if heading is not None:
                result.append((heading, "\n".join(lines)))
            heading, lines = line[3:-3], []
        else:
            lines.append(line)
    if heading is not None:
        result.append((heading, "\n".join(lines)))
    return result


class ColourEscapes(unittest.TestCase):
    def test_read_as_the_core_reads_them(self):
        import screenview
        for text, runs in [
            (u"\\c00??????line", [((0, 255, 255, 255), u"line")]),            # bcolors.WHITE: opaque white
            (u"\\c000e91m9Count", [((0, 0x0e, 0x91, 0x09), u"Count")]),       # BLUE: m is 0
            (u"\\c00::;;<<x", [((0, 0xaa, 0xbb, 0xcc), u"x")]),
            (u"\\cFFffFFffy", [((255, 255, 255, 255), u"y")]),
            (u"a\\c0000??", [((0, 255, 255, 255), u"a\\c0000??")]),          # too short: drawn
        ]:
            self.assertEqual(screenview.colour_runs(text), runs, text)


class Scripted(unittest.TestCase):
    def test_default_walk_without_a_terminal(self):
        rc, out, err = run_demo()
        self.assertEqual(rc, 0, err)
        shown = frames(out)
        self.assertEqual([h for h, _f in shown], ["opened movie 550", "key down", "key ok", "key cancel",
                                                  "key info", "key cancel", "end: all screens closed"])
        opened, moved, handed, back, info, closed, _end = [f for _h, f in shown]
        self.assertIn("Similar - The Night Shift Club", opened)
        self.assertIn("> Seven Doors Down", opened)
        self.assertIn("Count: 6", opened)
        self.assertIn("cover.jpg 300x450", opened)
        self.assertIn("backdrop_slika.jpg 1280x720", opened)
        self.assertIn("Collecting data", opened)
        self.assertIn(u"> L\xe9on et la Lune", moved)
        # A viewer's key comes after the waiting message's own 1000 ms: it is gone.
        self.assertNotIn("Collecting data", moved)
        self.assertIn("Vidrel search", handed)
        self.assertIn(u"L\xe9on et la Lune", handed)
        self.assertNotIn("Count:", handed)
        # The search message was up for its 1000 ms while the search screen opened, and is gone now.
        self.assertNotIn("Searching for IMDb title", back)
        self.assertIn("Count: 6", back)
        self.assertIn("Vidrel v.1.0-demo", info)
        self.assertIn("This product uses the TMDB API", info)
        self.assertEqual(closed.strip(), "(no screen open)")
        # The load's line shows the key masked, and nothing else of it.
        from service import DEFAULT_KEY
        self.assertNotIn(DEFAULT_KEY, out + err)

    def test_other_title_and_help(self):
        rc, out, err = run_demo("--id", "1399", "--kind", "tv", "--title", "Crowns of Ash", "--keys", "")
        self.assertEqual(rc, 0, err)
        self.assertIn("Similar - Crowns of Ash", out)
        self.assertIn("> Breaking Even", out)
        rc, out, err = run_demo("--help")
        self.assertEqual(rc, 0)
        self.assertIn("--snapshot", out)

    def test_full_walk_leaves_the_demo_root_as_it_was(self):
        rc, out, err = run_demo("--keys", "down,down,ok,cancel,info,up,cancel", "--check-files")
        self.assertEqual(rc, 0, err)
        self.assertIn("no file of the demo root was created, changed or removed", err)
        self.assertIn("Vidrel search", out)  # the hand-over happened

    def test_writes_nothing_outside_the_build_folder(self):
        # The demo's own root is the only place it lays files out.
        root = harness.BUILT_ROOT + "-demo"
        rc, _out, err = run_demo("--keys", "")
        self.assertEqual(rc, 0, err)
        self.assertTrue(os.path.isfile(os.path.join(root, harness.CFG)))
        self.assertFalse(os.path.islink(os.path.join(root, harness.CFG)))
        source_cfg = os.path.join(harness.SOURCE, "standin", "box", harness.CFG)
        with open(source_cfg) as f:
            self.assertNotIn("written by the demo", f.read())


def find_chromium():
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser", "google-chrome"):
        if not name:
            continue
        for folder in os.environ.get("PATH", "").split(os.pathsep):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and os.access(path, os.X_OK):
                return path
    return None


HERE = os.path.dirname(os.path.abspath(__file__))


def rgb(hex_text):
    return tuple(int(hex_text[i:i + 2], 16) for i in (0, 2, 4))


def near(pixel, colour, tolerance=12):
    return all(abs(p - c) <= tolerance for p, c in zip(pixel, colour))


def what_a_viewer_misses(rows, scale):
    """What of the screen a viewer cannot see in the picture, for the demo's
    walk (the list moved down one line) with its pictures: one line per miss.
    The skin is written for 1280x720; scale is the desktop's width over 1280."""
    def at(x, y):
        return rows[int(y * scale)][int(x * scale)]

    def region(x, y, w, h, step=2):
        return [at(px, py) for py in range(y, y + h, step) for px in range(x, x + w, step)]

    poster, backdrop = rgb(demo.POSTER_COLOUR), rgb(demo.BACKDROP_COLOUR)
    white, blue = (255, 255, 255), (0x0e, 0x91, 0x09)  # bcolors.WHITE and BLUE as the box reads them
    missed = []
    pane = region(50, 100, 280, 430, 10)
    if not all(near(p, poster) for p in pane):
        missed.append("poster: %d of %d points of its pane are not the poster"
                      % (sum(1 for p in pane if not near(p, poster)), len(pane)))
    # Where nothing lies in front: the backdrop; where the list lies: never the backdrop.
    for x, y in [(10, 700), (1270, 10), (360, 300), (1260, 600), (20, 560)]:
        if not near(at(x, y), backdrop):
            missed.append("backdrop behind nothing: %r at %d,%d" % (at(x, y), x, y))
    list_pane = region(900, 300, 300, 200, 10)
    if any(near(p, backdrop) for p in list_pane):
        missed.append("list: the backdrop shows through its pane")
    if not any(near(p, white, 30) for p in region(380, 130, 400, 40)):
        missed.append("list lines: none of the selected line's pixels is white")
    if not any(near(p, white, 30) for p in region(380, 170, 400, 40)):
        missed.append("list lines: none of the third line's pixels is white")
    if sum(1 for p in region(380, 590, 200, 40, 1) if near(p, blue, 40)) < 20:
        missed.append("count label: no \"Count\" text in its colour at 380,590")
    if sum(1 for p in region(40, 24, 700, 50, 1) if near(p, blue, 40)) < 50:
        missed.append("title: no title text in its colour inside the screen")
    return missed


@unittest.skipIf(find_chromium() is None, "no chromium on PATH (bash .ci/run installs it)")
class Snapshot(unittest.TestCase):
    def snapshot(self, skin=None, desktop=(1280, 720), keys="down"):
        """The demo's screen after keys, as a browser draws the page: (scene
        report, rows of pixels). With skin, from a copy of the sources
        with that skin, so the suites running beside this one keep theirs."""
        folder = tempfile.mkdtemp(prefix="vidrel-page-")
        self.addCleanup(shutil.rmtree, folder, True)
        tools = os.path.join(harness.SOURCE, "tools")
        if skin is not None:
            for part in ("tools", "standin", "plugin"):
                shutil.copytree(os.path.join(harness.SOURCE, part), os.path.join(folder, part), symlinks=True)
            shutil.copyfile(skin, os.path.join(folder, "plugin", "skin", "VidrelJos.xml"))
            tools = os.path.join(folder, "tools")
        page = os.path.join(folder, "shot.html")
        process = subprocess.Popen([DEMO[0], os.path.join(tools, "demo.py"), "--build", BUILD, "--keys", keys,
                                    "--desktop", "%dx%d" % desktop, "--snapshot", page],
                                   stdin=open(os.devnull), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _out, err = process.communicate()
        self.assertEqual(process.returncode, 0, err)
        width, height, rows = self.render(page, desktop)
        self.assertEqual((width, height), desktop)
        return err.decode("utf-8", "replace"), rows

    def render(self, page, desktop=(1280, 720)):
        folder = tempfile.mkdtemp(prefix="vidrel-shot-")
        self.addCleanup(shutil.rmtree, folder, True)
        png = os.path.join(folder, "shot.png")
        command = [find_chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--hide-scrollbars", "--user-data-dir=" + os.path.join(folder, "profile"),
                   "--allow-file-access-from-files", "--window-size=%d,%d" % desktop, "--screenshot=" + png,
                   "file://" + page]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        subprocess.check_call(command, stdout=open(os.devnull, "w"), stderr=subprocess.STDOUT)
        return pngread.read(png)

    def test_a_viewer_sees_poster_list_count_and_title(self):
        # As the box shows the shipped skin: at its own size, and scaled on a full-HD desktop.
        for desktop in [(1280, 720), (1920, 1080)]:
            report, rows = self.snapshot(desktop=desktop)
            self.assertEqual(what_a_viewer_misses(rows, desktop[0] / 1280.0), [], desktop)
            self.assertNotIn("cannot know", report, desktop)

    def test_the_check_finds_what_the_box_hid_with_an_older_skin(self):
        # The skin of an earlier release: no zPosition on the full-screen backdrop (created after
        # the poster, so in front of it), a bordered window at 0,0 and opaque labels.
        report, rows = self.snapshot(skin=os.path.join(HERE, "fixtures", "skin-backdrop-in-front.xml"))
        missed = what_a_viewer_misses(rows, 1.0)
        for fault in ("poster", "count label", "title"):
            self.assertTrue(any(m.startswith(fault) for m in missed), (fault, missed))
        self.assertIn("no wfNoBorder", report)
        self.assertIn("subTitle: opaque without a backgroundColor", report)

    def test_changed_skin_shows_in_the_next_snapshot(self):
        # A copy of the sources, so the suites running beside this one keep their skin.
        folder = tempfile.mkdtemp(prefix="vidrel-skin-")
        self.addCleanup(shutil.rmtree, folder, True)
        for part in ("tools", "standin", "plugin"):
            shutil.copytree(os.path.join(harness.SOURCE, part), os.path.join(folder, part), symlinks=True)
        skin = os.path.join(folder, "plugin", "skin", "VidrelJos.xml")
        with open(skin, "rb") as f:
            original = f.read()
        with open(skin, "wb") as f:
            f.write(original.replace(b'name="mCover" position="40,90"', b'name="mCover" position="700,560"'))
        page = os.path.join(folder, "moved.html")
        command = [DEMO[0], os.path.join(folder, "tools", "demo.py"), "--build", BUILD, "--keys", "",
                   "--snapshot", page]
        subprocess.check_call(command, stdin=open(os.devnull), stdout=open(os.devnull, "w"))
        _w, _h, rows = self.render(page)
        poster = tuple(int(demo.POSTER_COLOUR[i:i + 2], 16) for i in (0, 2, 4))
        self.assertTrue(all(abs(p - c) <= 12 for p, c in zip(rows[650][800], poster)), rows[650][800])
        self.assertFalse(all(abs(p - c) <= 12 for p, c in zip(rows[300][100], poster)), rows[300][100])


def tmux_available():
    return subprocess.call(["sh", "-c", "command -v tmux"], stdout=open(os.devnull, "w")) == 0


@unittest.skipIf(not tmux_available(), "no tmux (bash .ci/run installs it)")
class Interactive(unittest.TestCase):
    def setUp(self):
        # A server of its own for every test, on a socket in a folder of its own: a server that is
        # still going away after the last test's kill-server must not meet the next test's session.
        home = tempfile.mkdtemp(prefix="vidrel-tmux-")
        self.addCleanup(shutil.rmtree, home, True)
        self.socket = os.path.join(home, "socket")
        self.addCleanup(subprocess.call, ["tmux", "-S", self.socket, "kill-server"],
                        stdout=open(os.devnull, "w"), stderr=subprocess.STDOUT)

    def tmux(self, *args):
        return subprocess.check_output(["tmux", "-S", self.socket] + list(args)).decode("utf-8", "replace")

    def start(self, command):
        self.tmux("new-session", "-d", "-x", "120", "-y", "36", "-s", "demo", "sh")
        # EXIT shows only once the terminal's settings after the run are written.
        self.tmux("send-keys", "-t", "demo", "stty -a > %s/before; %s; status=$?; stty -a > %s/after; echo EXIT=$status" %
                  (self.folder, command, self.folder), "Enter")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "demo")

    def wait_for(self, text, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            shown = self.screen()
            if text in shown:
                return shown
            time.sleep(0.1)
        self.fail("%r never showed; the screen was:\n%s" % (text, self.screen()))

    def make_folder(self):
        self.folder = tempfile.mkdtemp(prefix="vidrel-tty-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_keys_move_hand_over_and_quit(self):
        self.make_folder()
        self.start(" ".join(DEMO))
        self.wait_for("> Seven Doors Down")
        self.tmux("send-keys", "-t", "demo", "Down")
        self.wait_for(u"> L\xe9on et la Lune")
        self.tmux("send-keys", "-t", "demo", "Enter")
        self.wait_for("Vidrel search")
        self.tmux("send-keys", "-t", "demo", "Escape")
        self.wait_for("Count: 6")
        self.tmux("send-keys", "-t", "demo", "i")
        self.wait_for("This product uses the TMDB API")
        self.tmux("send-keys", "-t", "demo", "q")
        shown = self.wait_for("EXIT=0")
        self.assertNotIn("Count: 6", shown)  # the alternate screen is gone
        self.assert_terminal_restored()

    def test_terminal_restored_after_a_crash_of_the_loop(self):
        self.make_folder()
        crash = ("import sys; sys.argv[1:] = %r; sys.path.insert(0, %r); import demo, screenview;"
                 "real = screenview.text_frame; calls = [];"
                 "screenview.text_frame = lambda *a, **k: real(*a, **k) if calls.append(1) or len(calls) < 3 "
                 "else 1 / 0;"
                 "sys.exit(demo.main(sys.argv[1:]))") % (["--build", BUILD], os.path.join(harness.SOURCE, "tools"))
        self.start("%s -c \"%s\"" % (DEMO[0], crash.replace('"', '\\"')))
        self.wait_for("> Seven Doors Down")
        self.tmux("send-keys", "-t", "demo", "Down")
        shown = self.wait_for("EXIT=1")
        self.assertIn("ZeroDivisionError", shown)
        self.assert_terminal_restored()

    def assert_terminal_restored(self):
        with open(os.path.join(self.folder, "before")) as f:
            before = f.read()
        with open(os.path.join(self.folder, "after")) as f:
            after = f.read()
        self.assertEqual(before, after)


if __name__ == "__main__":
    unittest.main()
