"""Stand-in for the host's session and key dispatch.

A Session opens screens as the host does: it instantiates the screen with the
session and the opener's arguments, lays it out from its skin (the class
attribute `skin`), runs its onLayoutFinish callbacks and starts executing it
on top of the current one. Keys go through a small keymap to the action maps
of the screen on top, lowest priority first; what they leave unhandled goes
to the screen's list, as the host's list widget moves itself.
"""
import sys

from enigma import mainloop, HostCrash  # noqa: F401  (HostCrash re-exported)
from Components.ActionMap import ActionMap
from Components.MenuList import MenuList

# key -> the (context, action) pairs it raises, in order.
KEYMAP = {
    "ok": [("OkCancelActions", "ok"), ("WizardActions", "ok")],
    "cancel": [("OkCancelActions", "cancel"), ("WizardActions", "back")],
    "exit": [("OkCancelActions", "cancel"), ("WizardActions", "back")],
    "info": [("MenuActions", "info"), ("ColorActions", "info")],
    "menu": [("MenuActions", "menu")],
    "up": [("DirectionActions", "up"), ("WizardActions", "up")],
    "down": [("DirectionActions", "down"), ("WizardActions", "down")],
    "left": [("DirectionActions", "left"), ("WizardActions", "left")],
    "right": [("DirectionActions", "right"), ("WizardActions", "right")],
    "red": [("ColorActions", "red")],
    "green": [("ColorActions", "green")],
}

LIST_MOVES = {"up": "up", "down": "down", "left": "pageUp", "right": "pageDown"}


class Session(object):
    def __init__(self, report=None):
        self.dialog_stack = []
        self.current_dialog = None
        self.dialogs = []  # instantiated, not shown on the stack
        self.reports = []
        self._report_to = report

    def report(self, text):
        self.reports.append(text)
        if self._report_to is not None:
            self._report_to(text)

    def instantiateDialog(self, screen, *args, **kwargs):
        dialog = self._create(screen, args, kwargs)
        self.dialogs.append(dialog)
        return dialog

    def _create(self, screen, args, kwargs):
        dialog = screen(self, *args, **kwargs)  # an exception goes to the caller
        dialog.applySkin(self.report)
        for f in list(dialog.onLayoutFinish):
            mainloop.invoke("layout of %s" % dialog.__class__.__name__, f)
        return dialog

    def open(self, screen, *args, **kwargs):
        dialog = self._create(screen, args, kwargs)
        if self.current_dialog is not None:
            self.dialog_stack.append(self.current_dialog)
            self.current_dialog.execEnd()
        self.current_dialog = dialog
        dialog.execBegin()
        return dialog

    def close(self, screen, *retval):
        # Done on a later pass of the main loop, as the host does.
        mainloop.later(self._close, screen, retval)

    def _close(self, screen, retval):
        if screen is not self.current_dialog:
            if screen in self.dialog_stack:
                self.dialog_stack.remove(screen)
                screen.doClose()
            return
        screen.execEnd()
        screen.doClose()
        self.current_dialog = self.dialog_stack.pop() if self.dialog_stack else None
        if self.current_dialog is not None:
            self.current_dialog.execBegin()

    def keyPress(self, key):
        """Raises what the key raises on the screen on top. True if handled."""
        screen = self.current_dialog
        if screen is None:
            return False
        maps = sorted((w for w in list(screen.values()) if isinstance(w, ActionMap) and w.enabled),
                      key=lambda m: m.prio)
        for context, action in KEYMAP.get(key, []):
            for actionmap in maps:
                if context in actionmap.contexts and action in actionmap.actions:
                    mainloop.invoke("action %s of %s" % (action, screen.__class__.__name__),
                                    actionmap.actions[action])
                    return True
        move = LIST_MOVES.get(key)
        if move is not None:
            for widget in list(screen.values()):
                if isinstance(widget, MenuList) and widget.instance is not None:
                    getattr(widget, move)()
                    return True
        return False


def write_report(text):
    sys.stderr.write("[host] %s\n" % text)
