"""Stand-in for Screens.InfoBar: names a plugin imports."""
from Screens.Screen import Screen


class InfoBar(Screen):
    instance = None


class MoviePlayer(Screen):
    pass
