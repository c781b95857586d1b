"""What the importer's tests share: running forumstat-import, and the
shared Stack Exchange extracts."""
import collections
import io
import json
import os
import subprocess
import sys
import time

from conftest import MODULE_DIR, realdata_path
from test_report_command import command_env

# (extract, its Users.xml or None, the forum dump made from them)
SITES = [("beer", True, "beer-forum.json"),
         ("coffee", False, "coffee-forum.json"),
         ("quantumcomputing", True, "quantumcomputing-forum.json")]


def extract(name):
    return realdata_path(os.path.join("stackexchange", name))


def site_arguments(site, users):
    arguments = [extract("%s-Posts.xml" % site)]
    if users:
        arguments += ["--users", extract("%s-Users.xml" % site)]
    return arguments


def run_import(arguments, env=None):
    """Runs `python -m forumimport ARGUMENTS`; (exit status, stderr text)."""
    process = subprocess.Popen([sys.executable, "-m", "forumimport"] + list(arguments),
                               cwd=MODULE_DIR, env=command_env(env),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert out == b""
    return process.returncode, err.decode("utf-8")


def read_json(path):
    with io.open(path, "rb") as stream:
        return json.loads(stream.read().decode("utf-8"),
                          object_pairs_hook=collections.OrderedDict)


def read_partitions(folder):
    """The names of a folder's partition files, and their records in order."""
    names = sorted(name for name in os.listdir(folder) if name.endswith(".json"))
    records = []
    for name in names:
        part = read_json(os.path.join(folder, name))
        assert isinstance(part, list)
        records += part
    return names, records


# Runs the command with the segments of its workers SEGMENT bytes long,
# so that a small file is cut in many places.
SEGMENTED = """
import sys
import forumimport.scan
forumimport.scan.SEGMENT = int(sys.argv[1])
from forumimport.cli import main
sys.exit(main(sys.argv[2:]))
"""


def run_segmented(arguments, segment, env=None):
    """Runs forumstat-import with `arguments`, its workers' segments
    `segment` bytes long; (exit status, stderr text)."""
    process = subprocess.Popen([sys.executable, "-c", SEGMENTED, "%d" % segment]
                               + list(arguments), cwd=MODULE_DIR, env=command_env(env),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert out == b""
    return process.returncode, err.decode("utf-8")


def output_bytes(path):
    """The bytes of an output: a file's, or {name: bytes} of a folder's."""
    if os.path.isdir(path):
        return dict((name, output_bytes(os.path.join(path, name)))
                    for name in sorted(os.listdir(path)))
    with io.open(path, "rb") as stream:
        return stream.read()


def within_cores(jobs):
    """`jobs`, or fewer: no more worker processes than the machine has
    cores for this process (the test skips on a machine of one)."""
    import pytest
    from forumimport.workers import usable_cores
    cores = usable_cores()
    if cores < 2:
        pytest.skip("one core: no room for worker processes beside each other")
    return min(jobs, cores)


def peaks_of_the_run(command, **popen):
    """The sum, over `command` and every process it starts, of each one's
    peak resident size (KiB): VmHWM, read every 10 ms while it runs (a peak
    that only the last moments of a process reach can be missed)."""
    from bench import cores
    process = subprocess.Popen(command, **popen)
    seen = {}
    while process.poll() is None:
        for pid in cores.tree(process.pid):
            try:
                with io.open("/proc/%d/status" % pid, "rb") as status:
                    for line in status:
                        if line.startswith(b"VmHWM:"):
                            seen[pid] = max(seen.get(pid, 0), int(line.split()[1]))
            except (IOError, OSError):
                pass
        time.sleep(0.01)
    assert process.returncode == 0
    return sum(seen.values())
