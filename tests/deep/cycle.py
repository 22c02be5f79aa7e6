"""The load and one full screen cycle in the stand-in host, for memcheck:
the screen opened for a catalogue title over real HTTP, a move, OK and the
hand-over, cancel back, INFO, the artwork again, the list cleared, closed.

    python cycle.py   (through the build's wrapper; the service is started here)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "module"))
os.environ.setdefault("JOS_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..")))

import harness  # noqa: E402

box = harness.Box({harness.COVER: harness.jpeg(20, 30), harness.BACKDROP: harness.jpeg(64, 36)})
service = harness.ServiceProcess()
try:
    jos = box.jos
    jos.TMDB_URL_BASE = service.base
    session = box.new_session()
    screen, printed = box.open(550, "The Night Shift Club")
    assert len(screen.mList) == 6 and printed == [], (screen.mList, printed)
    box.call(session.keyPress, "down")
    box.call(session.keyPress, "ok")
    assert type(session.current_dialog).__name__ == "VidrelAutoStart"
    box.call(session.keyPress, "cancel")
    assert session.current_dialog is screen
    box.call(session.keyPress, "info")
    screen.setCover()
    screen.setBackdrop()
    screen.clearList()
    assert screen.mList == []
    box.call(session.keyPress, "cancel")
    assert session.current_dialog is None
    sys.stdout.write("cycle done\n")
finally:
    service.stop()
