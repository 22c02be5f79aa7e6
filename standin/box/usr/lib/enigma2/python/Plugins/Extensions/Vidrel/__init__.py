"""The Vidrel plugin package: its translation function."""
import gettext

from Tools.Directories import resolveFilename, SCOPE_PLUGINS

PluginLanguageDomain = "Vidrel"
PluginLanguagePath = "Extensions/Vidrel/locale"


def localeInit():
    gettext.bindtextdomain(PluginLanguageDomain, resolveFilename(SCOPE_PLUGINS, PluginLanguagePath))


def _(txt):
    translated = gettext.dgettext(PluginLanguageDomain, txt)
    if translated == txt:
        translated = gettext.gettext(txt)
    return translated


localeInit()
