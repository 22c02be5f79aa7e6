"""Stand-in for Components.Pixmap: the picture goes to instance.setPixmap,
and there is no guard for a missing instance."""
from Components.GUIComponent import GUIComponent


class Pixmap(GUIComponent):
    SKIN_ATTRIBUTES = ("alphatest", "scale", "pixmap")
