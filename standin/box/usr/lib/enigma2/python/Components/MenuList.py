"""Stand-in for Components.MenuList: a list widget over the very list it was
given (no copy).

As the core's list does, once it is drawn it says "selection changed" (each
callable in onSelectionChanged, in order, with no arguments) on every move
that changes the index and on every setList, whether or not the index
changed. What escapes such a callable goes to the host as from a timer
(in strict mode a crash, as the crash screen on a box)."""
from Components.ActionMap import ActionMap
from Components.GUIComponent import GUIComponent
import enigma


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
        self.onSelectionChanged = []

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
        self.selectionChanged()

    def selectionChanged(self):
        # Nothing is said before the list is drawn.
        if self.instance is None:
            return
        for f in list(self.onSelectionChanged):
            enigma.mainloop.invoke("selection changed callback %r" % (f,), f)

    def _moved(self, before):
        if self.index != before:
            self.selectionChanged()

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
        before = self.index
        self.index = index
        self._clamp()
        self._moved(before)

    def _count(self):
        return len(self.list) if isinstance(self.list, type([])) else 0

    def up(self):
        before, count = self.index, self._count()
        if count:
            self.index = (self.index - 1) % count if self.enableWrapAround else max(0, self.index - 1)
        self._moved(before)

    def down(self):
        before, count = self.index, self._count()
        if count:
            self.index = (self.index + 1) % count if self.enableWrapAround else min(count - 1, self.index + 1)
        self._moved(before)

    def pageUp(self):
        before = self.index
        self.index = max(0, self.index - self.page_size)
        self._moved(before)

    def pageDown(self):
        before = self.index
        self.index = max(0, min(self._count() - 1, self.index + self.page_size))
        self._moved(before)

    def lines(self):
        """Stand-in only: the lines as drawn."""
        return [line_text(item) for item in (self.list if isinstance(self.list, type([])) else [])]
