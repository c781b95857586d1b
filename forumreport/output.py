"""Where the report goes: the standard output, or a file that is replaced
only once the whole report is on the disk.

The output is opened before the dump is read, so that one that cannot be
written ends the run at once rather than after the analyses.  A file is
written as a temporary file in the same folder (so that the rename is
atomic), flushed to the disk and renamed over the target: a run that fails
or is interrupted while writing leaves the old report as it was, and no
temporary file behind.  A target that is not a regular file (a pipe, a
device such as /dev/null, /dev/stdout) is written to as it is, never
replaced.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import binascii
import errno
import io
import os
import re
import stat
import sys

from forumreport.dump import shown, strerror

# A native str, as the command line gives (bytes on 2.7).
STANDARD_OUTPUT = str("-")
# A new file gets these permissions less the umask, as `open` gives them.
NEW_FILE_MODE = 0o666
# The temporary file's name keeps this much of the target's name, so that it
# stays within the length a file name may have.
NAME_KEPT = 40


# A surrogate code point, which UTF-8 cannot hold: the forum data has one
# where a string of the dump held an escape such as \ud800 that no other
# escape pairs with.
_SURROGATE = re.compile("[\ud800-\udfff]")


def _escaped(found):
    return "\\u%04x" % ord(found.group())


def encoded(text):
    """`text` (the report, a message) as the UTF-8 bytes written out: a
    surrogate code point left alone in it, which UTF-8 has no bytes for, is
    written as the escape \\udXXX, on 2.7 as on 3 (2.7's encoder would
    write the three bytes of an invalid UTF-8 sequence)."""
    if sys.version_info[0] < 3:
        text = _SURROGATE.sub(_escaped, text)
    return text.encode("utf-8", "backslashreplace")


class OutputError(Exception):
    """An output that cannot be written; its message is for the user."""


def _cannot_write(where, error):
    return OutputError("cannot write %s: %s" % (where, strerror(error)))


def open_output(path, dumps=()):
    """The output for the `-o` value `path` (None or "-" for the standard
    output), checked now; OutputError when it cannot be written, or when it
    is one of the files `dumps` (which the report would replace)."""
    if path is None or path == STANDARD_OUTPUT:
        return StandardOutput()
    try:
        info = os.stat(path)
    except (IOError, OSError) as e:
        if e.errno != errno.ENOENT:
            raise _cannot_write(shown(path), e)
        info = None
    if info is not None and stat.S_ISDIR(info.st_mode):
        raise _cannot_write(shown(path), OSError(errno.EISDIR, os.strerror(errno.EISDIR)))
    if info is not None and not stat.S_ISREG(info.st_mode):
        return Stream(path)
    if info is not None and any(_same_file(info, dump) for dump in dumps):
        raise OutputError("cannot write %s: it is the dump itself" % shown(path))
    target = ReplacedFile(path)
    target.check()
    return target


def _same_file(info, path):
    try:
        other = os.stat(path)
    except (IOError, OSError):
        return False
    return (info.st_dev, info.st_ino) == (other.st_dev, other.st_ino)


class StandardOutput(object):
    name = "the standard output"

    def __init__(self):
        # On 3 a closed standard output leaves sys.stdout None; on 2.7 it is
        # a file whose writes fail.  Either way its descriptor tells.  A
        # stream without one (main() called with sys.stdout replaced) is
        # written to as it is.
        try:
            if sys.stdout is None:
                raise OSError(errno.EBADF, os.strerror(errno.EBADF))
            try:
                descriptor = sys.stdout.fileno()
            except (AttributeError, ValueError, io.UnsupportedOperation):
                return
            os.fstat(descriptor)
        except (IOError, OSError) as e:
            raise _cannot_write(self.name, e)

    def write(self, data):
        """Writes the bytes `data`; OutputError when it fails."""
        stream = getattr(sys.stdout, "buffer", sys.stdout)
        try:
            stream.write(data)
            stream.flush()
        except (IOError, OSError) as e:
            raise _cannot_write(self.name, e)


class Stream(object):
    """A target that is not a regular file: written to, never replaced."""

    def __init__(self, path):
        self.path = path
        self.name = shown(path)

    def write(self, data):
        try:
            with io.open(self.path, "wb") as stream:
                stream.write(data)
        except (IOError, OSError) as e:
            raise _cannot_write(self.name, e)


class ReplacedFile(object):
    """A regular file, new or not, replaced by a renamed temporary file."""

    def __init__(self, path):
        self.name = shown(path)
        # Through a link: the file it leads to is replaced, the link stays.
        self.path = os.path.realpath(path)
        self.folder = os.path.dirname(self.path)
        self.temporary = None

    def check(self):
        """Makes and removes a temporary file beside the target, which tells
        whether the folder exists and takes new files; a file that exists
        must be one we may write, as for `open`."""
        if os.path.exists(self.path) and not os.access(self.path, os.W_OK):
            raise _cannot_write(self.name, OSError(errno.EACCES, os.strerror(errno.EACCES)))
        os.close(self._create())
        self._discard()

    def write(self, data):
        """Writes the bytes `data` and renames them into place; on any
        failure or interrupt the target is left as it was.  OutputError
        when it fails."""
        try:
            descriptor = self._create()
            with io.open(descriptor, "wb") as stream:
                self._take_over(descriptor)
                stream.write(data)
                stream.flush()
                os.fsync(descriptor)
            os.rename(self.temporary, self.path)
            self.temporary = None
        except (IOError, OSError) as e:
            self._discard()
            raise _cannot_write(self.name, e)
        except BaseException:
            self._discard()
            raise
        _sync_folder(self.folder)

    def _discard(self):
        """Removes the temporary file, if there is one."""
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except OSError:
                pass
            self.temporary = None

    def _create(self):
        """A new, empty temporary file beside the target: its descriptor."""
        base = os.path.basename(self.path)[:NAME_KEPT]
        while True:
            tag = binascii.hexlify(os.urandom(4))
            if isinstance(base, bytes):  # a name from 2.7's command line
                name = b"." + base + b"." + tag + b".tmp"
            else:
                name = "." + base + "." + tag.decode("ascii") + ".tmp"
            path = os.path.join(self.folder, name)
            try:
                descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL,
                                     NEW_FILE_MODE)
            except OSError as e:
                if e.errno == errno.EEXIST:
                    continue
                raise _cannot_write(self.name, e)
            self.temporary = path
            return descriptor

    def _take_over(self, descriptor):
        """Gives the temporary file the mode of the file it replaces, and
        its owner where we may."""
        try:
            info = os.stat(self.path)
        except OSError:
            return
        os.fchmod(descriptor, stat.S_IMODE(info.st_mode))
        try:
            os.fchown(descriptor, info.st_uid, info.st_gid)
        except OSError:
            pass


def _sync_folder(folder):
    # So that the rename itself survives a crash; not every file system
    # lets a folder be opened or synced.
    try:
        descriptor = os.open(folder or ".", os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)
