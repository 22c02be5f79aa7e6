"""Stand-in for Components.MenuList: a list widget over the very list it was
given (no copy)."""
from Components.ActionMap import ActionMap
from Components.GUIComponent import GUIComponent


def line_text(item):
    if isinstance(item, str):
        return item
    return "<not-a-string>"


class MenuList(GUIComponent):
    SKIN_ATTRIBUTES = ("font", "itemHeight", "scrollbarMode", "selectionDisabled", "backgroundColorSelected",
                       "foregroundColorSelected", "scrollbarWidth", "scrollbarSliderForegroundColor",
                       "scrollbarSliderBorderColor", "scrollbarSliderBorderWidth", "scrollbarBackgroundColor")

    def __init__(self, list, enableWrapAround=True, content=None):
        GUIComponent.__init__(self)
        # The list moves itself through its own key context, as the host's
        # list widget does, bound while its screen executes.
        self.listActions = ActionMap(["ListboxActions"], {"moveUp": self.up, "moveDown": self.down,
                                                          "pageUp": self.pageUp, "pageDown": self.pageDown})
        self.list = list
        self.enableWrapAround = enableWrapAround
        self.content = content
        self.index = 0
        self.page_size = 10

    def execBegin(self):
        if self.instance is not None:
            self.listActions.execBegin()

    def execEnd(self):
        self.listActions.execEnd()

    def destroy(self):
        self.listActions.destroy()
        GUIComponent.destroy(self)

    def setList(self, list):
        # A non-list is taken as empty; the selection survives, clamped.
        self.list = list if isinstance(list, type([])) else []
        self._clamp()

    def _clamp(self):
        count = len(self.list) if isinstance(self.list, type([])) else 0
        self.index = max(0, min(self.index, count - 1))

    def getCurrent(self):
        if not self.list:
            return None
        self._clamp()
        return self.list[self.index]

    def getSelectionIndex(self):
        return self.index

    def moveToIndex(self, index):
        self.index = index
        self._clamp()

    def _count(self):
        return len(self.list) if isinstance(self.list, type([])) else 0

    def up(self):
        count = self._count()
        if count:
            self.index = (self.index - 1) % count if self.enableWrapAround else max(0, self.index - 1)

    def down(self):
        count = self._count()
        if count:
            self.index = (self.index + 1) % count if self.enableWrapAround else min(count - 1, self.index + 1)

    def pageUp(self):
        self.index = max(0, self.index - self.page_size)

    def pageDown(self):
        self.index = max(0, min(self._count() - 1, self.index + self.page_size))

    def lines(self):
        """Stand-in only: the lines as drawn."""
        return [line_text(item) for item in (self.list if isinstance(self.list, type([])) else [])]
