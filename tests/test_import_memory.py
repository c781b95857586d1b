"""forumstat-import's memory: on an extract of the shared rows repeated
with new ids (about 40 MB of Posts.xml), its peak resident size stays well
below that of the output loaded with json.load, in one file and in
partitions, in one process; with worker processes, the peak of the whole
run (the workers included) does not grow with the forum."""
import os
import sys

import pytest

from conftest import MODULE_DIR
from importer import extract
from test_report_command import command_env

COPIES = 6

# The importer is pure Python; under the sanitizer run, AddressSanitizer's
# preloaded allocator (its shadow memory and quarantine) would be measured
# instead of it.
pytestmark = [pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="peak memory under AddressSanitizer's allocator says nothing of the importer's"),
    # peak memory, measured: not beside the other tests
    pytest.mark.serial]


def peak_kib(arguments):
    """The peak resident size (KiB) of a child running Python with
    `arguments` (["-m", module, ...] or ["-c", code, ...])."""
    from bench.importer import measured
    return measured(sys.executable, arguments, cwd=MODULE_DIR, env=command_env())[1]


@pytest.fixture(scope="module")
def imported(tmpdir_factory):
    """(extract, output, the importer's peak, json.load's peak of the
    output, the interpreter's own peak), in KiB."""
    extract("beer-Posts.xml")  # skips without the shared data
    from bench.importer import write_extract
    folder = tmpdir_factory.mktemp("big")
    posts, out = str(folder.join("Posts.xml")), str(folder.join("out.json"))
    write_extract(posts, COPIES)
    importing = peak_kib(["-m", "forumimport", posts, "-o", out, "-q", "-j", "1"])
    assert os.path.getsize(out) > 25 * 10 ** 6
    from bench.importer import LOAD
    loading = peak_kib(["-c", LOAD, out])
    # what the interpreter takes before any data, on either side
    bare = peak_kib(["-c", "import io, json, forumimport.cli, forumimport.output, "
                           "forumimport.records, forumimport.rows"])
    return posts, out, importing, loading, bare


def test_one_file_peak_well_below_the_loaded_output(imported):
    _, _, importing, loading, bare = imported
    assert importing - bare < (loading - bare) / 2


def test_partitions_peak_well_below_the_loaded_output(imported, tmpdir):
    posts, _, _, loading, bare = imported
    importing = peak_kib(["-m", "forumimport", posts, "-o", str(tmpdir.join("parts")), "-q",
                          "--partition-size", "2000", "-j", "1"])
    assert importing - bare < (loading - bare) / 2


@pytest.fixture(scope="module")
def twice_as_big(imported, tmpdir_factory):
    """The extract of `imported` at twice its size."""
    from bench.importer import write_extract
    posts = str(tmpdir_factory.mktemp("bigger").join("Posts.xml"))
    write_extract(posts, 2 * COPIES)
    return posts


@pytest.mark.parametrize("options", [[], ["--partition-size", "2000"]],
                         ids=["file", "partitions"])
def test_workers_peak_does_not_grow_with_the_forum(options, imported, twice_as_big, tmpdir):
    # what each worker holds is bounded by the segments and buckets it reads,
    # not by the forum: twice the forum, about the same peaks (a worker that
    # kept each segment's records would hold twice as much)
    # (each size twice: on two cores a run now and then peaks some 20 MB
    # higher, at either size; a forum's growth shows in both runs)
    from importer import peaks_of_the_run, within_cores
    peaks = []
    for posts in (imported[0], imported[0], twice_as_big, twice_as_big):
        out = str(tmpdir.join("out%d" % len(peaks)))
        command = [sys.executable, "-m", "forumimport", posts, "-o", out, "-q",
                   "-j", "%d" % within_cores(4)]
        peaks.append(peaks_of_the_run(command + options, cwd=MODULE_DIR, env=command_env()))
    assert min(peaks[2:]) < 1.3 * max(peaks[:2])
