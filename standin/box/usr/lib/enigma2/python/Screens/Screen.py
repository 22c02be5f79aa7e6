"""Stand-in for Screens.Screen: a screen is a dict of its widgets."""
import xml.etree.ElementTree as ET

from enigma import eSize, ePoint


class Window(object):
    """The GUI object of a laid-out screen."""

    def __init__(self, name, position, size, title):
        self.name = name
        self.position = position
        self.size = size
        self.title = title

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


class Screen(dict):
    def __init__(self, session, parent=None):
        dict.__init__(self)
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
        self.title = ""
        self.skinAttributes = {}
        self.skinOrder = []
        self._close_pending = None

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

    def execEnd(self):
        self.execing = False
        for f in list(self.onExecEnd):
            f()

    def setTitle(self, title):
        self.title = title
        if self.instance is not None:
            self.instance.setTitle(title)

    def getTitle(self):
        return self.title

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

    def applySkin(self, report):
        element = self.skinElement()
        if element is None:
            self.instance = Window(self.skinName, ePoint(), eSize(), self.title)
            return
        self.instance = Window(
            element.get("name"),
            ePoint(*parse_pair(element.get("position"))),
            eSize(*parse_pair(element.get("size"))),
            self.title or element.get("title", ""))
        if not self.title:
            self.title = element.get("title", "")
        for widget in element.findall("widget"):
            name = widget.get("name")
            if name not in self:
                report("widget %s in the skin of %s is not in the screen: skipped" % (name, self.skinName))
                continue
            self.skinAttributes[name] = dict(widget.attrib)
            self.skinOrder.append(name)
            self[name].GUIcreate(self.instance, dict(widget.attrib))

    def doClose(self):
        for f in list(self.onClose):
            f()
        for name, widget in list(self.items()):
            destroy = getattr(widget, "destroy", None)
            if destroy is not None:
                destroy()
        self.clear()
        self.__dict__.clear()
