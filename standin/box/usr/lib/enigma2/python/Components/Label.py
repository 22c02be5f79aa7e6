"""Stand-in for Components.Label."""
from Components.GUIComponent import GUIComponent


class Label(GUIComponent):
    SKIN_ATTRIBUTES = ("font", "halign", "valign", "noWrap", "shadowColor", "shadowOffset")

    def __init__(self, text=""):
        GUIComponent.__init__(self)
        self.text = text

    def setText(self, text):
        self.text = text
        if self.instance is not None:
            self.instance.setText(text)

    def getText(self):
        return self.text

    def postWidgetCreate(self, instance):
        instance.setText(self.text)
