"""Where the bench scripts write their tables, and the header each file gets.

Each script writes one file per interpreter, bench/results/SCRIPT-X.Y.md
(run-2.7.md, cores-3.11.md, ...), and every run replaces its file whole: its
command, the machine, the commit and the tables of that run.  What a person
concludes from the figures goes into docs/performance.md, which no script
writes.  A file that does not open with the mark of a written file (a note,
or any file not made here) is never overwritten: the script stops and says
so, with the table printed on the standard output all the same.
"""
from __future__ import print_function

import io
import os
import platform
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RESULTS = os.path.join(HERE, "results")
INTERPRETER = "%d.%d" % sys.version_info[:2]
MARK = ("<!-- Written by `python -m bench.%s`; its next run replaces this file. "
        "Notes go in docs/performance.md. -->")
MARK_START = MARK.split("%s")[0]


def path(script):
    """The file of `script` (run, cores, ...) on this interpreter."""
    return os.path.join(RESULTS, "%s-%s.md" % (script, INTERPRETER))


def _read_first(path, prefix):
    try:
        with io.open(path, encoding="utf-8") as f:
            for line in f:
                if line.startswith(prefix):
                    return line[len(prefix):].strip().strip('"')
    except (IOError, OSError):
        pass
    return None


def _output_of(command):
    try:
        return subprocess.check_output(command, cwd=ROOT, stderr=subprocess.STDOUT
                                       ).decode("utf-8", "replace").strip()
    except (OSError, subprocess.CalledProcessError):
        return None


def commit():
    """The short commit of the tree, "unknown" outside a git checkout."""
    return _output_of(["git", "rev-parse", "--short", "HEAD"]) or "unknown"


def _caches():
    """The sizes of the first processor's level 2 and 3 caches."""
    found = []
    for index in range(8):
        folder = "/sys/devices/system/cpu/cpu0/cache/index%d" % index
        level = _read_first(os.path.join(folder, "level"), "")
        size = _read_first(os.path.join(folder, "size"), "")
        if level in ("2", "3") and size:
            found.append("L%s %s" % (level, size))
    return ", ".join(found) or "unknown"


def load_average():
    """The load average over 1, 5 and 15 minutes, as /proc/loadavg gives it."""
    text = _read_first("/proc/loadavg", "")
    return " ".join(text.split()[:3]) if text else "unknown"


def machine_lines():
    """The machine, the interpreter and the code, one list item each."""
    cpu = _read_first("/proc/cpuinfo", "model name") or platform.processor() or "unknown"
    cpu = cpu.lstrip(": ").strip()
    memory = _read_first("/proc/meminfo", "MemTotal:")
    memory = "%.1f GiB" % (int(memory.split()[0]) / 1024.0 ** 2) if memory else "unknown"
    system = _read_first("/etc/os-release", "PRETTY_NAME=") or platform.system()
    try:
        import nltk
        nltk_text = ", NLTK %s" % nltk.__version__
    except ImportError:
        nltk_text = ""
    compiler = _output_of(["g++", "--version"])
    dirty = _output_of(["git", "status", "--porcelain", "--untracked-files=no"])
    return [
        "- CPU: %s, %d logical cores" % (cpu, os.sysconf("SC_NPROCESSORS_ONLN")),
        "- caches: %s" % _caches(),
        "- memory: %s" % memory,
        "- OS: %s, kernel %s" % (system, platform.release()),
        "- interpreter: Python %s (%s)%s" % (platform.python_version(), sys.executable,
                                            nltk_text),
        "- compiler: %s" % (compiler.splitlines()[0] if compiler else "unknown"),
        "- code: commit %s%s" % (commit(), " with local changes" if dirty else ""),
    ]


def command_text(script, arguments, make_target=None):
    """The command that ran: the make target when make started it."""
    if make_target and os.environ.get("MAKELEVEL"):
        return make_target + (" BENCH_ARGS='%s'" % " ".join(arguments) if arguments else "")
    python = os.path.relpath(sys.executable, ROOT)
    if python.startswith(".."):
        python = sys.executable
    return "%s -m bench.%s%s" % (python, script, "".join(" " + a for a in arguments))


def header(script, title, started, arguments, make_target=None, load_before=None):
    """The lines that open a written file: the mark, the title, the command
    with its date and duration, the load average over the run and the
    machine."""
    seconds = int(time.time() - started)
    lines = [MARK % script, "", "# " + title, "",
             "Produced by `%s` on %s, in %d min %02d s." % (
                 command_text(script, arguments, make_target),
                 time.strftime("%Y-%m-%d %H:%M", time.localtime(started)),
                 seconds // 60, seconds % 60)]
    if load_before:
        lines[-1] += "  Load average (1, 5, 15 min) %s before the run, %s after it." % (
            load_before, load_average())
    return lines + [""] + machine_lines()


def written_by_a_script(path):
    """Whether the file at `path` opens with a written file's mark."""
    with io.open(path, encoding="utf-8") as f:
        return f.readline().startswith(MARK_START)


def write(path, text):
    """Writes `text` to `path`, replacing it only when a script wrote it;
    stops (SystemExit) before touching any other file."""
    if os.path.exists(path) and not written_by_a_script(path):
        raise SystemExit("%s was not written by a bench script (its first line is not "
                         "the mark %r): not overwritten" % (path, MARK_START))
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        os.makedirs(directory)
    temporary = path + ".new"
    with io.open(temporary, "w", encoding="utf-8") as f:
        f.write(text.decode("utf-8") if isinstance(text, bytes) else text)
    os.rename(temporary, path)
