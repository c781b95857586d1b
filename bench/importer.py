"""forumstat-import's speed and peak memory on a synthetic Posts.xml.

    python -m bench.importer [--copies K] [--python PATH ...]

The extract is the rows of the shared Posts.xml extracts repeated K times
with new ids (by default 72 copies: about 500 MB), built under bench/data/
on first use.  Each interpreter imports it in a child process (one core:
the importer has no parallel part), three times; the table gives the best
wall time, the megabytes of Posts.xml per second, the child's peak
resident size, and the peak resident size of a child that loads the output
with `json.load`, the bound that the importer's memory is held to.
"""
from __future__ import division, print_function

import argparse
import io
import os
import re
import resource
import subprocess
import sys
import time

from bench.data import DATA, REALDATA, ROOT, _write_atomically

SITES = ["beer", "coffee", "quantumcomputing"]
HEADER = b'\xef\xbb\xbf<?xml version="1.0" encoding="utf-8"?>\n<posts>\n'
FOOTER = b"</posts>\n"
_IDS = re.compile(br'(?<= )(Id|ParentId|AcceptedAnswerId)="(\d+)"')


def _rows(site):
    path = os.path.join(REALDATA, "stackexchange", "%s-Posts.xml" % site)
    with io.open(path, "rb") as stream:
        return [line for line in stream if line.lstrip().startswith(b"<row ")]


def extract_chunks(copies, sites=SITES):
    """The bytes of a Posts.xml of the rows of the sites' extracts, `copies`
    times over, each copy's ids (and the ids it points at) shifted past
    the previous copy's, so that every copy is a forum of its own."""
    tables = [_rows(site) for site in sites]
    span = 1 + max(int(match.group(2)) for rows in tables for row in rows
                   for match in _IDS.finditer(row))
    yield HEADER
    offset = 0
    for _ in range(copies):
        for rows in tables:
            def shift(match, offset=offset):
                return b'%s="%d"' % (match.group(1), int(match.group(2)) + offset)
            yield b"".join(_IDS.sub(shift, row) for row in rows)
            offset += span
    yield FOOTER


def write_extract(path, copies, sites=SITES):
    with io.open(path, "wb") as stream:
        for chunk in extract_chunks(copies, sites):
            stream.write(chunk)


# Runs `-m MODULE ARGS...` or `-c CODE ARGS...` and then writes the peak
# resident size of the process (KiB) to the standard output.  The kernel's
# own figure for a child (ru_maxrss) would also count what the child shared
# with its parent between the fork and the exec.
PEAK = """
import runpy, sys
kind, what = sys.argv[1], sys.argv[2]
sys.argv = [what] + sys.argv[3:]
try:
    if kind == "-m":
        runpy.run_module(what, run_name="__main__", alter_sys=True)
    else:
        exec(compile(what, "<string>", "exec"), {"__name__": "__main__"})
except SystemExit as e:
    if e.code:
        raise
with open("/proc/self/status") as status:
    sys.stdout.write([l.split()[1] for l in status if l.startswith("VmHWM:")][0])
"""


def _cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def measured(python, arguments, **kwargs):
    """(wall seconds, peak resident KiB, CPU seconds) of running `python`
    with `arguments` (["-m", module, ...] or ["-c", code, ...]) in a child."""
    started, cpu = time.time(), _cpu()
    out = subprocess.check_output([python, "-c", PEAK] + list(arguments), **kwargs)
    return time.time() - started, int(out.decode().split()[-1]), _cpu() - cpu


LOAD = "import io, json, sys; json.load(io.open(sys.argv[1], 'rb'))"

# The straightforward converter that the importer is measured against: the
# standard library's iterparse and HTML parser, the records in dictionaries,
# json.dump at the end.  Posts.xml only, Python 3.
STRAIGHTFORWARD = """
import io, json, sys
import xml.etree.ElementTree as ET
from html.parser import HTMLParser
BLOCK = set("p br hr div li ul ol dl dt dd pre blockquote table thead tbody tr td th "
            "h1 h2 h3 h4 h5 h6 img".split())

class Text(HTMLParser):
    def __init__(self):
        HTMLParser.__init__(self, convert_charrefs=True)
        self.out = []
    def handle_starttag(self, tag, attrs):
        if tag in BLOCK:
            self.out.append(" ")
    handle_startendtag = handle_starttag
    def handle_endtag(self, tag):
        if tag in BLOCK:
            self.out.append(" ")
    def handle_data(self, data):
        self.out.append(data)

def text(html):
    parser = Text()
    parser.feed(html)
    parser.close()
    return " ".join("".join(parser.out).split())

def author(row):
    user = row.get("OwnerUserId")
    return row.get("OwnerDisplayName") or ("user" + user if user else None)

questions, answers = {}, {}
for _, element in ET.iterparse(sys.argv[1]):
    if element.tag == "row":
        row = element.attrib
        if row["PostTypeId"] == "1":
            questions[int(row["Id"])] = {"title": row.get("Title", ""),
                                         "body": text(row.get("Body", "")),
                                         "author": author(row), "answers": []}
        elif row["PostTypeId"] == "2":
            answers.setdefault(int(row["ParentId"]), []).append(
                (int(row["Id"]), {"author": author(row), "body": text(row.get("Body", ""))}))
    element.clear()
for parent, posts in answers.items():
    if parent in questions:
        questions[parent]["answers"] = [record for _, record in sorted(posts, key=lambda p: p[0])]
with io.open(sys.argv[2], "w", encoding="utf-8") as out:
    json.dump([questions[post] for post in sorted(questions)], out, ensure_ascii=False)
"""


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--copies", type=int, default=72)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--python", action="append",
                        help="an interpreter to run the importer with (default: "
                             ".venv3/bin/python and .venv/bin/python)")
    args = parser.parse_args(argv)
    pythons = args.python or [os.path.join(ROOT, ".venv3", "bin", "python"),
                              os.path.join(ROOT, ".venv", "bin", "python")]
    extract = os.path.join(DATA, "posts-x%d.xml" % args.copies)
    if not os.path.exists(extract):
        print("building %s" % extract, file=sys.stderr)
        _write_atomically(extract, extract_chunks(args.copies))
    megabytes = os.path.getsize(extract) / 1e6
    output = os.path.join(DATA, "posts-x%d.json" % args.copies)
    print("| interpreter | Posts.xml | best wall time | MB/s | its CPU time | peak RSS "
          "import | peak RSS json.load of the output | output | load average |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for python in pythons:
        version = subprocess.check_output(
            [python, "-c", "import platform; print(platform.python_version())"]
        ).decode().strip()
        runs = [measured(python, ["-m", "forumimport", extract, "-o", output, "-q"],
                         cwd=ROOT) for _ in range(args.runs)]
        wall, _, cpu = min(runs)
        peak = max(kib for _, kib, _ in runs)
        load_peak = measured(python, ["-c", LOAD, output])[1]
        if version.startswith("3"):
            plain = os.path.join(DATA, "posts-x%d-straightforward.json" % args.copies)
            base = min(measured(python, ["-c", STRAIGHTFORWARD, extract, plain])
                       for _ in range(args.runs))
            with io.open(plain, "rb") as one, io.open(output, "rb") as other:
                same = one.read() == other.read()
            print("| %s, the straightforward converter%s | %.0f MB | %.1f s | %.1f | %.1f s "
                  "| %.0f MiB | | | |" % (version, "" if same else " (its output DIFFERS)",
                                          megabytes, base[0], megabytes / base[0], base[2],
                                          base[1] / 1024))
        print("| %s | %.0f MB | %.1f s | %.1f | %.1f s | %.0f MiB | %.0f MiB | %.0f MB | %.1f |"
              % (version, megabytes, wall, megabytes / wall, cpu, peak / 1024,
                 load_peak / 1024, os.path.getsize(output) / 1e6, os.getloadavg()[0]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
