"""Lays out a stand-in box: the stand-in host under standin/box and the
plugin's own shipped files under plugin/ (the skin and the placeholder
poster), linked into a root.

    layout_box.py PROJECT_DIR ROOT

Every file of PROJECT_DIR/standin/box is linked at the same place under
ROOT, and every file of PROJECT_DIR/plugin under the plugin's folder, so an
edit of a skin or a stand-in module shows without a rebuild. Files that
exist under ROOT as real files (a test's own cfg.cfg, say) are left alone.
Works on Python 2.7 and 3.
"""
import os
import sys


def layout(box, root, replace_files=False):
    for folder, _dirs, files in os.walk(box):
        target_dir = os.path.join(root, os.path.relpath(folder, box))
        if not os.path.isdir(target_dir):
            os.makedirs(target_dir)
        for name in files:
            if name.endswith((".pyc", ".pyo")):
                continue
            source = os.path.join(folder, name)
            target = os.path.join(target_dir, name)
            if os.path.islink(target):
                if os.readlink(target) == source:
                    continue
                os.unlink(target)
            elif os.path.exists(target):
                if not replace_files:
                    continue
                os.unlink(target)
            os.symlink(source, target)


PLUGIN_DIR = "usr/lib/enigma2/python/Plugins/Extensions/Vidrel"


def layout_project(project, root, replace_files=False):
    """The stand-in box and the plugin's shipped files, under root."""
    layout(os.path.join(project, "standin", "box"), root, replace_files)
    layout(os.path.join(project, "plugin"), os.path.join(root, PLUGIN_DIR), replace_files)
    # A box always has its /tmp, where the module keeps its poster folder.
    if not os.path.isdir(os.path.join(root, "tmp")):
        os.makedirs(os.path.join(root, "tmp"))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    layout_project(os.path.abspath(argv[1]), os.path.abspath(argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
