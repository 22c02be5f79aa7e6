"""Draws the stand-in host's screens as the box's C++ core draws them: as
text for a terminal or a log, with terminal colours, and as an HTML page of
the desktop's size (a headless browser turns it into the picture a box shows).

The drawing rules are the core's, as measured on it:
- Each screen is a window. Unless its skin says flags="wfNoBorder", the
  window style puts a border and a title bar around the window's rectangle
  (16 pixels left and right, a 44-pixel title bar above, 15 below), so a
  full-screen window at 0,0 has its title bar above the visible area. The
  window fills its rectangle with its backgroundColor.
- Widgets stack in the order the screen's components were created (later
  ones in front), not in the skin's order; a skin's zPosition overrides it
  (lower values lie behind).
- A label or a list fills its rectangle with its backgroundColor unless the
  skin says transparent="1".
- A colour escape is a backslash, "c" and eight characters read as AARRGGBB:
  "0"-"9", "a"-"f", "A"-"F" as hex digits, ":" to "?" as 0xA to 0xF, any
  other character as 0; alpha 00 is opaque. The escape is not drawn; it
  colours what follows. With fewer than eight characters left the backslash
  is drawn.
- A skin colour is "#RRGGBB" or "#AARRGGBB", alpha 00 opaque. A
  background's alpha is not blended: any alpha paints the colour opaque.
- A skin widget with source="Title" render="Label" draws the screen's title.
- A skin-only <eLabel> (no name, no text) with a backgroundColor is an opaque
  box, stacked by its zPosition like any widget.
- A label's shadow (shadowColor, shadowOffset) is a second drawing of the
  text at the offset; a colour escape recolours it too, so from the first
  escape on the shadow is drawn in the escape's colour, and shadowColor
  colours only the text before it.
- A border (borderColor, borderWidth) is an outline of each glyph in
  borderColor, whatever the escapes; with a shadow as well it goes around
  the shadow's drawing, not around the text.
- A label's text starts at its rectangle's top left edge: a skin insets it
  by the widget's position, and halign / valign ("left", "center", "right";
  "top", "center", "bottom") place it in the rectangle. It wraps at blanks
  to the rectangle's width. A word longer than the width the stand-in
  breaks at the width, so that nothing of it is lost (where the core breaks
  such a word was not measured). With noWrap="1" the text is one line, cut
  at the rectangle's end, and the rectangle does not grow. A list line is
  cut at the list's edge.
- A skin-only <eLabel> with a text draws it as a label does; the skin
  reader passes the text through the box's translation first.
- A list with scrollbarMode="showOnDemand" whose lines do not fit draws a
  scrollbar at its right edge (showAlways: always; else never), as wide as
  the skin's scrollbarWidth (the core's default: 10), its slider as long as
  the share of the lines on view and placed at the first one's share; the
  lines are cut before it. The slider's colour and border are the skin's
  scrollbarSliderForegroundColor and scrollbarSliderBorderColor (width
  scrollbarSliderBorderWidth, default 1), else the window style's; the bar's
  ground is scrollbarBackgroundColor, else the list's own.

What the core takes from the box's own skin (the window style's colours and
fonts, the title bar's look, a colour name) the stand-in cannot know. It
draws such a part as a magenta-and-black hatch and lists it in
Scene.unknowns, so that a guess never passes for what a box shows.
Works on Python 2.7 and 3.
"""
import os

try:
    from html import escape as _escape
except ImportError:  # Python 2
    from cgi import escape as _escape

# The window style's border around a window without wfNoBorder, as measured:
# a 1280x720 window at 0,0 has its frame at -16,-44, 1312x779.
BORDER_LEFT, BORDER_TOP, BORDER_RIGHT, BORDER_BOTTOM = 16, 44, 16, 15
DEFAULT_ITEM_HEIGHT = 20
MARKER = "repeating-linear-gradient(45deg,#ff00ff 0 8px,#000 8px 16px)"


def as_text(value):
    """Bytes drawn as UTF-8, as the box's renderer draws them."""
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value


def nibble(ch):
    """One character of a colour escape, as the core's colour parser reads it."""
    if "0" <= ch <= "9":
        return ord(ch) - ord("0")
    if "a" <= ch <= "f":
        return ord(ch) - ord("a") + 10
    if "A" <= ch <= "F":
        return ord(ch) - ord("A") + 10
    if ":" <= ch <= "?":
        return ord(ch) - ord(":") + 10
    return 0


def escape_colour(code):
    """(alpha, red, green, blue) of the eight characters of an escape."""
    n = [nibble(ch) for ch in code]
    return tuple(n[k] * 16 + n[k + 1] for k in (0, 2, 4, 6))


def skin_colour(value):
    """(alpha, red, green, blue) of a skin colour, or None where the box's
    skin would have to say (a colour name, or no colour at all)."""
    if not value or not value.startswith("#"):
        return None
    digits = value[1:]
    try:
        number = int(digits, 16)
    except ValueError:
        return None
    if len(digits) not in (6, 8):
        return None
    return ((number >> 24) & 255, (number >> 16) & 255, (number >> 8) & 255, number & 255)


def colour_runs(text, default=(0, 255, 255, 255)):
    """Splits a text at its colour escapes: [((a, r, g, b), piece)]."""
    text = as_text(text)
    runs, colour, piece, i = [], default, [], 0
    while i < len(text):
        if text[i] == "\\" and text[i + 1:i + 2] == "c" and len(text) - i - 2 >= 8:
            if piece:
                runs.append((colour, "".join(piece)))
                piece = []
            colour = escape_colour(text[i + 2:i + 10])
            i += 10
            continue
        piece.append(text[i])
        i += 1
    if piece:
        runs.append((colour, "".join(piece)))
    return runs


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


class Item(object):
    """One thing drawn: kind is "fill", "frame", "picture", "text" or "list"."""

    def __init__(self, kind, name, box, **fields):
        self.kind, self.name, self.box = kind, name, box
        self.__dict__.update(fields)

    def __repr__(self):
        return "<%s %s %r>" % (self.kind, self.name, self.box)


class Scene(object):
    """What the desktop shows, in paint order (later items in front)."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.items = []
        self.unknowns = []

    def unknown(self, what):
        if what not in self.unknowns:
            self.unknowns.append(what)

    def find(self, name):
        return [item for item in self.items if item.name == name]


def font_size(attributes, scale, scene, where):
    font = attributes.get("font")
    try:
        return max(1, int(round(int(font.split(";")[1]) * scale)))
    except (AttributeError, IndexError, ValueError):
        scene.unknown("%s: no font size in the skin (the box's skin has the default font)" % where)
        return int(round(20 * scale))


def _background(scene, where, attributes, box, name, window=False):
    """The fill of an opaque widget or window: its backgroundColor, else the window style's."""
    if attributes.get("transparent") == "1":
        return
    colour = skin_colour(attributes.get("backgroundColor"))
    if colour is None:
        scene.unknown("%s: opaque without a backgroundColor: the box's window style fills it" % where)
    else:
        colour = (0,) + colour[1:]  # the core does not blend a background's alpha
    scene.items.append(Item("fill", name + ".background", box, colour=colour, window=window))


def _foreground(scene, where, attributes, text):
    colour = skin_colour(attributes.get("foregroundColor"))
    runs = colour_runs(text, colour or (0, 255, 255, 255))
    if colour is None and runs and runs[0][1] and not as_text(text).startswith("\\c"):
        scene.unknown("%s: text without a foregroundColor or a colour escape: the box's skin colours it" % where)
    return colour or (0, 255, 255, 255)


def _stack(screen):
    """The laid-out widgets in the order the core stacks them:
    [(zPosition, order, name, component or renderer, attributes)]."""
    order = list(getattr(screen, "creationOrder", []))
    entries = []
    for name in screen.skinOrder:
        widget = screen.get(name)
        if widget is None or widget.instance is None:
            continue
        attributes = screen.skinAttributes[name]
        rank = order.index(name) if name in order else len(order)
        entries.append([attributes.get("zPosition"), rank, name, widget, attributes])
    for index, (source, renderer) in enumerate(getattr(screen, "renderers", [])):
        entries.append([renderer.attributes.get("zPosition"), len(order) + index, "source:" + source, renderer,
                        renderer.attributes])
    for index, attributes in enumerate(getattr(screen, "skinBoxes", [])):
        entries.append([attributes.get("zPosition"), len(order) + len(getattr(screen, "renderers", [])) + index,
                        "box:%d" % index, None, attributes])
    for entry in entries:
        entry[0] = int(entry[0]) if entry[0] not in (None, "") else 0
    entries.sort(key=lambda e: (e[0], e[1]))
    return entries


def _overlap(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def scene(session):
    """The Scene of what the screens on view show."""
    from enigma import getDesktop
    from Components.Label import Label
    from Components.MenuList import MenuList
    from Components.Pixmap import Pixmap
    from Screens.Screen import parse_pair
    desktop = getDesktop(0).size()
    drawn = Scene(desktop.width(), desktop.height())
    for screen in visible_screens(session):
        window = screen.instance
        x, y = window.position.x(), window.position.y()
        w, h = window.size.width(), window.size.height()
        where = "screen %s" % screen.skinName
        if w <= 0 or h <= 0:
            drawn.unknown("%s: no size in its skin" % where)
            w, h = drawn.width, drawn.height
        resolution = getattr(screen, "resolution", None)
        sx = float(drawn.width) / resolution[0] if resolution else 1.0
        sy = float(drawn.height) / resolution[1] if resolution else 1.0
        screen_name = screen.__class__.__name__
        if "wfNoBorder" not in window.flags:
            # The window style's frame and title bar: their look is the box's skin.
            drawn.unknown("%s: no wfNoBorder: the box's window style draws its border and title bar" % where)
            frame = (x - BORDER_LEFT, y - BORDER_TOP, w + BORDER_LEFT + BORDER_RIGHT, h + BORDER_TOP + BORDER_BOTTOM)
            drawn.items.append(Item("frame", screen_name + ".frame", frame, colour=None))
            drawn.items.append(Item("text", screen_name + ".titlebar", (x, y - BORDER_TOP, w, BORDER_TOP),
                                    text=window.title, size=int(round(24 * sy)), colour=(0, 255, 255, 255),
                                    shadow=None, border=None, screen=screen_name))
        _background(drawn, where, window.attributes, (x, y, w, h), screen_name, window=True)
        stack = _stack(screen)
        for entry in stack:
            z, _rank, name, widget, attributes = entry
            px, py_ = parse_pair(attributes.get("position"))
            pw, ph = parse_pair(attributes.get("size"))
            box = (x + int(round(px * sx)), y + int(round(py_ * sy)), int(round(pw * sx)), int(round(ph * sy)))
            entry.append(box)
            if widget is not None and (not getattr(widget, "visible", True) or
                                       not getattr(getattr(widget, "instance", None), "visible", True)):
                continue
            here = "%s widget %s" % (where, name)
            if widget is None:  # a skin-only box, with a text of the skin's own or none
                here = "%s eLabel at %s" % (where, attributes.get("position"))
                _background(drawn, here, attributes, box, name)
                if attributes.get("text"):
                    drawn.items.append(_text_item(drawn, here, name, box, attributes, attributes["text"], sy,
                                                  screen_name))
                continue
            if isinstance(widget, Pixmap):
                picture = widget.instance.pixmap
                if picture is None:
                    drawn.unknown("%s: no picture: what an empty pane shows was not measured" % here)
                    drawn.items.append(Item("fill", name, box, colour=None))
                    continue
                if attributes.get("scale") != "1" and (picture.width, picture.height) != (box[2], box[3]):
                    drawn.unknown("%s: an unscaled picture of another size than the pane" % here)
                drawn.items.append(Item("picture", name, box, picture=picture))
            elif isinstance(widget, MenuList):
                _background(drawn, here, attributes, box, name)
                item_height = int(round(int(attributes.get("itemHeight", DEFAULT_ITEM_HEIGHT)) * sy))
                selected_fill = skin_colour(attributes.get("backgroundColorSelected"))
                if selected_fill is None:
                    drawn.unknown("%s: no backgroundColorSelected: the box's window style marks the selection" % here)
                lines, selected = widget.lines(), widget.getSelectionIndex()
                drawn.items.append(Item("list", name, box, lines=lines, selected=selected,
                                        first=first_on_view(len(lines), selected, max(1, box[3] // item_height)),
                                        item_height=item_height, size=font_size(attributes, sy, drawn, here),
                                        colour=_foreground(drawn, here, attributes, ""),
                                        selected_fill=selected_fill,
                                        scrollbar=_scrollbar(drawn, here, attributes, box, len(lines),
                                                             item_height, sx)))
            elif isinstance(widget, Label) or getattr(widget, "render", None) == "Label":
                _background(drawn, here, attributes, box, name)
                drawn.items.append(_text_item(drawn, here, name, box, attributes, widget.getText(), sy, screen_name))
        # The order of a source's renderer against the components was not
        # measured: where they overlap at one zPosition, say so.
        for entry in stack:
            if not entry[2].startswith("source:") or len(entry) < 6:
                continue
            for other in stack:
                if other is not entry and not other[2].startswith("source:") and other[0] == entry[0] \
                        and len(other) >= 6 and _overlap(entry[5], other[5]):
                    drawn.unknown("%s: %s and %s overlap at zPosition %d: the order of a source's renderer "
                                  "against the widgets was not measured" % (where, entry[2], other[2], entry[0]))
    return drawn


def _text_item(drawn, here, name, box, attributes, text, scale, screen_name):
    return Item("text", name, box, text=text, size=font_size(attributes, scale, drawn, here),
                colour=_foreground(drawn, here, attributes, text),
                shadow=_shadow(attributes), border=_border(attributes, scale),
                screen=screen_name, halign=attributes.get("halign", "left"),
                valign=attributes.get("valign", "top"), one_line=attributes.get("noWrap") == "1")


def first_on_view(count, selected, visible):
    """The first line a list shows: from the top until the selection would
    pass the bottom, then the selection on the last line on view."""
    if count <= visible:
        return 0
    return max(0, min(selected - visible + 1, count - visible))


def _scrollbar(drawn, here, attributes, box, count, item_height, scale):
    """The scrollbar a list draws, or None: its width and colours."""
    mode = attributes.get("scrollbarMode", "showNever")
    visible = max(1, box[3] // max(1, item_height))
    if not (mode == "showAlways" or (mode == "showOnDemand" and count > visible)):
        return None
    try:
        width = int(attributes.get("scrollbarWidth", "10"))
        border_width = int(attributes.get("scrollbarSliderBorderWidth", "1"))
    except ValueError:
        width, border_width = 10, 1
    slider = skin_colour(attributes.get("scrollbarSliderForegroundColor"))
    if slider is None:
        drawn.unknown("%s: a scrollbar without scrollbarSliderForegroundColor: the box's window style colours it"
                      % here)
    border = skin_colour(attributes.get("scrollbarSliderBorderColor"))
    if border is None and border_width > 0:
        drawn.unknown("%s: a scrollbar without scrollbarSliderBorderColor: the box's window style colours its "
                      "border" % here)
    ground = skin_colour(attributes.get("scrollbarBackgroundColor"))
    return {"width": max(1, int(round(width * scale))), "slider": slider, "border": border,
            "border_width": max(0, int(round(border_width * scale))), "ground": ground, "visible": visible}


def slider_span(length, count, first, visible):
    """(start, size) of the slider along a bar of length: the share on view."""
    if count <= 0:
        return 0, length
    size = max(1, int(round(length * min(visible, count) / float(count))))
    start = int(round(length * first / float(count)))
    return min(start, length - size), size


def _shadow(attributes):
    from Screens.Screen import parse_pair
    colour = skin_colour(attributes.get("shadowColor"))
    if colour is None:
        return None
    dx, dy = parse_pair(attributes.get("shadowOffset"), (0, 0))
    return colour, (dx, dy)


def _border(attributes, scale):
    colour = skin_colour(attributes.get("borderColor"))
    try:
        width = int(attributes.get("borderWidth", "0"))
    except ValueError:
        width = 0
    if colour is None or width <= 0:
        return None
    return colour, max(1, int(round(width * scale)))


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

    def put_cells(self, column, row, cells, reverse=False):
        """Puts [(colour, character)] from column on, each in its colour."""
        for (_a, r, g, b), ch in cells:
            self.put(column, row, ch, ((r, g, b), reverse))
            column += 1

    def put_runs(self, column, row, text, limit, reverse=False):
        for (_a, r, g, b), piece in colour_runs(text):
            self.put(column, row, piece, ((r, g, b), reverse), limit)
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


def wrap(text, width, default=(0, 255, 255, 255)):
    """A label's text as the rows of a rectangle width characters wide, each
    row [(colour, character)]: its own line breaks kept, every line wrapped
    at its last blank that fits, and a word longer than the width broken at
    the width, so that nothing of it is lost."""
    cells = [(colour, ch) for colour, piece in colour_runs(text, default) for ch in piece]
    lines, line = [], []
    for cell in cells:
        if cell[1] == "\n":
            lines.append(line)
            line = []
        else:
            line.append(cell)
    lines.append(line)
    width = max(1, width)
    rows = []
    for line in lines:
        while len(line) > width:
            blanks = [i for i in range(width, 0, -1) if line[i][1] == " "]
            if blanks:
                rows.append(line[:blanks[0]])
                line = line[blanks[0] + 1:]
            else:
                rows.append(line[:width])
                line = line[width:]
        rows.append(line)
    return rows


def text_frame(session, columns=100, rows=30, colour=False):
    """The scene scaled to a character grid, painted in the same order. A
    window's texts and lists stay inside its edge; where a label's wrapped
    lines do not fit the rows it has, the window's bottom edge says how many
    were left out."""
    drawn = scene(session)
    grid = Grid(columns, rows)
    sx = float(columns) / drawn.width
    sy = float(rows) / drawn.height

    def cell(box):
        # Each edge rounded on its own, so that boxes that meet in pixels meet in cells.
        x, y, w, h = box
        c, r = int(x * sx), int(y * sy)
        return c, r, max(1, int(round((x + w) * sx)) - c), max(1, int(round((y + h) * sy)) - r)

    window = None  # the cells of the window being painted, and what its labels left out
    for item in drawn.items:
        c, r, w, h = cell(item.box)
        if getattr(item, "window", False):
            grid.fill(c, r, w, h)
            say_left_out(grid, window)
            window = {"cells": (c, r, w, max(h, 3)), "left_out": 0}
            grid.frame(*window["cells"])  # the window's edge
            continue
        if item.kind == "frame":
            grid.fill(c, r, w, h)
            continue
        if item.kind == "picture":
            if (c, w) == (0, columns) or w >= columns - 1:
                # A full-screen picture: named on the window's last row.
                grid.put(2, r + h - 1, "[%s: %s]" % (item.name, picture_label(item.picture)), limit=w - 4)
                continue
            grid.frame(c, r, w, h, item.name)
            label = picture_label(item.picture)
            grid.put(c + 1, r + 1, label[:w - 2].center(w - 2))
            continue
        if window is not None:
            wc, wr, ww, wh = window["cells"]
            right, bottom = min(c + w, wc + ww - 1), min(r + h, wr + wh - 1)
            c, r = max(c, wc + 1), max(r, wr + 1)
            w, h = right - c, bottom - r
        if item.kind == "fill":
            if w > 0 and h > 0:
                grid.fill(c, r, w, h)
        elif item.kind == "text":
            if getattr(item, "one_line", False):
                # noWrap: one line, cut at the box's end.
                lines = [[cell_ for row in wrap(item.text, 1 << 30, item.colour) for cell_ in row][:max(0, w)]]
            else:
                lines = wrap(item.text, w, item.colour)
                while len(lines) > 1 and not lines[-1]:
                    lines.pop()  # a trailing line break draws nothing
            if h <= 0 or w <= 0:
                if window is not None and any(lines):
                    window["left_out"] += len([line for line in lines if line])
                continue
            if len(lines) > h and window is not None:
                window["left_out"] += len(lines) - h
            lines = lines[:h]
            spare = h - len(lines)
            top = {"center": spare // 2, "bottom": spare}.get(getattr(item, "valign", "top"), 0)
            for i, line in enumerate(lines):
                left = {"center": (w - len(line)) // 2, "right": w - len(line)}.get(getattr(item, "halign", "left"), 0)
                grid.put_cells(c + max(0, left), r + top + i, line)
        elif h > 0 and w > 0:
            lines, selected = item.lines, item.selected
            bar = 1 if item.scrollbar is not None and w > 3 else 0
            first = first_on_view(len(lines), selected, h)
            for i, line in enumerate(lines[first:first + h]):
                index = first + i
                grid.put(c, r + i, "> " if index == selected else "  ", limit=w)
                grid.put_runs(c + 2, r + i, line, w - 2 - bar, reverse=(index == selected))
            if bar:
                start, size = slider_span(h, len(lines), first, h)
                for i in range(h):
                    grid.put(c + w - 1, r + i, "#" if start <= i < start + size else ":")
    say_left_out(grid, window)
    return grid.render(colour)


def say_left_out(grid, window):
    """Writes on a window's bottom edge how many of its labels' lines did not fit."""
    if window is None or not window["left_out"]:
        return
    wc, wr, ww, wh = window["cells"]
    count = window["left_out"]
    note = " %d more line%s than fit " % (count, "s" if count > 1 else "")
    grid.put(wc + max(1, ww - len(note) - 2), wr + wh - 1, note, limit=max(0, ww - 2))


# -- HTML ---------------------------------------------------------------

def css_colour(colour):
    a, r, g, b = colour
    return "rgba(%d,%d,%d,%.3f)" % (r, g, b, (255 - a) / 255.0)


def html_runs(text, default):
    return "".join('<span style="color:%s">%s</span>' % (css_colour(colour), _escape(piece))
                   for colour, piece in colour_runs(text, default))


def text_shadows(colour, shadow, border):
    """The CSS text-shadow of one run: the label's shadow (in the run's own
    colour once an escape has coloured it) and its border around the shadow's
    drawing, or around the text without a shadow."""
    layers = []
    ox, oy = 0, 0
    if shadow is not None:
        ox, oy = -shadow[1][0], -shadow[1][1]
        layers.append("%dpx %dpx 0 %s" % (ox, oy, css_colour(shadow[0] if colour is None else colour)))
    if border is not None:
        border_colour, width = border
        for dx in range(-width, width + 1):
            for dy in range(-width, width + 1):
                if (dx or dy) and dx * dx + dy * dy <= width * width + width:
                    layers.append("%dpx %dpx 0 %s" % (ox + dx, oy + dy, css_colour(border_colour)))
    return ";text-shadow:" + ",".join(layers) if layers else ""


def html_text(item):
    """A label's runs, each drawn with its colour, its shadow and its border."""
    shadow, border = getattr(item, "shadow", None), getattr(item, "border", None)
    out = []
    escaped = False
    for colour, piece in colour_runs(item.text, item.colour):
        escaped = escaped or colour is not item.colour
        style = text_shadows(colour if escaped else None, shadow, border)
        out.append('<span style="color:%s%s">%s</span>' % (css_colour(colour), style, _escape(piece)))
    return "".join(out)


def html_scrollbar(bar, w, h, count, first):
    """A list's scrollbar at its right edge: its ground, and the slider with its border."""
    start, size = slider_span(h, count, first, bar["visible"])
    ground = "" if bar["ground"] is None else ";background:%s" % css_colour(bar["ground"])
    slider = MARKER if bar["slider"] is None else css_colour(bar["slider"])
    edge = ""
    if bar["border_width"] > 0:
        edge = ";box-sizing:border-box;border:%dpx solid %s" % (
            bar["border_width"], "#ff00ff" if bar["border"] is None else css_colour(bar["border"]))
    return ('<div data-name="scrollbar" style="position:absolute;left:%dpx;top:0;width:%dpx;height:%dpx%s">'
            '<div data-name="slider" style="position:absolute;left:0;top:%dpx;width:%dpx;height:%dpx;background:%s%s">'
            '</div></div>' % (w - bar["width"], bar["width"], h, ground, start, bar["width"], size, slider, edge))


def html_page(session, font=None):
    """The desktop as a page of its size, each item placed and stacked as the
    core draws it, in the font family named (else the browser's sans-serif)."""
    drawn = scene(session)
    # A family name of letters, digits, blanks and dashes only: it stands in the page's style sheet.
    family = "".join(ch for ch in (font or "") if ch.isalnum() or ch in " -_").strip()
    family = "'%s',sans-serif" % family if family else "sans-serif"
    parts = ['<!DOCTYPE html><html><head><meta charset="utf-8"><title>VidrelJos</title><style>',
             'body{margin:0;background:#000;width:%dpx;height:%dpx;overflow:hidden;position:relative;'
             'font-family:%s}' % (drawn.width, drawn.height, family),
             '.w{position:absolute;overflow:hidden;white-space:pre-wrap;overflow-wrap:break-word;line-height:1.15}',
             '</style></head><body>']
    for depth, item in enumerate(drawn.items, 1):
        x, y, w, h = item.box
        style = "left:%dpx;top:%dpx;width:%dpx;height:%dpx;z-index:%d" % (x, y, w, h, depth)
        ident = _escape(item.name, True)
        if item.kind in ("fill", "frame"):
            fill = MARKER if item.colour is None else css_colour(item.colour)
            parts.append('<div class="w" data-name="%s" style="%s;background:%s"></div>' % (ident, style, fill))
        elif item.kind == "picture":
            parts.append('<img class="w" data-name="%s" src="file://%s" style="%s;object-fit:fill">'
                         % (ident, _escape(item.picture.path, True), style))
        elif item.kind == "text":
            # valign moves the text's block in the rectangle, halign its lines.
            place = {"center": "center", "bottom": "flex-end"}.get(getattr(item, "valign", "top"), "flex-start")
            align = {"center": "center", "right": "right"}.get(getattr(item, "halign", "left"), "left")
            # noWrap: one line, cut at the box's end.
            one_line = ";white-space:pre" if getattr(item, "one_line", False) else ""
            parts.append('<div class="w" data-name="%s" style="%s;font-size:%dpx;display:flex;flex-direction:column;'
                         'justify-content:%s;text-align:%s%s"><div>%s</div></div>'
                         % (ident, style, item.size, place, align, one_line, html_text(item)))
        else:
            first, visible, bar = item.first, max(1, h // item.item_height), item.scrollbar
            width = w - (bar["width"] if bar else 0)
            rows = []
            for index, line in enumerate(item.lines[first:first + visible]):
                fill = ""
                if first + index == item.selected:
                    fill = ";background:%s" % (MARKER if item.selected_fill is None else css_colour(item.selected_fill))
                rows.append('<div style="height:%dpx;line-height:%dpx;white-space:pre;overflow:hidden;width:%dpx%s">'
                            '%s</div>' % (item.item_height, item.item_height, width, fill,
                                          html_runs(line, item.colour)))
            if bar:
                rows.append(html_scrollbar(bar, w, h, len(item.lines), first))
            parts.append('<div class="w" data-name="%s" style="%s;font-size:%dpx">%s</div>'
                         % (ident, style, item.size, "".join(rows)))
    parts.append('</body></html>')
    return "".join(parts)
