"""Stand-in for Plugins.Plugin."""


class PluginDescriptor(object):
    WHERE_PLUGINMENU = 0
    WHERE_EXTENSIONSMENU = 1

    def __init__(self, name="Plugin", where=None, description="", icon=None, fnc=None, **kwargs):
        self.name = name
        self.where = where if where is not None else []
        self.description = description
        self.icon = icon
        self.fnc = fnc
        self.kwargs = kwargs
