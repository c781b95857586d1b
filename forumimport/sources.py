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
        self.path = archive
        self.name = "%s:%s" % (shown(archive), shown(member))
        self.process = self.errors = None

    def size(self):
        return self._size

    def open(self):
        self.errors = tempfile.TemporaryFile()
        self.process = _seven_zip(["x", "-so", "-bd", "-y"] + LITERAL
                                  + [self.archive, self.member],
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


# 7z reads the names after its switches as wildcards, and any that starts
# with "-" as a switch: these make it read the archive's and the member's
# names as they are.
LITERAL = ["-spd", "--"]


def _seven_zip(arguments, **kwargs):
    try:
        return subprocess.Popen([SEVEN_ZIP] + arguments, **kwargs)
    except OSError:
        raise InputError("reading a .7z archive needs the 7z command: %s" % INSTALL_HINT)


def archive_members(path):
    """[(member path, size)] of the files of a .7z archive, in its order."""
    process = _seven_zip(["l", "-slt", "-ba"] + LITERAL + [path], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    out, err = process.communicate()
    if process.returncode != 0:
        said = err.decode("utf-8", "replace").strip() or out.decode("utf-8", "replace").strip()
        raise InputError("7z cannot list %s: %s" % (shown(path), said.splitlines()[-1]
                                                    if said else "exit status %d"
                                                    % process.returncode))
    members = []
    entry = {}
    for line in out.decode("utf-8", "replace").splitlines() + [""]:
        if not line.strip():
            if "Path" in entry and entry.get("Folder") != "+":
                members.append((entry["Path"], int(entry.get("Size") or 0) or None))
            entry = {}
            continue
        key, sep, value = line.partition(" = ")
        if sep:
            entry[key] = value
    return members


def _split(member):
    """(folder, lower-case file name) of a member path."""
    folder, _, name = member.replace("\\", "/").rpartition("/")
    return folder, name.lower()


def choose_member(archive, members, wanted="Posts.xml"):
    """The (member, size) of `members` to read as `wanted` (Posts.xml or
    Users.xml), and a note for the user when it is not at the archive's
    root (None otherwise)."""
    found = [member for member in members if _split(member[0])[1] == wanted.lower()]
    at_root = [member for member in found if not _split(member[0])[0]]
    if at_root:
        # the name itself before another spelling of it
        return sorted(at_root, key=lambda member: member[0] != wanted)[0], None
    if not found:
        raise InputError("the archive %s holds no %s" % (shown(archive), wanted))
    if len(found) > 1:
        raise InputError("%s has no %s at its root but %d below it (%s): extract "
                         "the one to import (7z x) and name it"
                         % (shown(archive), wanted, len(found),
                            ", ".join(sorted(member[0] for member in found))))
    return found[0], ("%s has no %s at its root: reading %s"
                      % (shown(archive), wanted, found[0][0]))


def users_beside(posts, members):
    """The (member, size) of the Users.xml in the folder of the member
    `posts`, or None."""
    folder = _split(posts)[0]
    beside = [member for member in members if _split(member[0]) == (folder, "users.xml")]
    if not beside:
        return None
    # Users.xml itself before another spelling of it
    return sorted(beside, key=lambda member: not member[0].endswith("Users.xml"))[0]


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


def find(posts, users=None, say=None):
    """The (posts, users) sources named on the command line; users is None
    when there is no Users.xml.  `say`, when given, is called with a note
    for the user on the choice of a member of an archive."""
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
        member, note = choose_member(posts, members)
        if note is not None and say is not None:
            say(note)
        posts_source = ArchiveMember(posts, *member)
        users_member = users_beside(member[0], members)
        if users_member is not None:
            found_users = ArchiveMember(posts, *users_member)
    else:
        posts_source = FileSource(posts)
    if users is not None:
        if not os.path.isfile(users):
            raise InputError("%s: no such file" % shown(users))
        if is_archive(users):  # a large site's Users.xml comes in a .7z of its own
            member, note = choose_member(users, archive_members(users), "Users.xml")
            if note is not None and say is not None:
                say(note)
            found_users = ArchiveMember(users, *member)
        else:
            found_users = FileSource(users)
    return posts_source, found_users
