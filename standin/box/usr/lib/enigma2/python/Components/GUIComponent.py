"""Stand-in for Components.GUIComponent: a widget's GUI object exists only
after the screen's layout."""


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
    def __init__(self):
        self.instance = None
        self.visible = True

    def GUIcreate(self, parent, attributes=None):
        self.instance = GUIObject(parent, attributes or {})
        self.postWidgetCreate(self.instance)

    def postWidgetCreate(self, instance):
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
