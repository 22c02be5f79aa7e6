"""Stand-in for Tools.Directories."""
import os

SCOPE_PLUGINS = 8

_python_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def resolveFilename(scope, base=""):
    if scope != SCOPE_PLUGINS:
        raise ValueError("the stand-in resolves SCOPE_PLUGINS only")
    return os.path.join(_python_dir, "Plugins", "") + base


def fileExists(f, mode="r"):
    if mode == "r":
        return os.access(f, os.R_OK)
    return os.access(f, os.W_OK if "w" in mode else os.F_OK)


def pathExists(path):
    return os.path.exists(path)
