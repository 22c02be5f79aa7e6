"""Stand-in for Components.Language: the box's menu language.

There is one object for the whole user interface, `language`.
getLanguage() gives the ISO 639-1 code, "_" and a country code ("de_DE",
"pt_BR"; the host's English is "en_EN", EN being no country code), or ""
when none is active. A viewer who changes it calls the callbacks added with
addCallback. The stand-in starts in English; activateLanguage(code) is how
a test or the demo plays the viewer's choice.
"""


class Language(object):
    def __init__(self, code="en_EN"):
        self.code = code
        self.callbacks = []

    def getLanguage(self):
        return self.code

    def addCallback(self, callback):
        self.callbacks.append(callback)

    def activateLanguage(self, code):
        self.code = code
        for callback in list(self.callbacks):
            callback()


language = Language()
