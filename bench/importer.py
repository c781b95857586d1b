"""forumstat-import's speed and peak memory, in one process and in worker
processes, on a synthetic Posts.xml and its .7z.

    python -m bench.importer [--copies K] [--jobs 1,2,15] [--runs 3]
                             [--python PATH ...] [--straightforward]

Writes bench/results/importer-X.Y.md (bench/output.py), X.Y the interpreter
that runs it; the table also on the standard output.  The end-to-end run of
a large site is bench/importsite.py's.

The speed bench's Posts.xml is the rows of the shared Posts.xml extracts
repeated K times with new ids (by default 72 copies: about 500 MB), the
letters of each copy's titles and body text put through a permutation of
its own (the markup, the entities and the numbers are kept), so that the
file compresses about as a real site's does rather than to the size of one
copy; it and its .7z (7z's defaults) are built under bench/data/ on first
use.  Each interpreter imports it with each number of jobs, to one file and
to partitions, and from the .7z, each run a child process of its own, the
configurations taking turns over the rounds; the table gives the best wall
time, the speed, the CPU time and the peak memory of the whole run (the
summed Pss of the command and its workers, sampled), and whether the
output is byte for byte the one job's.  `7z x -so` alone on the archive is
timed beside it.

--straightforward (Python 3) times the one job against the standard
library's straightforward converter (iterparse, HTMLParser, json.dump) on
the same Posts.xml, and checks that their outputs are the same.
"""
from __future__ import division, print_function

import argparse
import io
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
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


# The letters that each copy's text is put through.
LETTERS = b"abcdefghijklmnopqrstuvwxyz"
_TEXT_ATTRIBUTES = re.compile(br'( (?:Title|Body)=")([^"]*)(")')
# What of an attribute's text is kept as it is: an escaped tag (with its
# attributes), an entity.
_MARKUP = re.compile(br'(&lt;.*?&gt;|&[#A-Za-z0-9]+;)')


def _permutation(copy):
    """The translation table of copy number `copy`: its own permutation of
    the lower-case and of the upper-case letters."""
    rng = random.Random(copy)
    lower = bytearray(LETTERS)
    rng.shuffle(lower)
    lower = bytes(lower)
    if sys.version_info[0] >= 3:
        return bytes.maketrans(LETTERS + LETTERS.upper(), lower + lower.upper())
    import string
    return string.maketrans(LETTERS + LETTERS.upper(), lower + lower.upper())


def _permuted(row, table):
    def text(match):
        parts = _MARKUP.split(match.group(2))
        parts[0::2] = [part.translate(table) for part in parts[0::2]]
        return match.group(1) + b"".join(parts) + match.group(3)
    return _TEXT_ATTRIBUTES.sub(text, row)


def varied_chunks(copies, sites=SITES):
    """The bytes of the speed bench's Posts.xml: extract_chunks's, each copy
    after the first with its letters permuted."""
    for number, chunk in enumerate(extract_chunks(copies, sites)):
        if number == 0 or chunk == FOOTER:
            yield chunk
        else:
            copy = (number - 1) // len(sites)
            yield chunk if copy == 0 else b"".join(
                _permuted(row, _permutation(copy)) for row in chunk.splitlines(True))


def _archive(posts, archive, options):
    if os.path.exists(archive):
        return
    print("building %s" % archive, file=sys.stderr)
    folder = tempfile.mkdtemp(dir=DATA)
    try:
        os.link(posts, os.path.join(folder, "Posts.xml"))
        subprocess.check_call(["7z", "a", "-bd", "-y"] + options + [archive + ".tmp", "Posts.xml"],
                              cwd=folder, stdout=subprocess.PIPE)
        os.rename(archive + ".tmp", archive)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def bench_files(copies):
    """(Posts.xml, its .7z, its .7z of one block) of the speed bench, built
    when missing.  7z's defaults compress in several threads, which cuts the
    stream into blocks that 7z then decompresses in several threads too;
    an archive compressed in one thread is one block, which 7z decompresses
    in one thread, as older 7z programs decompress any archive."""
    posts = os.path.join(DATA, "posts-varied-x%d.xml" % copies)
    if not os.path.exists(posts):
        print("building %s" % posts, file=sys.stderr)
        _write_atomically(posts, varied_chunks(copies))
    archive = posts[:-len(".xml")] + ".7z"
    _archive(posts, archive, [])
    single = posts[:-len(".xml")] + "-one-block.7z"
    _archive(posts, single, ["-mmt1"])
    return posts, archive, single


SAMPLE = 0.02


def whole_run(command, **kwargs):
    """(wall seconds, peak summed Pss KiB, CPU seconds) of `command` and
    every process it starts, sampled every SAMPLE seconds (the CPU time of
    the processes that ended between two samples is the kernel's own count
    of the command's children)."""
    from bench import cores
    started, cpu = time.time(), _cpu()
    process = subprocess.Popen(command, **kwargs)
    peak = 0
    while process.poll() is None:
        peak = max(peak, cores.pss_kib(cores.tree(process.pid)))
        time.sleep(SAMPLE)
    if process.returncode != 0:
        raise SystemExit("%s failed (status %d)" % (" ".join(command), process.returncode))
    return time.time() - started, peak, _cpu() - cpu


def first_byte(archive):
    """Seconds from the start of `7z x -so` on `archive` to the first byte
    of its standard output.  7z decompresses an archive of several blocks
    a whole block per thread before it writes any of it: nothing can be
    parsed before then."""
    started = time.time()
    process = subprocess.Popen(["7z", "x", "-so", "-bd", archive, "Posts.xml"],
                               stdout=subprocess.PIPE, stderr=io.open(os.devnull, "wb"))
    try:
        process.stdout.read(1)
        return time.time() - started
    finally:
        process.kill()
        process.wait()
        process.stdout.close()


def _same(one, other):
    """Whether two outputs (files or folders of files) hold the same bytes."""
    if os.path.isdir(one):
        names = sorted(os.listdir(one))
        return names == sorted(os.listdir(other)) and all(
            _same(os.path.join(one, name), os.path.join(other, name)) for name in names)
    with io.open(one, "rb") as first, io.open(other, "rb") as second:
        while True:
            a, b = first.read(1 << 20), second.read(1 << 20)
            if a != b:
                return False
            if not a:
                return True


def _remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def speed(pythons, copies, jobs, runs, partition_size):
    """The speed table's lines."""
    posts, archive, single = bench_files(copies)
    megabytes = os.path.getsize(posts) / 1e6
    lines = ["| interpreter | input | output | jobs | best wall time | MB/s | speedup "
             "| CPU time | peak memory (Pss, whole run) | memory ratio | output |",
             "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    seven, firsts = {}, {}
    for kind, path in ((".7z", archive), (".7z of one block", single)):
        seven[kind] = min(whole_run(["7z", "x", "-so", "-bd", path, "Posts.xml"],
                                    stdout=io.open(os.devnull, "wb"))[0] for _ in range(runs))
        firsts[kind] = min(first_byte(path) for _ in range(runs))
        lines.append("| | `7z x -so` to /dev/null, the %s (%.0f MB; its first byte after "
                     "%.2f s) | | | %.2f s | %.1f | | | | | |"
                     % (kind, os.path.getsize(path) / 1e6, firsts[kind], seven[kind],
                        megabytes / seven[kind]))
    figures = {}
    for python in pythons:
        version = subprocess.check_output(
            [python, "-c", "import platform; print(platform.python_version())"]
        ).decode().strip()
        configurations = []
        for source, kind in ((posts, "Posts.xml"), (archive, ".7z"),
                             (single, ".7z of one block")):
            for mode, options in (("one file", []),
                                  ("partitions", ["--partition-size", "%d" % partition_size])):
                if kind != "Posts.xml" and mode == "partitions":
                    continue
                for count in jobs:
                    configurations.append((kind, source, mode, options, count))
        results = dict(((kind, mode, count), [])
                       for kind, _, mode, _, count in configurations)
        for _ in range(runs):
            for kind, source, mode, options, count in configurations:
                # the one job's output from Posts.xml is what the others are held to
                reference = os.path.join(DATA, "import-%s-1" % mode.replace(" ", "-"))
                first = kind == "Posts.xml" and count == 1
                out = reference if first else os.path.join(DATA, "import-other")
                _remove(out)
                measured = whole_run([python, "-m", "forumimport", source, "-o", out, "-q",
                                      "-j", "%d" % count] + options, cwd=ROOT)
                same = first or _same(reference, out)
                results[(kind, mode, count)].append(measured + (same,))
                if not first:
                    _remove(out)
        for kind, source, mode, options, count in configurations:
            measured = results[(kind, mode, count)]
            wall = min(run[0] for run in measured)
            peak = max(run[1] for run in measured)
            cpu = min(run[2] for run in measured)
            same = all(run[3] for run in measured)
            one = figures.get((version, kind, mode, 1), (wall, peak))
            figures[(version, kind, mode, count)] = (wall, peak)
            lines.append("| %s | %s (%.0f MB) | %s | %d | %.2f s | %.1f | %.2fx | %.1f s "
                         "| %.0f MiB | %.2f | %s |" % (
                             version, kind, os.path.getsize(source) / 1e6, mode, count, wall,
                             megabytes / wall, one[0] / wall, cpu, peak / 1024.0,
                             peak / float(one[1]), "" if kind == "Posts.xml" and count == 1
                             else "the one job's" if same else "DIFFERS"))
        for mode in ("one file", "partitions"):
            _remove(os.path.join(DATA, "import-%s-1" % mode.replace(" ", "-")))
    return lines, figures, (seven, firsts)


def targets(figures, sevens, most):
    seven, firsts = sevens
    lines = ["", "| target | measured | |", "|---|---:|---|"]
    for (version, kind, mode, count), (wall, peak) in sorted(figures.items()):
        if count != most:
            continue
        one_wall, one_peak = figures[(version, kind, mode, 1)]
        if kind == "Posts.xml":
            lines.append("| %s, %s, %d jobs: at least 8x one job's speed | %.2fx | %s |" % (
                version, mode, count, one_wall / wall,
                "met" if one_wall / wall >= 8 else "missed"))
        else:
            ratio = wall / seven[kind]
            lines.append("| %s, from the %s, %d jobs: at most 1.2x `7z x -so` | %.2fx | %s |"
                         % (version, kind, count, ratio, "met" if ratio <= 1.2 else "missed"))
            # what no reader of 7z's stream can go below: 7z's own time, or
            # its first byte and then the file's import by as many jobs
            floor = max(seven[kind], firsts[kind] + figures[(version, "Posts.xml", mode,
                                                              count)][0])
            lines.append("| %s, from the %s, %d jobs, against the least a reader of 7z's "
                         "stream takes (7z alone, or its first byte + the file's import: "
                         "%.2f s, %.2fx `7z x -so`) | %.2fx | |"
                         % (version, kind, count, floor, floor / seven[kind], wall / floor))
        lines.append("| %s, %s, %s, %d jobs: peak memory at most 2x one job's | %.2fx | %s |"
                     % (version, kind, mode, count, peak / float(one_peak),
                        "met" if peak <= 2 * one_peak else "missed"))
    return lines


def straightforward(copies, runs):
    """The lines of the one job's row beside the straightforward converter's
    (this interpreter, Python 3)."""
    posts = bench_files(copies)[0]
    megabytes = os.path.getsize(posts) / 1e6
    ours, plain = os.path.join(DATA, "import-ours.json"), os.path.join(DATA, "import-plain.json")
    lines = ["| converter | best wall time | MB/s | CPU time | peak RSS | output |",
             "|---|---:|---:|---:|---:|---|"]
    try:
        mine = min(measured(sys.executable, ["-m", "forumimport", posts, "-o", ours, "-q",
                                             "-j", "1"], cwd=ROOT) for _ in range(runs))
        base = min(measured(sys.executable, ["-c", STRAIGHTFORWARD, posts, plain])
                   for _ in range(runs))
        same = _same(ours, plain)
    finally:
        _remove(ours)
        _remove(plain)
    for name, (wall, peak, cpu) in (("the straightforward converter", base),
                                    ("forumstat-import --jobs 1", mine)):
        lines.append("| %s | %.1f s | %.1f | %.1f s | %.0f MiB | %s |" % (
            name, wall, megabytes / wall, cpu, peak / 1024.0,
            "the same" if same else "DIFFERS"))
    return lines


def _usable_cores():
    from forumimport.workers import usable_cores
    return usable_cores()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--copies", type=int, default=72)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", default="1,2,%d" % _usable_cores(),
                        help="the numbers of jobs, the first 1 (default: 1,2,every core)")
    parser.add_argument("--partition-size", type=int, default=5000)
    parser.add_argument("--python", action="append",
                        help="an interpreter to run the importer with (default: "
                             ".venv3/bin/python and .venv/bin/python)")
    parser.add_argument("--straightforward", action="store_true",
                        help="the one job against the straightforward converter instead "
                             "(Python 3), on the bench's Posts.xml")
    arguments = sys.argv[1:] if argv is None else argv
    args = parser.parse_args(arguments)

    def log(message):
        sys.stderr.write("[importer] %s\n" % message)

    if args.straightforward:
        print("\n".join(straightforward(args.copies, args.runs)))
        return
    from bench import output
    started, before = time.time(), output.load_average()
    pythons = args.python or [os.path.join(ROOT, ".venv3", "bin", "python"),
                              os.path.join(ROOT, ".venv", "bin", "python")]
    jobs = [int(count) for count in args.jobs.split(",")]
    if jobs[0] != 1:
        raise SystemExit("--jobs must start with 1, the runs the others are held to")
    lines, figures, seven = speed(pythons, args.copies, jobs, args.runs, args.partition_size)
    lines = [SPEED % (args.copies, args.runs), ""] + lines + targets(figures, seven, jobs[-1])
    text = "\n".join(output.header("importer", "forumstat-import on every core", started,
                                   arguments, "make bench-import", before)
                     + [""] + lines) + "\n"
    print(text)
    destination = output.path("importer")
    output.write(destination, text)
    log("wrote %s" % os.path.relpath(destination, ROOT))


SPEED = (
    "The Posts.xml is the rows of the three shared extracts repeated %d times with new "
    "ids, the letters of each copy's titles and body text put through a permutation of "
    "its own, so that it compresses as a real site does (built under `bench/data/`); the "
    "`.7z` is 7z's defaults (several threads, several blocks), the `.7z of one block` "
    "the same compressed in one thread (which 7z decompresses in one thread).  Each run "
    "is a child process; the configurations take turns over %d rounds; best wall time; "
    "memory: the peak over the run of the summed Pss of the command, its workers and "
    "7z, sampled every 20 ms.  \"the one job's\": the output, one file or the folder of "
    "partitions, is byte for byte that of `--jobs 1` from Posts.xml.  7z's first byte: "
    "the time from its start to the first byte it writes to a pipe (the best of the "
    "rounds); 7z decompresses an archive of several blocks a whole block per thread "
    "before it writes any, so that nothing reading its stream can start before.")


if __name__ == "__main__":
    main()
