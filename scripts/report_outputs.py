"""Writes the reports of forumstat-report for a matrix of dumps, formats,
settings and ways of running into a folder, so that two checkouts can be
compared byte for byte (`diff -r BEFORE AFTER`).

    python3 scripts/report_outputs.py OUT [--inputs DIR] [--repo DIR] [--only PATTERN]

The dumps are the real ones of ../shared/realdata/, the same sites imported
with forumstat-import --with-meta (dates, tags, ids, accepted answers) and
the two bundled samples, each as one file and as a folder of partitions.
They are made once into --inputs (by default OUT/../inputs) and reused, so
that a later checkout is run on the very same files at the very same paths
(the text format's first line names the dump by the path it was given).

Each report is written to OUT/PYTHON/MODE/DUMP/SETTINGS.FORMAT with, beside
it, SETTINGS.FORMAT.status: the exit status and the standard error.  MODE is
`jobs1` (one process), `jobsall` (every core) or `dask` (a LocalCluster of
3 workers, Python 3 only).  The time the report was made is fixed by
SOURCE_DATE_EPOCH.  The reports are made by the checkout --repo (by default
the one holding this script), with its in-place builds and environments
(.venv for 2.7, .venv3 for 3).
"""
from __future__ import print_function

import argparse
import fnmatch
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
EPOCH = "1700000000"
SITE = "https://example.stackexchange.com"
PARTS = 3

# (name, extra arguments) of the settings; the last one only for HTML.
SETTINGS = [
    ("default", []),
    ("words-only", ["--words-only"]),
    ("top3-ngram3-words", ["--top", "3", "--ngram", "3", "--words-only"]),
    ("top20-ngram5", ["--top", "20", "--ngram", "5"]),
]
SITE_SETTING = ("site", ["--site", SITE])
FORMATS = ["text", "json", "csv", "html"]
MODES = {"jobs1": ["--jobs", "1"], "jobsall": [], "dask": ["--dask-workers", "3"]}
PYTHONS = [("py27", ".venv/bin/python", ["jobs1", "jobsall"]),
           ("py311", ".venv3/bin/python", ["jobs1", "jobsall", "dask"])]


def _split(records, folder, parts=PARTS):
    """Writes `records` as `parts` partition files into `folder`."""
    os.makedirs(folder)
    size = -(-len(records) // parts) if records else 0
    for number in range(parts):
        chunk = records[number * size:(number + 1) * size]
        with open(os.path.join(folder, "part-%05d.json" % number), "w",
                  encoding="utf-8") as stream:
            json.dump(chunk, stream, ensure_ascii=False)


def make_inputs(folder, repo):
    """The dumps, made into `folder` when missing: {name: path}."""
    shared = os.path.join(os.path.dirname(repo), "shared", "realdata")
    dumps = {}
    singles = {
        "sample": os.path.join(repo, "examples", "scrapping-results.json"),
        "sample-meta": os.path.join(repo, "examples", "sample-with-meta.json"),
    }
    for site in ("beer", "coffee", "quantumcomputing"):
        singles[site] = os.path.join(shared, "%s-forum.json" % site)
        target = os.path.join(folder, "%s-meta.json" % site)
        if not os.path.exists(target):
            posts = os.path.join(shared, "stackexchange", "%s-Posts.xml" % site)
            command = [os.path.join(repo, ".venv3", "bin", "python"), "-m", "forumimport",
                       posts, "--with-meta", "-q", "-o", target]
            users = os.path.join(shared, "stackexchange", "%s-Users.xml" % site)
            if os.path.exists(users):
                command += ["--users", users]
            subprocess.check_call(command, cwd=repo)
        singles["%s-meta" % site] = target
    for name, path in sorted(singles.items()):
        # The samples are copied, so that a later checkout reads the same.
        if not path.startswith(folder):
            copy = os.path.join(folder, name + ".json")
            if not os.path.exists(copy):
                with open(path, "rb") as source, open(copy, "wb") as target:
                    target.write(source.read())
            path = copy
        dumps[name] = path
        parted = os.path.join(folder, name + "-parts")
        if not os.path.exists(parted):
            with open(path, encoding="utf-8") as stream:
                _split(json.load(stream), parted)
        dumps[name + "-parts"] = parted
    return dumps


def _nltk_data(repo, python):
    environment = dict(os.environ, PYTHON=python)
    return subprocess.check_output([os.path.join(repo, "scripts", "nltk-data.sh")],
                                   env=environment, cwd=repo).decode().strip()


def runs(dumps, out):
    """(path of the report, python, arguments) of every run."""
    for label, python, modes in PYTHONS:
        for mode in modes:
            for name, path in sorted(dumps.items()):
                for fmt in FORMATS:
                    settings = SETTINGS + ([SITE_SETTING] if fmt == "html" else [])
                    for setting, extra in settings:
                        report = os.path.join(out, label, mode, name, "%s.%s" % (setting, fmt))
                        yield report, python, [path, "-q", "-f", fmt] + MODES[mode] + extra
    # The cluster options on 2.7: a usage error, said the same way.
    yield (os.path.join(out, "py27", "dask-refused.text"), PYTHONS[0][1],
           [dumps["sample-parts"], "-q"] + MODES["dask"])


def run_one(repo, python, arguments, report, data):
    os.makedirs(os.path.dirname(report), exist_ok=True)
    environment = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH, NLTK_DATA=data[python],
                       PYTHONHASHSEED="0")
    environment.pop("PYTHONPATH", None)
    with open(report, "wb") as stream:
        done = subprocess.run([os.path.join(repo, python), "-m", "forumreport"] + arguments,
                              cwd=repo, env=environment, stdout=stream,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    with open(report + ".status", "wb") as stream:
        stream.write(b"status %d\n" % done.returncode + done.stderr)
    return done.returncode


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out")
    parser.add_argument("--inputs")
    parser.add_argument("--repo", default=ROOT)
    parser.add_argument("--only", help="the runs whose report path matches this pattern")
    parser.add_argument("--parallel", type=int, default=3,
                        help="runs at a time (default 3; each may use every core)")
    args = parser.parse_args(argv)
    repo = os.path.abspath(args.repo)
    out = os.path.abspath(args.out)
    inputs = os.path.abspath(args.inputs or os.path.join(out, os.pardir, "inputs"))
    os.makedirs(inputs, exist_ok=True)
    dumps = make_inputs(inputs, repo)
    data = dict((python, _nltk_data(repo, python)) for _, python, _ in PYTHONS)
    chosen = [run for run in runs(dumps, out)
              if args.only is None or fnmatch.fnmatch(run[0], args.only)]
    with ThreadPoolExecutor(args.parallel) as pool:
        statuses = list(pool.map(lambda run: run_one(repo, run[1], run[2], run[0], data),
                                 chosen))
    print("%d reports in %s (%d with a status other than 0)"
          % (len(chosen), out, sum(1 for status in statuses if status)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
