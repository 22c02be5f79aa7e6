"""Stand-in for Components.Sources.StaticText: a text source a skin reads."""


class StaticText(object):
    def __init__(self, text=""):
        self.text = text

    def getText(self):
        return self.text

    def setText(self, text):
        self.text = text

    def execBegin(self):
        pass

    def execEnd(self):
        pass

    def destroy(self):
        pass
