"""Stand-in for Components.GUIComponent: a widget's GUI object exists only
after the screen's layout, and the skin's attributes are applied to it."""

# The attributes a widget's GUI object takes from the skin; the skin reader
# reports any other and skips it.
COMMON_ATTRIBUTES = ("position", "size", "zPosition", "transparent", "backgroundColor", "foregroundColor")


class GUIObject(object):
    """What a laid-out widget draws with; records what it was given."""

    def __init__(self, parent, attributes):
        self.parent = parent
        self.attributes = attributes
        self.text = ""
        self.pixmap = None
        self.visible = True

    def setText(self, text):
        self.text = text

    def setPixmap(self, pixmap):
        self.pixmap = pixmap

    def show(self):
        self.visible = True

    def hide(self):
        self.visible = False


class GUIComponent(object):
    SKIN_ATTRIBUTES = ()  # beyond the common ones

    def __init__(self):
        self.instance = None
        self.visible = True

    def GUIcreate(self, parent, attributes=None, report=None):
        """Creates the GUI object and applies every skin attribute it takes;
        the others are reported and skipped."""
        applied = {}
        for name, value in (attributes or {}).items():
            if name == "name":
                continue
            if name in COMMON_ATTRIBUTES or name in self.SKIN_ATTRIBUTES:
                applied[name] = value
            elif report is not None:
                report("widget %s: attribute %s=%r not implemented: skipped"
                       % (self.__class__.__name__, name, value))
        self.instance = GUIObject(parent, applied)
        self.postWidgetCreate(self.instance)

    def postWidgetCreate(self, instance):
        pass

    def execBegin(self):
        pass

    def execEnd(self):
        pass

    def destroy(self):
        self.instance = None

    def show(self):
        self.visible = True
        if self.instance is not None:
            self.instance.show()

    def hide(self):
        self.visible = False
        if self.instance is not None:
            self.instance.hide()
