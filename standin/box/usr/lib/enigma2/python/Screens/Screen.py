"""Stand-in for Screens.Screen: a screen is a dict of its widgets.

As in the host, the screen remembers the order its components were put into
it: the host stacks their GUI objects in that order (later ones in front),
whatever order the skin lists them in, unless the skin gives a zPosition.
A skin widget with a source (`<widget source="Title" render="Label" .../>`)
gets a renderer over that source of the screen.
"""
import gettext
import os
import xml.etree.ElementTree as ET

from enigma import eSize, ePoint, getDesktop
from Components.Sources.StaticText import StaticText

# What a screen element takes; the reader reports any other and skips it.
SCREEN_ATTRIBUTES = ("name", "position", "size", "title", "flags", "backgroundColor", "resolution", "zPosition")


class Window(object):
    """The GUI object of a laid-out screen."""

    def __init__(self, name, position, size, title, attributes=None):
        self.name = name
        self.position = position
        self.size = size
        self.title = title
        self.attributes = attributes or {}
        self.flags = (self.attributes.get("flags") or "").split("|")

    def setTitle(self, title):
        self.title = title


def parse_pair(text, default=(0, 0)):
    if not text:
        return default
    parts = text.split(",")
    try:
        return tuple(int(p) for p in parts[:2])
    except ValueError:
        return default


def scaled(pair, resolution):
    """A position or size written for `resolution`, on this desktop."""
    if resolution is None:
        return pair
    desktop = getDesktop(0).size()
    return (pair[0] * desktop.width() // resolution[0], pair[1] * desktop.height() // resolution[1])


def screen_position(text, size):
    """A screen element's position: numbers, or "center" on either axis."""
    desktop = getDesktop(0).size()
    parts = (text or "0,0").split(",")
    out = []
    for value, extent, whole in zip(parts[:2], size, (desktop.width(), desktop.height())):
        value = value.strip()
        out.append((whole - extent) // 2 if value == "center" else int(value or 0))
    return tuple(out) if len(out) == 2 else (0, 0)


class Renderer(object):
    """A skin widget over one of the screen's sources (render="Label" only:
    the stand-in has no other renderer, and says so rather than draw a guess)."""
    KINDS = ("Label",)

    def __init__(self, source, render, attributes):
        if render not in self.KINDS:
            raise NotImplementedError("the stand-in has no renderer %r (only %s)" % (render, ", ".join(self.KINDS)))
        self.source = source
        self.render = render
        self.attributes = attributes
        self.visible = True

    def getText(self):
        return self.source.getText()


class ScreenType(type):
    """A metaclass for Screen. The real host gives Screen none (a plain dict
    subclass); a host may, and VIDREL_STANDIN_SCREEN=metaclass makes the
    stand-in one such host. It changes nothing of how attributes are found."""


# The form the real host has, or one whose Screen has a metaclass of its own.
ScreenBase = ScreenType("ScreenBase", (dict,), {}) if os.environ.get("VIDREL_STANDIN_SCREEN") == "metaclass" else dict


class Screen(ScreenBase):
    def __init__(self, session, parent=None, mandatoryWidgets=None):
        dict.__init__(self)
        self.creationOrder = []
        self.skinName = self.__class__.__name__
        self.session = session
        self.parent = parent
        self.onClose = []
        self.onFirstExecBegin = []
        self.onExecBegin = []
        self.onExecEnd = []
        self.onLayoutFinish = []
        self.onShown = []
        self.onShow = []
        self.onHide = []
        self.execing = False
        self.shown = True
        self.instance = None
        self.mandatoryWidgets = mandatoryWidgets
        self.screenTitle = ""
        self["Title"] = StaticText()
        self["ScreenPath"] = StaticText()
        self.skinAttributes = {}
        self.skinOrder = []
        self.renderers = []  # (source name, Renderer) in skin order
        self.skinBoxes = []  # the attributes of each skin-only <eLabel>, in skin order
        self._close_pending = None

    def __setitem__(self, name, value):
        # The host stacks widgets in the order their components were created.
        order = self.__dict__.setdefault("creationOrder", [])
        if name not in self:
            order.append(name)
        dict.__setitem__(self, name, value)

    def close(self, *retval):
        if not self.execing:
            # Not executing yet: the close happens when it starts executing.
            self._close_pending = retval
        else:
            self.session.close(self, *retval)

    def execBegin(self):
        self.execing = True
        if self._close_pending is not None:
            retval, self._close_pending = self._close_pending, None
            self.session.close(self, *retval)
            return
        for f in list(self.onExecBegin):
            f()
        # Every widget starts executing with its screen: action maps bind
        # their key contexts.
        for widget in list(self.values()):
            if hasattr(widget, "execBegin"):
                widget.execBegin()

    def execEnd(self):
        self.execing = False
        for widget in list(self.values()):
            if hasattr(widget, "execEnd"):
                widget.execEnd()
        for f in list(self.onExecEnd):
            f()

    def setTitle(self, title):
        self.screenTitle = title
        self["Title"].text = title
        if self.instance is not None:
            self.instance.setTitle(title)

    def getTitle(self):
        return self.screenTitle

    title = property(getTitle, setTitle)

    def show(self):
        self.shown = True
        for f in list(self.onShow):
            f()

    def hide(self):
        self.shown = False
        for f in list(self.onHide):
            f()

    # The layout, as the host's applySkin does it: the window, then every
    # skinned widget's GUI object, then the onLayoutFinish callbacks.
    def skinElement(self):
        names = self.skinName if isinstance(self.skinName, list) else [self.skinName]
        text = getattr(self, "skin", None)
        if not text:
            return None
        root = ET.fromstring(text)
        screens = [root] if root.tag == "screen" else root.findall("screen")
        for name in names:
            for element in screens:
                if element.get("name") == name:
                    return element
        return screens[0] if screens else None

    def report(self, text):
        report = getattr(self.session, "report", None)
        if report is not None:
            report(text)

    def applySkin(self):
        """The layout: the window, every skinned widget's GUI object with the
        skin's attributes applied, then the onLayoutFinish callbacks, each run
        as the host runs them: a bound method is called, anything else is
        run as code with exec."""
        element = self.skinElement()
        if element is None:
            self.instance = Window(self.skinName, ePoint(), eSize(), self.screenTitle)
        else:
            for name in element.keys():
                if name not in SCREEN_ATTRIBUTES:
                    self.report("screen %s: attribute %s not implemented: skipped" % (self.skinName, name))
            resolution = element.get("resolution")
            resolution = parse_pair(resolution) if resolution else None
            self.resolution = resolution
            size = scaled(parse_pair(element.get("size")), resolution)
            position = element.get("position") or "0,0"
            if "center" in position:
                position = screen_position(position, size)
            else:
                position = scaled(parse_pair(position), resolution)
            self.instance = Window(element.get("name"), ePoint(*position), eSize(*size),
                                   self.screenTitle or element.get("title", ""), dict(element.attrib))
            if not self.screenTitle:
                self.setTitle(element.get("title", ""))
            # A skin-only eLabel (no name) with a background colour is a plain
            # opaque box of the skin's own, stacked by its zPosition; its text,
            # if it has one, is passed through the box's translation, as the
            # host's skin reader does.
            for box in element.findall("eLabel"):
                attributes = dict(box.attrib)
                if attributes.get("text"):
                    attributes["text"] = gettext.gettext(attributes["text"])
                self.skinBoxes.append(attributes)
            for widget in element.findall("widget"):
                source = widget.get("source")
                if source is not None:
                    if source not in self:
                        self.report("source %s in the skin of %s is not in the screen: skipped" % (source, self.skinName))
                        continue
                    self.renderers.append((source, Renderer(self[source], widget.get("render"), dict(widget.attrib))))
                    continue
                name = widget.get("name")
                if name not in self:
                    self.report("widget %s in the skin of %s is not in the screen: skipped" % (name, self.skinName))
                    continue
                self.skinAttributes[name] = dict(widget.attrib)
                self.skinOrder.append(name)
                self[name].GUIcreate(self.instance, dict(widget.attrib), self.report)
        for f in list(self.onLayoutFinish):
            if type(f) is not type(self.close):
                exec(f, globals(), locals())
            else:
                f()

    def doClose(self):
        """What the session does a pass after close(): the screen hidden, each
        callable in onClose called, every widget destroyed, every entry and
        the instance's attributes gone."""
        if self.shown:
            self.hide()
        for f in list(self.onClose):
            f()
        for name, widget in list(self.items()):
            destroy = getattr(widget, "destroy", None)
            if destroy is not None:
                destroy()
        self.clear()
        self.__dict__.clear()
