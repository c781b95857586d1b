"""Where the XML comes from: a file, a folder holding Posts.xml (and
Users.xml), or a site's .7z archive, read through Debian's `7z` (p7zip),
which streams a member to a pipe, so that nothing is unpacked on disk.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import io
import os
import subprocess
import tempfile

SEVEN_ZIP = "7z"
SEVEN_ZIP_MAGIC = b"7z\xbc\xaf\x27\x1c"
INSTALL_HINT = "install Debian's p7zip-full (apt-get install p7zip-full)"


class InputError(Exception):
    """Input that cannot be imported; the message is for the user."""


def shown(path):
    """`path` as text for messages (on Python 2 a command line gives bytes)."""
    if isinstance(path, bytes):
        return path.decode("utf-8", "replace")
    return path


class FileSource(object):
    """An XML file on disk."""

    def __init__(self, path):
        self.path = path
        self.name = shown(path)

    def size(self):
        return os.path.getsize(self.path)

    def open(self):
        try:
            return io.open(self.path, "rb")
        except (IOError, OSError) as e:
            raise InputError("cannot read %s: %s" % (self.name, shown(e.strerror or "%s" % e)))

    def done(self, stream):
        stream.close()

    abandon = done


class ArchiveMember(object):
    """A member of a .7z archive, streamed by `7z x -so`."""

    def __init__(self, archive, member, size):
        self.archive, self.member, self._size = archive, member, size
        self.name = "%s:%s" % (shown(archive), shown(member))
        self.process = self.errors = None

    def size(self):
        return self._size

    def open(self):
        self.errors = tempfile.TemporaryFile()
        self.process = _seven_zip(["x", "-so", "-bd", "-y", self.archive, self.member],
                                  stdout=subprocess.PIPE, stderr=self.errors)
        return self.process.stdout

    def abandon(self, stream):
        """Stops 7z when the reading stopped early (on an error of the
        reader's own, which is the one to report)."""
        stream.close()
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.errors.close()

    def done(self, stream):
        """Waits for 7z; InputError when it failed."""
        stream.close()
        status = self.process.wait()
        self.errors.seek(0)
        said = self.errors.read().decode("utf-8", "replace").strip()
        self.errors.close()
        if status != 0:
            last = said.splitlines()[-1] if said else "exit status %d" % status
            raise InputError("7z could not read %s from %s: %s"
                             % (shown(self.member), shown(self.archive), last))


def _seven_zip(arguments, **kwargs):
    try:
        return subprocess.Popen([SEVEN_ZIP] + arguments, **kwargs)
    except OSError:
        raise InputError("reading a .7z archive needs the 7z command: %s" % INSTALL_HINT)


def archive_members(path):
    """{lower-case base name: (member path, size)} of the files of a .7z archive."""
    process = _seven_zip(["l", "-slt", "-ba", path], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    out, err = process.communicate()
    if process.returncode != 0:
        said = err.decode("utf-8", "replace").strip() or out.decode("utf-8", "replace").strip()
        raise InputError("7z cannot list %s: %s" % (shown(path), said.splitlines()[-1]
                                                    if said else "exit status %d"
                                                    % process.returncode))
    members = {}
    entry = {}
    for line in out.decode("utf-8", "replace").splitlines() + [""]:
        if not line.strip():
            if "Path" in entry and entry.get("Folder") != "+":
                name = entry["Path"]
                size = int(entry.get("Size") or 0) or None
                members.setdefault(name.replace("\\", "/").split("/")[-1].lower(),
                                   (name, size))
            entry = {}
            continue
        key, sep, value = line.partition(" = ")
        if sep:
            entry[key] = value
    return members


def is_archive(path):
    try:
        with io.open(path, "rb") as stream:
            return stream.read(len(SEVEN_ZIP_MAGIC)) == SEVEN_ZIP_MAGIC
    except (IOError, OSError):
        return False


def _in_folder(folder, wanted):
    """The file of `folder` named `wanted` in any letter case, or None."""
    for entry in sorted(os.listdir(folder)):
        if entry.lower() == wanted.lower() and os.path.isfile(os.path.join(folder, entry)):
            return os.path.join(folder, entry)
    return None


def find(posts, users=None):
    """The (posts, users) sources named on the command line; users is None
    when there is no Users.xml."""
    if not os.path.exists(posts):
        raise InputError("%s: no such file or folder" % shown(posts))
    found_users = None
    if os.path.isdir(posts):
        path = _in_folder(posts, "Posts.xml")
        if path is None:
            raise InputError("%s holds no Posts.xml" % shown(posts))
        users_path = _in_folder(posts, "Users.xml")
        posts_source = FileSource(path)
        found_users = FileSource(users_path) if users_path else None
    elif is_archive(posts):
        members = archive_members(posts)
        if "posts.xml" not in members:
            raise InputError("the archive %s holds no Posts.xml" % shown(posts))
        posts_source = ArchiveMember(posts, *members["posts.xml"])
        if "users.xml" in members:
            found_users = ArchiveMember(posts, *members["users.xml"])
    else:
        posts_source = FileSource(posts)
    if users is not None:
        if not os.path.isfile(users):
            raise InputError("%s: no such file" % shown(users))
        found_users = FileSource(users)
    return posts_source, found_users
