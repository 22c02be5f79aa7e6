"""The plugin's search screen, as far as the similar-titles screen needs it:
it is opened with the session and the picked line."""
from Screens.Screen import Screen
from Components.ActionMap import ActionMap
from Components.Label import Label
from Plugins.Plugin import PluginDescriptor


class VidrelAutoStart(Screen):
    skin = """<screen name="VidrelAutoStart" position="0,0" size="1280,720" title="Vidrel search" flags="wfNoBorder" backgroundColor="#00181818">
  <widget source="Title" render="Label" position="40,24" size="1200,50" font="Regular;32" foregroundColor="#ffffff" transparent="1" />
  <widget name="query" position="40,100" size="1200,60" font="Regular;30" foregroundColor="#ffffff" transparent="1" />
</screen>"""

    def __init__(self, session, text):
        Screen.__init__(self, session)
        self.text = text
        self["query"] = Label(text)
        self["actions"] = ActionMap(["OkCancelActions"], {"cancel": self.close, "ok": self.close}, -1)
        self.setTitle("Vidrel search")


def Plugins(**kwargs):
    return [PluginDescriptor(name="Vidrel", description="Similar titles",
                             where=PluginDescriptor.WHERE_PLUGINMENU)]
