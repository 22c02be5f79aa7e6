"""Stand-in for the imaging library's classic top-level module; a plugin
imports it, the screen never uses it."""

VERSION = "stand-in"


def open(fp, mode="r"):
    raise IOError("the stand-in imaging module reads no pictures")
