"""The plugin's message dialog: shows a title and a message without waiting
for the user, and hides itself after the given milliseconds. Its skin is
written for 1280x720, like the screen's, and scaled to the desktop."""
from enigma import eTimer
from Screens.Screen import Screen
from Components.Label import Label


class VidrelMessage(Screen):
    skin = """<screen name="VidrelMessage" position="240,250" size="800,220" resolution="1280,720" title="Vidrel" flags="wfNoBorder" backgroundColor="#00202830">
  <widget name="msgTitle" position="20,15" size="760,40" font="Regular;28" foregroundColor="#ffffff" transparent="1" />
  <widget name="msgText" position="20,65" size="760,145" font="Regular;22" foregroundColor="#ffffff" transparent="1" />
</screen>"""

    def __init__(self, session):
        Screen.__init__(self, session)
        self["msgTitle"] = Label("")
        self["msgText"] = Label("")
        self.history = []  # (ms, title, message, kind) of every start
        self.shown = False
        self.hideTimer = eTimer()
        self.hideTimer.callback.append(self.hide)

    def start(self, ms, title, message, kind):
        self.history.append((ms, title, message, kind))
        self.kind = kind
        self["msgTitle"].setText(title)
        self["msgText"].setText(message)
        self.show()
        self.hideTimer.start(ms, True)
