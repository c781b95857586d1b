"""forumstat-import's memory: on an extract of the shared rows repeated
with new ids (about 40 MB of Posts.xml), its peak resident size stays well
below that of the output loaded with json.load, in one file and in
partitions."""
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
    importing = peak_kib(["-m", "forumimport", posts, "-o", out, "-q"])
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
                          "--partition-size", "2000"])
    assert importing - bare < (loading - bare) / 2
