"""Peak resident memory of one analysis run, in a process of its own.

    python -m bench.memory module|baseline DUMP

Loads DUMP with that side's load_json_data, runs its analyze_data, and
prints one JSON line: the peak resident set size (KiB) after the imports,
after loading and after the analysis, the seconds the analysis took, and a
digest of the report (equal digests, equal reports).  When the analysis
fails, the line carries "problem" instead.
"""
from __future__ import print_function

import hashlib
import json
import os
import resource
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def peak_kib():
    """The peak resident set size of this process so far, in KiB.  Linux's
    VmHWM belongs to this program alone; getrusage's ru_maxrss would start
    from the size of the process that forked it."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except IOError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def digest(report):
    # ASCII text: a byte string on 2.7, str on 3, which hashes as bytes.
    text = json.dumps(report, sort_keys=True, ensure_ascii=True)
    return hashlib.sha1(text.encode("ascii")).hexdigest()


def main(side, path):
    if ROOT not in sys.path:
        sys.path.insert(0, ROOT)
    if side == "module":
        import forumstat as functions
    else:
        from forumtwins import reference as functions
    from bench import nltklimit
    nltklimit.lift()  # as bench.run does, for both sides
    outcome = {"side": side, "imported_kib": peak_kib()}
    data = functions.load_json_data(path)
    outcome["loaded_kib"] = peak_kib()
    start = time.time()
    try:
        report = functions.analyze_data(data)
    except Exception as error:  # reported by the harness
        outcome["problem"] = "fails: %s: %s" % (type(error).__name__, error)
    else:
        outcome["seconds"] = time.time() - start
        outcome["peak_kib"] = peak_kib()
        outcome["digest"] = digest(report)
    print(json.dumps(outcome))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("module", "baseline"):
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
