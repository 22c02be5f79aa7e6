"""Lists the tests a ctest run skipped, and why, from its log.

    python tools/skipped.py BUILD/Testing/Temporary/LastTest.log [--refuse WORD,...]

Prints one line per reason, with the suites it skipped tests in. With
--refuse, exits 1 when a reason names any of the words (CI installs
Chromium and tmux, so a viewer or terminal test skipped there is a fault).
Runs on Python 2.7 and 3.
"""
import argparse
import re
import sys

TEST = re.compile(r"^\d+/\d+ Test: (\S+)")
SKIPPED = re.compile(r"^(test\w*) \(([\w.]+)\)\s*\.\.\.\s*skipped (.*)$")


def skips(lines):
    """[(ctest entry, test, reason)] in the log's order."""
    found = []
    entry = None
    for line in lines:
        match = TEST.match(line)
        if match:
            entry = match.group(1)
            continue
        match = SKIPPED.match(line.strip())
        if match and entry:
            reason = match.group(3).strip()
            if len(reason) > 1 and reason[0] == reason[-1] and reason[0] in "'\"":
                reason = reason[1:-1]
            where = match.group(2).split(".")
            if where[-1] == match.group(1):  # Python 3.11 on names the test after its class too
                where = where[:-1]
            found.append((entry, "%s.%s" % (where[-1], match.group(1)), reason))
    return found


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("log", help="ctest's LastTest.log")
    parser.add_argument("--refuse", default="", help="comma-separated words: a skip whose reason names one fails")
    args = parser.parse_args(argv)
    try:
        with open(args.log) as f:
            found = skips(f.read().splitlines())
    except IOError as error:
        sys.stderr.write("skipped: cannot read %s: %s\n" % (args.log, error))
        return 1
    if not found:
        sys.stdout.write("No test was skipped.\n")
        return 0
    by_reason = {}
    for entry, test, reason in found:
        by_reason.setdefault(reason, []).append((entry, test))
    sys.stdout.write("Skipped tests (%d):\n" % len(found))
    for reason in sorted(by_reason):
        tests = sorted(set(test for _entry, test in by_reason[reason]))
        entries = sorted(set(entry for entry, _test in by_reason[reason]))
        sys.stdout.write("  %s: %s, in %s\n" % (reason, ", ".join(tests), ", ".join(entries)))
    refused = [w.strip().lower() for w in args.refuse.split(",") if w.strip()]
    bad = sorted(reason for reason in by_reason if any(word in reason.lower() for word in refused))
    if bad:
        sys.stderr.write("These skips are faults here: %s\n" % "; ".join(bad))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
