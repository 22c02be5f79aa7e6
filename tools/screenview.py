"""Draws the stand-in host's screens: as text for a terminal or a log, with
terminal colours, and as an HTML page at the skin's geometry.

Colour escapes are read as the box reads them: a backslash, "c" and eight
characters AARRGGBB, where a character that is not a hex digit counts as a
0 nibble; with fewer than eight characters left the backslash is drawn.
Works on Python 2.7 and 3.
"""
import os

try:
    from html import escape as _escape
except ImportError:  # Python 2
    from cgi import escape as _escape

SKIN_WIDTH, SKIN_HEIGHT = 1280, 720
HEX = "0123456789abcdefABCDEF"


def as_text(value):
    """Bytes drawn as UTF-8, as the box's renderer draws them."""
    if isinstance(value, bytes) and not isinstance(value, str):
        return value.decode("utf-8", "replace")
    if isinstance(value, bytes):  # Python 2 str
        return value.decode("utf-8", "replace")
    return value


def colour_runs(text, default=(255, 255, 255)):
    """Splits a text at its colour escapes: [(rgb, piece)]."""
    text = as_text(text)
    runs, colour, piece, i = [], default, [], 0
    while i < len(text):
        if text[i] == "\\" and text[i + 1:i + 2] == "c" and len(text) - i - 2 >= 8:
            if piece:
                runs.append((colour, "".join(piece)))
                piece = []
            code = text[i + 2:i + 10]
            nibbles = [int(ch, 16) if ch in HEX else 0 for ch in code]
            colour = tuple(nibbles[k] * 16 + nibbles[k + 1] for k in (2, 4, 6))
            i += 10
            continue
        piece.append(text[i])
        i += 1
    if piece:
        runs.append((colour, "".join(piece)))
    return runs


def plain(text):
    return "".join(piece for _colour, piece in colour_runs(text))


def ansi(text, bold=False, reverse=False):
    out = []
    for (r, g, b), piece in colour_runs(text):
        out.append("\x1b[%s%s38;2;%d;%d;%dm%s" % ("1;" if bold else "", "7;" if reverse else "", r, g, b, piece))
    return "".join(out) + "\x1b[0m"


# -- what a screen shows --------------------------------------------------

def visible_screens(session):
    """The screen on top, then the dialogs shown over it."""
    screens = []
    if session.current_dialog is not None and session.current_dialog.__dict__:
        screens.append(session.current_dialog)
    for dialog in session.dialogs:
        if dialog.__dict__ and getattr(dialog, "shown", False) and dialog.instance is not None:
            owner_open = any(getattr(s, "cacheDialog", None) is dialog for s in screens) or not screens
            if owner_open:
                screens.append(dialog)
    return screens


def widgets(screen):
    """(name, kind, (x, y, w, h), content) of each laid-out widget, in skin order."""
    from Components.Label import Label
    from Components.MenuList import MenuList
    from Components.Pixmap import Pixmap
    origin = screen.instance.position
    out = []
    for name in screen.skinOrder:
        attributes = screen.skinAttributes[name]
        widget = screen.get(name)
        if widget is None or widget.instance is None:
            continue
        x, y = [int(v) for v in attributes.get("position", "0,0").split(",")]
        w, h = [int(v) for v in attributes.get("size", "0,0").split(",")]
        box = (origin.x() + x, origin.y() + y, w, h)
        if isinstance(widget, MenuList):
            out.append((name, "list", box, (widget.lines(), widget.getSelectionIndex(), attributes)))
        elif isinstance(widget, Label):
            out.append((name, "label", box, widget.getText()))
        elif isinstance(widget, Pixmap):
            out.append((name, "picture", box, widget.instance.pixmap))
    return out


def window_box(screen):
    p, s = screen.instance.position, screen.instance.size
    return (p.x(), p.y(), s.width() or SKIN_WIDTH, s.height() or SKIN_HEIGHT)


def picture_label(picture):
    if picture is None:
        return "(no picture)"
    return "%s %dx%d" % (os.path.basename(picture.path), picture.width, picture.height)


# -- text ---------------------------------------------------------------

class Grid(object):
    def __init__(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.cells = [[(" ", None) for _ in range(columns)] for _ in range(rows)]

    def put(self, column, row, text, style=None, limit=None):
        if not 0 <= row < self.rows:
            return
        end = self.columns if limit is None else min(self.columns, column + limit)
        for ch in text:
            if column >= end:
                break
            if ch < " ":
                ch = " "  # a line break inside a widget is drawn as a blank here
            if column >= 0:
                self.cells[row][column] = (ch, style)
            column += 1

    def put_runs(self, column, row, text, limit, reverse=False):
        for colour, piece in colour_runs(text):
            self.put(column, row, piece, (colour, reverse), limit)
            limit -= len(piece)
            column += len(piece)
            if limit <= 0:
                break

    def frame(self, column, row, width, height, title=""):
        if width < 2 or height < 2:
            return
        self.put(column, row, "+" + "-" * (width - 2) + "+")
        for r in range(row + 1, row + height - 1):
            self.put(column, r, "|")
            self.put(column + width - 1, r, "|")
        self.put(column, row + height - 1, "+" + "-" * (width - 2) + "+")
        if title:
            self.put(column + 2, row, " %s " % title, limit=width - 4)

    def fill(self, column, row, width, height):
        for r in range(row, row + height):
            self.put(column, r, " " * width)

    def render(self, colour=False):
        lines = []
        for cells in self.cells:
            if not colour:
                lines.append("".join(ch for ch, _style in cells).rstrip())
                continue
            out, current = [], "reset"
            for ch, style in cells:
                if style != current:
                    if style is None:
                        out.append("\x1b[0m")
                    else:
                        (r, g, b), reverse = style
                        out.append("\x1b[0;%s38;2;%d;%d;%dm" % ("7;" if reverse else "", r, g, b))
                    current = style
                out.append(ch)
            out.append("\x1b[0m")
            lines.append("".join(out))
        return "\n".join(lines)


def text_frame(session, columns=100, rows=30, colour=False):
    """The screens on view scaled to a character grid."""
    grid = Grid(columns, rows)
    sx = float(columns) / SKIN_WIDTH
    sy = float(rows) / SKIN_HEIGHT

    def cell(box):
        x, y, w, h = box
        return int(x * sx), int(y * sy), max(1, int(w * sx)), max(1, int(h * sy))

    for screen in visible_screens(session):
        c, r, w, h = cell(window_box(screen))
        if screen is not session.current_dialog:
            grid.fill(c, r, w, h)
            h = max(h, 4)
        grid.frame(c, r, w, h)
        if screen is session.current_dialog:
            grid.put_runs(c + 2, r, u" %s " % screen.getTitle(), w - 4)
        for name, kind, box, content in widgets(screen):
            wc, wr, ww, wh = cell(box)
            if kind == "picture":
                if (ww, wh) == (w, h) or name == "mBackdrop":
                    # A full-screen picture: named on the window's last row.
                    grid.put(c + 2, r + h - 2, "[%s: %s]" % (name, picture_label(content)), limit=w - 4)
                    continue
                grid.frame(wc, wr, ww, wh, name)
                label = picture_label(content)
                grid.put(wc + 1, wr + wh // 2, label[:ww - 2].center(ww - 2))
            elif kind == "label":
                grid.put_runs(wc, wr, content, ww)
            else:
                lines, selected, _attributes = content
                visible = max(1, wh)
                first = max(0, min(selected - visible + 1, len(lines) - visible)) if lines else 0
                first = max(0, min(first, selected))
                for i, line in enumerate(lines[first:first + visible]):
                    index = first + i
                    marker = "> " if index == selected else "  "
                    grid.put(wc, wr + i, marker)
                    grid.put_runs(wc + 2, wr + i, line, ww - 2, reverse=(index == selected))
    return grid.render(colour)


# -- HTML ---------------------------------------------------------------

def html_runs(text):
    return "".join('<span style="color:rgb(%d,%d,%d)">%s</span>' % (r, g, b, _escape(piece))
                   for (r, g, b), piece in colour_runs(text))


def html_page(session):
    """The screens on view as a page of the skin's size, placed as the skin places them."""
    parts = ['<!DOCTYPE html><html><head><meta charset="utf-8"><title>VidrelJos</title><style>',
             'body{margin:0;background:#000;width:%dpx;height:%dpx;overflow:hidden;font-family:sans-serif}' % (SKIN_WIDTH, SKIN_HEIGHT),
             '.w{position:absolute;overflow:hidden;white-space:pre;color:#fff}',
             '.sel{background:rgba(40,80,160,0.85)}.title{position:absolute;left:0;top:0;font-size:26px}',
             '</style></head><body>']
    for screen in visible_screens(session):
        x, y, w, h = window_box(screen)
        background = "#101820" if screen is session.current_dialog else "rgba(20,20,20,0.92)"
        parts.append('<div class="w" id="%s" style="left:%dpx;top:%dpx;width:%dpx;height:%dpx;background:%s">'
                     % (screen.__class__.__name__, x, y, w, h, background))
        parts.append('</div>')
        for name, kind, (bx, by, bw, bh), content in widgets(screen):
            style = "left:%dpx;top:%dpx;width:%dpx;height:%dpx" % (bx, by, bw, bh)
            if kind == "picture":
                if content is not None:
                    parts.append('<img class="w" id="%s" src="file://%s" style="%s;object-fit:fill">'
                                 % (name, _escape(content.path), style))
            elif kind == "label":
                parts.append('<div class="w" id="%s" style="%s;font-size:24px">%s</div>' % (name, style, html_runs(content)))
            else:
                lines, selected, attributes = content
                item = int(attributes.get("itemHeight", "36"))
                first = max(0, selected - bh // item + 1)
                rows = []
                for index, line in enumerate(lines[first:first + max(1, bh // item)]):
                    cls = ' class="sel"' if first + index == selected else ""
                    rows.append('<div%s style="height:%dpx;line-height:%dpx">%s</div>' % (cls, item, item, html_runs(line)))
                parts.append('<div class="w" id="%s" style="%s;font-size:26px">%s</div>' % (name, style, "".join(rows)))
        if screen is session.current_dialog:
            parts.append('<div class="w title" style="left:%dpx;top:%dpx;width:%dpx">%s</div>'
                         % (x + 40, y + 30, w - 80, html_runs(screen.getTitle())))
    parts.append('</body></html>')
    return "".join(parts)
