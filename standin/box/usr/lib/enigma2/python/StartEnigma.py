"""Stand-in for the host's session and key dispatch.

A Session opens screens as the host does: the current screen stops
executing and is hidden, then the new one is instantiated with the session
and the opener's arguments, laid out from its skin (which runs its
onLayoutFinish callbacks), started and shown on top; an exception anywhere
in this goes to the caller of open. A close asks that the screen be the one
on top, stops and hides it at once, and destroys it on the next pass of the
main loop, when the screen below starts executing again. Keys go through the
host's key map (Components.ActionMap) to the maps bound by the screen on top.
"""
import sys

from enigma import mainloop, HostCrash  # noqa: F401  (HostCrash re-exported)
from Components.ActionMap import keymap

# The names tests and the demo press, and the remote control's keys.
KEYS = {"ok": "OK", "enter": "ENTER", "cancel": "EXIT", "exit": "EXIT", "esc": "ESC", "info": "INFO",
        "epg": "EPG", "menu": "MENU", "up": "UP", "down": "DOWN", "left": "LEFT", "right": "RIGHT",
        "pageup": "PAGEUP", "pagedown": "PAGEDOWN", "red": "RED", "green": "GREEN", "yellow": "YELLOW",
        "blue": "BLUE"}


class Session(object):
    def __init__(self, report=None):
        self.dialog_stack = []
        self.current_dialog = None
        self.dialogs = []  # instantiated, not shown on the stack
        self.reports = []
        self._report_to = report
        # A new session starts with no key bound.
        del keymap.bound[:]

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
        dialog.applySkin()
        return dialog

    def open(self, screen, *args, **kwargs):
        previous = self.current_dialog
        if previous is not None:
            previous.execEnd()
            previous.hide()
            self.dialog_stack.append(previous)
            self.current_dialog = None
        try:
            dialog = self._create(screen, args, kwargs)
        except BaseException:
            # Nothing was opened: the screen below carries on.
            if previous is not None:
                self.dialog_stack.pop()
                self.current_dialog = previous
                previous.show()
                previous.execBegin()
            raise
        self.current_dialog = dialog
        dialog.execBegin()
        dialog.show()
        return dialog

    def close(self, screen, *retval):
        assert screen is self.current_dialog, "only the screen on top can close"
        screen.execEnd()
        screen.hide()
        self.current_dialog = None
        mainloop.later(self._destroy, screen)

    def _destroy(self, screen):
        screen.doClose()
        if self.current_dialog is None and self.dialog_stack:
            self.current_dialog = self.dialog_stack.pop()
            self.current_dialog.show()
            self.current_dialog.execBegin()

    def keyPress(self, key):
        """Sends a key (a name of KEYS, or the key itself) to the bound maps. True if handled."""
        return keymap.press(KEYS.get(key, key), mainloop.invoke)


def write_report(text):
    sys.stderr.write("[host] %s\n" % text)
