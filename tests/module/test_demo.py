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
        self.assertIn("Vidrel search", handed)
        self.assertIn(u"L\xe9on et la Lune", handed)
        self.assertNotIn("Count:", handed)
        self.assertIn("Searching for IMDb title", back)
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


@unittest.skipIf(find_chromium() is None, "no chromium on PATH (bash .ci/run installs it)")
class Snapshot(unittest.TestCase):
    def render(self, page):
        folder = tempfile.mkdtemp(prefix="vidrel-shot-")
        self.addCleanup(shutil.rmtree, folder, True)
        png = os.path.join(folder, "shot.png")
        command = [find_chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--hide-scrollbars", "--user-data-dir=" + os.path.join(folder, "profile"),
                   "--allow-file-access-from-files", "--window-size=1280,720", "--screenshot=" + png,
                   "file://" + page]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        subprocess.check_call(command, stdout=open(os.devnull, "w"), stderr=subprocess.STDOUT)
        return pngread.read(png)

    def test_rendered_page_shows_the_screen(self):
        folder = tempfile.mkdtemp(prefix="vidrel-page-")
        self.addCleanup(shutil.rmtree, folder, True)
        page = os.path.join(folder, "shot.html")
        rc, _out, err = run_demo("--keys", "down", "--snapshot", page)
        self.assertEqual(rc, 0, err)
        with open(page, "rb") as f:
            html = f.read().decode("utf-8")
        self.assertIn(u"L\xe9on et la Lune", html)
        width, height, rows = self.render(page)
        self.assertEqual((width, height), (1280, 720))

        def near(pixel, colour, tolerance=12):
            return all(abs(p - c) <= tolerance for p, c in zip(pixel, colour))

        poster = tuple(int(demo.POSTER_COLOUR[i:i + 2], 16) for i in (0, 2, 4))
        backdrop = tuple(int(demo.BACKDROP_COLOUR[i:i + 2], 16) for i in (0, 2, 4))
        # The skin puts the poster at 40,90 (300x450) over a full-screen backdrop.
        for x, y in [(60, 110), (190, 315), (320, 520)]:
            self.assertTrue(near(rows[y][x], poster), (x, y, rows[y][x]))
        for x, y in [(10, 700), (1270, 10), (1200, 690)]:
            self.assertTrue(near(rows[y][x], backdrop), (x, y, rows[y][x]))
        # The list (380,90 860x480) has text on its lines: pixels that are not backdrop.
        first_line = [rows[y][x] for y in range(95, 125) for x in range(380, 700)]
        self.assertTrue(any(not near(p, backdrop, 40) for p in first_line))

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
            f.write(original.replace(b'name="mCover" position="40,90"', b'name="mCover" position="900,90"'))
        page = os.path.join(folder, "moved.html")
        command = [DEMO[0], os.path.join(folder, "tools", "demo.py"), "--build", BUILD, "--keys", "",
                   "--snapshot", page]
        subprocess.check_call(command, stdin=open(os.devnull), stdout=open(os.devnull, "w"))
        _w, _h, rows = self.render(page)
        poster = tuple(int(demo.POSTER_COLOUR[i:i + 2], 16) for i in (0, 2, 4))
        self.assertTrue(all(abs(p - c) <= 12 for p, c in zip(rows[300][1000], poster)), rows[300][1000])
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
