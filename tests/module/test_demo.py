"""The demo as a newcomer runs it: scripted without a terminal, interactive
in a real terminal (tmux), and its snapshot rendered by headless Chromium."""
import hashlib
import os
import re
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


def dialog_text(frame):
    """The text of the right-most box inside the screen's window on each row
    of a frame (a dialog's, where one is open), its wrapped rows joined again
    by a blank, as a viewer reads them."""
    rows = []
    for line in frame.splitlines():
        cells = line.rstrip().split("|")  # the window's edges, and each box's between them
        if len(cells) >= 4:
            rows.append(cells[-3].strip())
    return " ".join(row for row in rows if row)


def dialog_box(frame, first_words="Similar titles could not be loaded."):
    """The dialog around first_words in a frame: (its text rows, its bottom edge), or None
    when its edge is not whole (a row without its two sides, or no bottom edge)."""
    lines = frame.splitlines()
    row = next(i for i, line in enumerate(lines) if first_words in line)
    left = lines[row].rindex("|", 0, lines[row].index(first_words))
    right = lines[row].index("|", left + 1)

    def at(i, column):
        return lines[i][column] if i < len(lines) and column < len(lines[i]) else " "
    top = row
    while top > 0 and at(top, left) == "|":
        top -= 1
    bottom = row
    while bottom + 1 < len(lines) and at(bottom, left) == "|":
        bottom += 1
    if (at(top, left), at(top, right), at(bottom, left), at(bottom, right)) != ("+", "+", "+", "+"):
        return None
    if any(at(i, left) != "|" or at(i, right) != "|" for i in range(top + 1, bottom)):
        return None
    return [lines[i][left + 1:right].strip() for i in range(top + 1, bottom)], lines[bottom][left:right + 1]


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


class CoreDrawingRules(unittest.TestCase):
    def test_shadow_border_and_background_as_the_core_draws_them(self):
        import screenview
        white, black = (0, 255, 255, 255), (0, 0, 0, 0)

        def runs(shadow=None, border=None, text=u"Count: \\c00ff00006"):
            item = screenview.Item("text", "t", (0, 0, 10, 10), text=text, colour=white, shadow=shadow,
                                   border=border)
            return screenview.html_text(item)
        # The shadow: shadowColor before the first escape, the escape's colour from it on.
        drawn = runs(shadow=(black, (-2, -2)))
        before, after = drawn.split("</span>")[:2]
        self.assertIn("text-shadow:2px 2px 0 rgba(0,0,0,1.000)", before)
        self.assertIn("text-shadow:2px 2px 0 rgba(255,0,0,1.000)", after)
        # A border in its own colour whatever the escape, around the shadow's drawing.
        drawn = runs(shadow=(black, (-2, -2)), border=((0, 0, 0, 255), 1))
        for part in drawn.split("</span>")[:2]:
            self.assertIn("3px 2px 0 rgba(0,0,255,1.000)", part)  # 1 px right of the shadow at 2,2
            self.assertNotIn("1px 0px 0 rgba(0,0,255", part)  # not around the text itself
        self.assertNotIn("text-shadow", runs())
        # A background's alpha is not blended: it paints opaque.
        scene = screenview.Scene(100, 100)
        screenview._background(scene, "here", {"backgroundColor": "#80102030"}, (0, 0, 1, 1), "x")
        self.assertEqual((scene.items[0].colour, scene.unknowns), ((0, 0x10, 0x20, 0x30), []))


class Wrapping(unittest.TestCase):
    def test_a_label_wraps_at_blanks_and_breaks_a_longer_word(self):
        import screenview

        def rows(text, width):
            return ["".join(ch for _colour, ch in row) for row in screenview.wrap(text, width)]
        for text, width, expected in [
            (u"short", 10, [u"short"]),
            (u"TMDB did not accept the key", 12, [u"TMDB did not", u"accept the", u"key"]),
            (u"put it in /usr/lib/enigma2/cfg.cfg.", 12, [u"put it in", u"/usr/lib/eni", u"gma2/cfg.cfg", u"."]),
            (u"one\ntwo words", 5, [u"one", u"two", u"words"]),   # its own line breaks kept
            (u"\\c000e91m9Count: \\c00??????6", 6, [u"Count:", u"6"]),  # escapes are not characters
        ]:
            self.assertEqual(rows(text, width), expected, (text, width))
        green, white = (0, 0x0e, 0x91, 0x09), (0, 255, 255, 255)
        self.assertEqual([[c for c, _ch in row] for row in screenview.wrap(u"\\c000e91m9ab \\c00??????cd", 3)],
                         [[green, green], [white, white]])

    def test_the_credits_keep_their_whole_attribution_in_a_narrow_terminal(self):
        rc, out, err = run_demo("--keys", "info", "--columns", "80")
        self.assertEqual(rc, 0, err)
        info = dict(frames(out))["key info"]
        self.assertIn("This product uses the TMDB API but is not endorsed or certified by TMDB.", dialog_text(info))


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

    def test_the_details_walk_shows_each_lines_description_and_poster(self):
        rc, out, err = run_demo("--details", "--columns", "120", "--rows", "34")
        self.assertEqual(rc, 0, err)
        shown = frames(out)
        self.assertEqual([h for h, _f in shown], ["opened movie 550", "key down", "key down", "key down", "key up",
                                                  "end: keys played"])
        expected = [(u"sevenDoorsDown807.jpg", u"1995 \u00b7 8.4/10"),
                    (u"leonEtLaLune1422.jpg", u"1994 \u00b7 7.3/10"),
                    (u"signalInTheWires603.png", u"1999 \u00b7 8.2/10"),
                    (u"brueckenbauer13.png", u"1994 \u00b7 6.9/10"),
                    (u"signalInTheWires603.png", u"1999 \u00b7 8.2/10")]
        for (heading, frame), (poster, head) in zip(shown, expected):
            self.assertIn(poster, frame, heading)
            self.assertIn(head, frame, heading)
        self.assertIn("Two detectives follow a", shown[0][1])
        self.assertNotIn("Traceback", err)

    def test_the_background_walk_keeps_the_screen_alive_during_the_wait(self):
        # A service that answers after 6 s: the frames all come before the reply.
        rc, out, err = run_demo("--background")
        self.assertEqual(rc, 0, err)
        self.assertNotIn("Traceback", err)
        shown = frames(out)
        self.assertEqual([h for h, _f in shown], ["opened movie 550", "waited 1500 ms", "key info", "key cancel",
                                                  "end: all screens closed"])
        opened, waited, info, closed, _end = [f for _h, f in shown]
        self.assertIn("Collecting data", opened)
        # The waiting message hid after its own 1000 ms while the list is still empty.
        self.assertNotIn("Collecting data", waited)
        self.assertNotIn("Count:", waited)
        # The count label says that the list is on its way.
        self.assertIn("Please wait a moment...", waited)
        self.assertNotIn("Seven Doors Down", waited)
        # INFO opens the credits during the wait; EXIT leaves the screen.
        self.assertIn("This product uses the TMDB API", info)
        self.assertNotIn("Seven Doors Down", info)
        self.assertEqual(closed.strip(), "(no screen open)")

    def test_the_titles_in_the_language_asked_for(self):
        # A tag, and auto with the stand-in host's menu language; a title the service has no
        # translation of comes in its original form. The count and the rest stay as they are.
        for args, first, second in [
                (("--language", "de"), u"Sieben T\xfcren weiter", u"L\xe9on und der Mond"),
                (("--language", "auto", "--menu-language", "pt_BR"), u"Sete Portas Abaixo", u"L\xe9on et la Lune")]:
            rc, out, err = run_demo(*(args + ("--keys", "down")))
            self.assertEqual(rc, 0, err)
            opened, moved = [f for _h, f in frames(out)][:2]
            self.assertIn(u"> " + first, opened, args)
            self.assertIn(u"> " + second, moved, args)
            self.assertIn(u"Noite de S\xe3o Jo\xe3o", opened, args)
            self.assertIn("Count: 6", opened, args)
            self.assertNotIn("Seven Doors Down", out, args)

    def test_other_title_and_help(self):
        rc, out, err = run_demo("--id", "1399", "--kind", "tv", "--title", "Crowns of Ash", "--keys", "")
        self.assertEqual(rc, 0, err)
        self.assertIn("Similar - Crowns of Ash", out)
        self.assertIn("> Breaking Even", out)
        rc, out, err = run_demo("--help")
        self.assertEqual(rc, 0)
        self.assertIn("--snapshot", out)

    def test_the_time_out_dialog_stays_its_three_seconds(self):
        # The service never answers; the dialog is started once the 4 s bound has passed, and a
        # box's timer counts its 3000 ms from then, not from the start of the call that waited:
        # up when the wait ends and still at the next key, gone two keys on.
        rc, out, err = run_demo("--silent", "--timeout", "4", "--keys", "down,down,down")
        self.assertEqual(rc, 0, err)
        shown = ["TMDB did not answer in time." in frame for _heading, frame in frames(out)]
        self.assertEqual(shown, [True, True, False, False, False])  # the last: the end of the walk

    def test_refused_and_missing_keys_and_unknown_key_names(self):
        root = harness.BUILT_ROOT + "-demo"
        cfg = os.path.join(root, harness.CFG)
        for option, words in [("--wrong-key", "TMDB did not accept the API key in %s." % cfg),
                              ("--no-key", "No API key is set: put a line tmdb_api=<your key> in %s." % cfg)]:
            for columns in ("100", "160"):
                rc, out, err = run_demo(option, "--keys", "", "--columns", columns)
                self.assertEqual(rc, 0, err)
                # Wrapped within the dialog, the whole sentence is there: its path to the end
                # (blanks aside: a path longer than the dialog is broken inside a word).
                self.assertIn(words.replace(" ", ""), dialog_text(out).replace(" ", ""), (option, columns, out))
        rc, out, err = run_demo("--keys", "down,sideways")
        self.assertEqual(rc, 2)
        self.assertIn("unknown key sideways for --keys; the keys are: blue, cancel, down,", err)

    @unittest.skipIf(os.environ.get("JOS_EMULATED") == "1",
                     "the frame is laid out the same on every CPU: its sizes are checked natively")
    def test_a_dialog_keeps_its_lines_inside_its_edge_in_a_small_terminal(self):
        # Each line of the message wrapped inside the dialog's edge, or the edge says how many did
        # not fit; never a line over the edge.
        cfg = os.path.join(harness.BUILT_ROOT + "-demo", harness.CFG)
        message = ("Similar titles could not be loaded. TMDB did not accept the API key in %s. "
                   "HTTPError: HTTP Error 401: Unauthorized" % cfg).replace(" ", "")
        for columns, rows in [(80, 24), (80, 30), (100, 24), (80, 16), (80, 15)]:
            rc, out, err = run_demo("--wrong-key", "--keys", "", "--columns", str(columns), "--rows", str(rows))
            self.assertEqual(rc, 0, err)
            frame = frames(out)[0][1]
            box = dialog_box(frame)
            self.assertIsNotNone(box, (columns, rows, frame))
            text_rows, edge = box
            shown = "".join(text_rows).replace(" ", "")
            if "than fit" in edge:
                self.assertTrue(re.match(r"^\+-+ \d+ more lines? than fit -\+$", edge), edge)
                self.assertTrue(message.startswith(shown.replace("Similar", "", 1))
                                or message.startswith(shown), (columns, rows, frame))
            else:
                self.assertIn(message, shown, (columns, rows, frame))
        # Where it fits, all of it: the sizes a terminal opens with (a message whose length does
        # not depend on where the build folder is).
        for columns, rows in [(80, 24), (80, 30)]:
            _rc, out, _err = run_demo("--silent", "--timeout", "1", "--keys", "", "--columns", str(columns),
                                      "--rows", str(rows))
            frame = frames(out)[0][1]
            self.assertIn("TMDB did not answer in time.", frame, (columns, rows))
            self.assertNotIn("than fit", frame, (columns, rows))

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


INSET = 8  # px (at 1280x720) between a text's glyphs and the left and top edges of its box


def cramped_texts(rows, scale):
    """The texts whose glyphs touch their box's edges in the demo's picture
    (as image skins do, the text stands in from the left edge and the labels
    are centred in their box's height, so none touches the top; nothing is
    cut at the bottom): one line per text, empty when none."""
    green, white = (0x0e, 0x91, 0x09), (255, 255, 255)
    missed = []
    for what, box, colour, tolerance in [("title", (40, 24, 1200, 50), green, 48),
                                         ("count", (380, 590, 860, 40), green, 48),
                                         ("first list line", (380, 90, 860, 40), white, 60)]:
        x, y, w, h = [int(round(v * scale)) for v in box]
        mask = glyphs(rows, (x, y, w, h), colour, tolerance)
        if len(mask) < 20:
            missed.append("%s: no glyphs in its box" % what)
            continue
        left = min(px for px, _py in mask) - x
        top = min(py for _px, py in mask) - y
        bottom = y + h - 1 - max(py for _px, py in mask)
        if left < INSET * scale or top < INSET * scale or bottom < 2 * scale:
            missed.append("%s: glyphs %d px from the left, %d from the top, %d from the bottom of its box"
                          % (what, left, top, bottom))
    return missed


# Backdrops a movie may have, as pictures of the backdrop's own size: the
# title and the count must stay legible on each.
def _svg(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="720" viewBox="0 0 1280 720" '
            'preserveAspectRatio="none">%s</svg>' % body)


def _busy():
    import random
    rng = random.Random(7)
    return "".join('<rect x="%d" y="%d" width="%d" height="%d" fill="#%06x"/>' % (
        rng.randrange(1280), rng.randrange(720), rng.randrange(4, 90), rng.randrange(4, 60), rng.randrange(1 << 24))
        for _ in range(2500))


BACKDROPS = [
    ("dark", _svg('<rect width="1280" height="720" fill="#10141c"/>')),
    ("white", _svg('<rect width="1280" height="720" fill="#ffffff"/>')),
    ("green", _svg('<defs><linearGradient id="g"><stop offset="0" stop-color="#064d06"/>'
                   '<stop offset="1" stop-color="#5fe35f"/></linearGradient></defs>'
                   '<rect width="1280" height="720" fill="url(#g)"/>')),
    ("flat #0e9109", _svg('<rect width="1280" height="720" fill="#0e9109"/>')),
    ("busy", _svg(_busy())),
    ("checker", _svg('<defs><pattern id="c" width="2" height="2" patternUnits="userSpaceOnUse">'
                     '<rect width="1" height="1" fill="#000"/><rect x="1" y="1" width="1" height="1" fill="#000"/>'
                     '<rect x="1" width="1" height="1" fill="#fff"/><rect y="1" width="1" height="1" fill="#fff"/>'
                     '</pattern></defs><rect width="1280" height="720" fill="url(#c)"/>')),
]
MAGENTA = _svg('<rect width="1280" height="720" fill="#ff00ff"/>')
LEGIBLE = 4.4  # the green escape reaches about 4.6:1 at most against any colour


def luminance(pixel):
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in pixel[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def median_colour(pixels):
    return tuple(sorted(p[k] for p in pixels)[len(pixels) // 2] for k in range(3))


def glyphs(rows, box, colour, tolerance=48):
    """The pixels of box drawn in the text's colour, on the magenta backdrop."""
    x, y, w, h = box
    return set((px, py) for py in range(y, y + h) for px in range(x, x + w) if near(rows[py][px], colour, tolerance))


def ring(mask, rows, width=3):
    """The pixels 1 to width px around the glyphs."""
    around = set()
    for (x, y) in mask:
        for dy in range(-width, width + 1):
            for dx in range(-width, width + 1):
                around.add((x + dx, y + dy))
    height, wide = len(rows), len(rows[0])
    return [p for p in around - mask if 0 <= p[0] < wide and 0 <= p[1] < height]


@unittest.skipIf(find_chromium() is None, "no chromium on PATH (bash .ci/run installs it)")
class Snapshot(unittest.TestCase):
    def sources(self, skin, prefix):
        """A folder of the test's own and the tools to run: with skin, from a copy of the sources
        with that skin, so the suites running beside this one keep theirs."""
        folder = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, folder, True)
        if skin is None:
            return folder, os.path.join(harness.SOURCE, "tools")
        for part in ("tools", "standin", "plugin"):
            shutil.copytree(os.path.join(harness.SOURCE, part), os.path.join(folder, part), symlinks=True)
        shutil.copyfile(skin, os.path.join(folder, "plugin", "skin", "VidrelJos.xml"))
        return folder, os.path.join(folder, "tools")

    def snapshot(self, skin=None, desktop=(1280, 720), keys="down", args=()):
        """The demo's screen after keys, as a browser draws the page: (scene
        report, rows of pixels). With skin, from a copy of the sources
        with that skin, so the suites running beside this one keep theirs."""
        folder, tools = self.sources(skin, "vidrel-page-")
        page = os.path.join(folder, "shot.html")
        process = subprocess.Popen([DEMO[0], os.path.join(tools, "demo.py"), "--build", BUILD, "--keys", keys,
                                    "--desktop", "%dx%d" % desktop, "--snapshot", page] + list(args),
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

    def test_texts_stand_in_from_their_box_edges(self):
        for desktop in [(1280, 720), (1920, 1080)]:
            _report, rows = self.snapshot(desktop=desktop)
            self.assertEqual(cramped_texts(rows, desktop[0] / 1280.0), [], desktop)
        # The skin before: each text drawn from its box's top left corner.
        _report, rows = self.snapshot(skin=os.path.join(HERE, "fixtures", "skin-flush-texts.xml"))
        missed = cramped_texts(rows, 1.0)
        self.assertEqual([m.split(":")[0] for m in missed], ["title", "count", "first list line"], missed)

    def test_a_long_title_is_one_line_cut_at_its_box(self):
        # Two lines in the 50 px box would both be cut, at its top and at its bottom.
        title = "Dr. Strangelove or: How I Learned to Stop Worrying and Love the Bomb"
        for desktop in [(1280, 720), (1920, 1080)]:
            scale = desktop[0] / 1280.0
            _report, rows = self.snapshot(desktop=desktop, args=("--title", title))
            x, y, w, h = [int(round(v * scale)) for v in (40, 24, 1200, 50)]
            mask = glyphs(rows, (x, y, w, h), (0x0e, 0x91, 0x09))
            self.assertGreater(len(mask), 200, desktop)
            top, bottom = min(py for _px, py in mask) - y, y + h - 1 - max(py for _px, py in mask)
            self.assertGreaterEqual(min(top, bottom), int(4 * scale), (desktop, top, bottom))
            # Cut at the box's end: the text runs up to the title's right edge, not past it.
            right = max(px for px, _py in mask)
            self.assertTrue(x + w - 40 * scale <= right < x + w - 10 * scale + 1, (desktop, right))

    def test_a_message_dialog_stands_where_the_skin_puts_it_on_any_desktop(self):
        # The waiting message, written for 1280x720 at 240,250 (800x220), scaled like the screen.
        dialog = (0x20, 0x28, 0x30)
        for desktop in [(1280, 720), (1920, 1080)]:
            scale = desktop[0] / 1280.0
            _report, rows = self.snapshot(desktop=desktop, keys="")

            def at(x, y):
                return rows[int(y * scale)][int(x * scale)]
            for x, y in [(245, 255), (1035, 465), (640, 300)]:
                self.assertTrue(near(at(x, y), dialog), (desktop, x, y, at(x, y)))
            for x, y in [(235, 300), (1045, 300), (640, 475), (640, 245)]:
                self.assertFalse(near(at(x, y), dialog), (desktop, x, y, at(x, y)))

    def test_the_list_shows_a_scrollbar_when_its_lines_do_not_fit(self):
        # 20 titles in a list of 12 lines: the slider over the first 12 of 20 of the bar's height,
        # the bar's ground below it; 6 titles fit: no bar.
        from service import Service, load_catalogue
        catalogue = load_catalogue()
        catalogue["movie"]["1"] = {"title": "Twenty", "similar": [807, 1422, 603, 13, 680] * 4}
        slider, ground, pane = (0xa0, 0xaa, 0xb4), (0x20, 0x2a, 0x36), (0x10, 0x18, 0x20)
        with Service(key=harness.KEY, catalogue=catalogue) as service:
            _report, rows = self.snapshot(args=("--id", "1", "--base", service.base(), "--key", harness.KEY))
        for y in (95, 200, 370):
            self.assertTrue(near(rows[y][1225], slider), (y, rows[y][1225]))
        for y in (390, 500, 565):
            self.assertTrue(near(rows[y][1225], ground), (y, rows[y][1225]))
        self.assertTrue(near(rows[500][1215], pane), rows[500][1215])  # the list's own pane beside it
        _report, rows = self.snapshot()
        for y in (95, 200, 500):
            self.assertTrue(near(rows[y][1225], pane), (y, rows[y][1225]))

    @unittest.skipIf(harness.by_version("2.7", "3") != "2.7" or os.environ.get("JOS_EMULATED") == "1",
                     "the Makefile's target is tried once, from the native Python 2.7 suite")
    def test_make_screenshot_writes_into_the_build_folder_only(self):
        docs = os.path.join(harness.SOURCE, "docs", "screen.png")

        def state():
            with open(docs, "rb") as f:
                digest = hashlib.sha1(f.read()).hexdigest()
            status = None
            if subprocess.call(["git", "-C", harness.SOURCE, "rev-parse"], stdout=open(os.devnull, "w"),
                               stderr=subprocess.STDOUT) == 0:
                status = subprocess.check_output(["git", "-C", harness.SOURCE, "status", "--porcelain"])
            return digest, os.stat(docs).st_mtime, status
        before = state()
        shot = os.path.join(BUILD, "screen-1280x720.png")
        started = time.time()
        python = os.path.basename(DEMO[0])[len("python"):]
        process = subprocess.Popen(["make", "-C", harness.SOURCE, "-o", "build", "-o", "configure", "screenshot",
                                    "BUILD=" + BUILD, "PY=" + python, "CHROMIUM=" + find_chromium()],
                                   stdin=open(os.devnull), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = process.communicate()[0].decode("utf-8", "replace")
        self.assertEqual(process.returncode, 0, out)
        self.assertEqual(state(), before)
        self.assertGreaterEqual(os.stat(shot).st_mtime, int(started))
        self.assertEqual(pngread.read(shot)[:2], (1280, 720))

    def test_the_check_finds_what_the_box_hid_with_an_older_skin(self):
        # The skin of an earlier release: no zPosition on the full-screen backdrop (created after
        # the poster, so in front of it), a bordered window at 0,0 and opaque labels.
        report, rows = self.snapshot(skin=os.path.join(HERE, "fixtures", "skin-backdrop-in-front.xml"))
        missed = what_a_viewer_misses(rows, 1.0)
        for fault in ("poster", "count label", "title"):
            self.assertTrue(any(m.startswith(fault) for m in missed), (fault, missed))
        self.assertIn("no wfNoBorder", report)
        self.assertIn("subTitle: opaque without a backgroundColor", report)

    def legibility(self, skin=None, desktop=(1280, 720), details=False):
        """{(backdrop, text): contrast} of the title, "Count:" and the count's number (with details,
        of the description), each backdrop put behind the screen in the picture the demo's page draws."""
        folder, tools = self.sources(skin, "vidrel-legible-")
        page = os.path.join(folder, "shot.html")
        subprocess.check_call([DEMO[0], os.path.join(tools, "demo.py"), "--build", BUILD, "--keys", "down",
                               "--desktop", "%dx%d" % desktop, "--snapshot", page] + (["--details"] if details else []),
                              stdin=open(os.devnull), stdout=open(os.devnull, "w"), stderr=open(os.devnull, "w"))
        with open(page) as f:
            html = f.read()
        marker = 'data-name="mBackdrop" src="'
        start = html.index(marker) + len(marker)
        end = html.index('"', start)

        def drawn_on(name, svg):
            picture = os.path.join(folder, "%s.svg" % name.replace(" ", "-").replace("#", ""))
            with open(picture, "w") as f:
                f.write(svg)
            shot = os.path.join(folder, "%s.html" % os.path.basename(picture))
            with open(shot, "w") as f:
                f.write(html[:start] + "file://" + picture + html[end:])
            return self.render(shot, desktop)[2]

        scale = desktop[0] / 1280.0

        def scaled(x, y, w, h):
            return tuple(int(round(v * scale)) for v in (x, y, w, h))
        green, white = (0x0e, 0x91, 0x09), (255, 255, 255)
        magenta = drawn_on("magenta", MAGENTA)
        count_box = scaled(380, 590, 860, 40)
        texts = {"title": glyphs(magenta, scaled(40, 24, 1200, 50), green),
                 "Count:": glyphs(magenta, count_box, green),
                 "the number": glyphs(magenta, count_box, white, 24)}
        if skin is None:  # the key hints of the shipped skin
            texts["key hints"] = glyphs(magenta, scaled(40, 676, 1200, 34), white, 24)
        if details:
            texts = {"the description": glyphs(magenta, scaled(40, 550, 300, 118), white, 24)}
        for text, mask in texts.items():
            self.assertGreater(len(mask), 20, (text, desktop))
        figures = {}
        for name, svg in BACKDROPS:
            rows = drawn_on(name, svg)
            for text, mask in texts.items():
                glyph = median_colour([rows[y][x] for x, y in mask])
                around = median_colour([rows[y][x] for x, y in ring(mask, rows)])
                figures[name, text] = round(contrast(glyph, around), 2)
        return figures

    @unittest.skipIf(os.environ.get("JOS_EMULATED") == "1",
                     "the drawing is the same on every CPU: its pixels are measured natively")
    def test_the_description_is_legible_on_any_backdrop(self):
        for desktop in [(1280, 720), (1920, 1080)]:
            figures = self.legibility(desktop=desktop, details=True)
            poor = dict((k, v) for k, v in figures.items() if v < LEGIBLE)
            self.assertEqual(poor, {}, (desktop, figures))

    @unittest.skipIf(os.environ.get("JOS_EMULATED") == "1",
                     "the drawing is the same on every CPU: its pixels are measured natively")
    def test_title_and_count_are_legible_on_any_backdrop(self):
        for desktop in [(1280, 720), (1920, 1080)]:
            figures = self.legibility(desktop=desktop)
            poor = dict((k, v) for k, v in figures.items() if v < LEGIBLE)
            self.assertEqual(poor, {}, (desktop, figures))

    @unittest.skipIf(os.environ.get("JOS_EMULATED") == "1",
                     "the drawing is the same on every CPU: its pixels are measured natively")
    def test_the_legibility_check_fails_the_shadowed_labels_of_before(self):
        # The skin before: labels transparent over the backdrop with a black shadow, which the box
        # draws in the text's own colour escape.
        figures = self.legibility(skin=os.path.join(HERE, "fixtures", "skin-shadowed-labels.xml"))
        for poor in [("flat #0e9109", "title"), ("flat #0e9109", "Count:"), ("white", "the number")]:
            self.assertLess(figures[poor], 2, (poor, figures))

    def test_the_legibility_check_fails_a_description_without_its_box(self):
        figures = self.legibility(skin=os.path.join(HERE, "fixtures", "skin-shadowed-description.xml"), details=True)
        self.assertLess(figures[("white", "the description")], 2, figures)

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

    def start(self, command, size=(120, 36)):
        self.tmux("new-session", "-d", "-x", str(size[0]), "-y", str(size[1]), "-s", "demo", "sh")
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

    def test_a_dialog_stays_inside_its_edge_in_an_80x24_terminal(self):
        self.make_folder()
        self.start(" ".join(DEMO + ["--wrong-key"]), size=(80, 24))
        shown = self.wait_for("Similar titles could not be loaded.")
        box = dialog_box(shown)
        self.assertIsNotNone(box, shown)
        text_rows, edge = box
        cfg = os.path.join(harness.BUILT_ROOT + "-demo", harness.CFG)
        whole = "TMDB did not accept the API key in %s." % cfg
        # All of the message inside the edge, or the edge says how much is left out.
        self.assertTrue(whole.replace(" ", "") in "".join(text_rows).replace(" ", "") or
                        re.search(r" \d+ more lines? than fit ", edge), shown)
        self.tmux("send-keys", "-t", "demo", "q")
        self.wait_for("EXIT=0")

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
