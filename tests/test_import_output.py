"""Where forumstat-import writes: a regular file replaced whole, anything
else (a pipe, a device, the standard output) written as it is, the input
itself refused; and what a signal leaves behind (nothing)."""
import hashlib
import io
import os
import signal
import stat
import subprocess
import sys
import threading
import time

import pytest

from conftest import MODULE_DIR, realdata_path
from importer import extract, run_import, site_arguments
from test_report_command import command_env


def digest(path):
    with io.open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


COFFEE = "coffee-forum.json"


def _drain(path, into):
    with io.open(path, "rb") as stream:
        into.append(stream.read())


def test_a_named_pipe_is_written_to_not_replaced(tmpdir):
    pipe = str(tmpdir.join("pipe"))
    os.mkfifo(pipe)
    got = []
    reader = threading.Thread(target=_drain, args=(pipe, got))
    reader.daemon = True
    reader.start()
    status, err = run_import(site_arguments("coffee", False) + ["-o", pipe, "-q"])
    reader.join(60)
    assert (status, err) == (0, "")
    assert stat.S_ISFIFO(os.lstat(pipe).st_mode)
    assert hashlib.sha256(got[0]).hexdigest() == digest(realdata_path(COFFEE))
    assert sorted(os.listdir(str(tmpdir))) == ["pipe"]


def test_the_standard_output_s_pipe_is_written_to(tmpdir):
    # /dev/fd/1 is /dev/stdout, but in a folder where no file can be made:
    # an importer that renamed a file over it could not harm the system's
    process = subprocess.Popen([sys.executable, "-m", "forumimport", extract("coffee-Posts.xml"),
                                "-o", "/dev/fd/1", "-q"], cwd=MODULE_DIR, env=command_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert (process.returncode, err) == (0, b"")
    assert hashlib.sha256(out).hexdigest() == digest(realdata_path(COFFEE))


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0,
                    reason="making a device node takes root")
def test_a_device_node_is_written_to_not_replaced(tmpdir):
    # a node of the null device of our own, so that the system's is never at stake
    null = str(tmpdir.join("null"))
    os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    status, err = run_import(site_arguments("coffee", False) + ["-o", null, "-q"])
    assert (status, err) == (0, "")
    assert stat.S_ISCHR(os.lstat(null).st_mode)
    assert sorted(os.listdir(str(tmpdir))) == ["null"]


def test_a_link_to_a_regular_file_is_followed_and_kept(tmpdir):
    target = tmpdir.join("real.json")
    target.write("old")
    link = str(tmpdir.join("link.json"))
    os.symlink(str(target), link)
    assert run_import(site_arguments("coffee", False) + ["-o", link, "-q"])[0] == 0
    assert os.path.islink(link)
    assert digest(str(target)) == digest(realdata_path(COFFEE))
    assert sorted(os.listdir(str(tmpdir))) == ["link.json", "real.json"]


def _site_folder(tmpdir):
    folder = tmpdir.mkdir("site")
    for name in ("Posts", "Users"):
        folder.join("%s.xml" % name).write_binary(
            io.open(extract("beer-%s.xml" % name), "rb").read())
    return folder


@pytest.mark.parametrize("arguments, output", [
    (["{site}/Posts.xml"], "{site}/Posts.xml"),
    (["{site}"], "{site}/Posts.xml"),
    (["{site}"], "{site}/Users.xml"),
    (["{site}/Posts.xml", "--users", "{site}/Users.xml"], "{site}/Users.xml"),
    (["{site}/Posts.xml"], "{link}"),
])
def test_the_input_itself_is_refused(arguments, output, tmpdir):
    site = _site_folder(tmpdir)
    link = str(tmpdir.join("link.xml"))
    os.symlink(str(site.join("Posts.xml")), link)
    before = dict((str(p), digest(str(p))) for p in site.listdir())
    fill = dict(site=str(site), link=link)
    output = output.format(**fill)
    status, err = run_import([a.format(**fill) for a in arguments] + ["-o", output])
    assert (status, err) == (2, "forumstat-import: cannot write %s: it is the input itself\n"
                             % output)
    assert dict((str(p), digest(str(p))) for p in site.listdir()) == before


def _spooling(process, posts, folder):
    """Whether an import into `folder` has begun to spool its partitions."""
    for entry in os.listdir(folder):
        inner = os.path.join(folder, entry)
        if os.path.isdir(inner) and any(name.startswith(".spool") for name in os.listdir(inner)):
            return True
    return False


def _reading(process, posts, folder):
    """Whether the import `process` is in the middle of reading `posts`."""
    fds = "/proc/%d/fd" % process.pid
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)) == posts:
                with io.open("/proc/%d/fdinfo/%s" % (process.pid, fd)) as info:
                    if int(info.readline().split()[1]) > 0:
                        return True
        except (IOError, OSError):  # closed meanwhile
            pass
    return False


# it signals the import at a moment it waits for: not beside other tests
@pytest.mark.serial
@pytest.mark.parametrize("option, begun", [([], _reading),
                                            (["--partitions", "3"], _spooling)],
                         ids=["file", "partitions"])
def test_sigterm_leaves_nothing_behind(option, begun, tmpdir):
    from bench.importer import write_extract
    posts = str(tmpdir.join("Posts.xml"))
    write_extract(posts, 10)
    folder = tmpdir.mkdir("out")
    process = subprocess.Popen([sys.executable, "-m", "forumimport", posts,
                                "-o", str(folder.join("forum")), "-q"] + option,
                               cwd=MODULE_DIR, env=command_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.time() + 60
    while (not begun(process, posts, str(folder)) and process.poll() is None
           and time.time() < deadline):
        time.sleep(0.01)
    assert process.poll() is None, "the import ended before it could be stopped"
    process.send_signal(signal.SIGTERM)
    out, err = process.communicate()
    assert (process.returncode, err) == (143, b"forumstat-import: terminated\n")
    assert folder.listdir() == []
