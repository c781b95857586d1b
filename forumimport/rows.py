"""Reading the rows of a dump file with pyexpat, a chunk at a time: each
`<row .../>` goes to a handler as the dictionary of its attributes and is
not kept.  Malformed XML becomes an InputError naming the file and line.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

from xml.parsers import expat

from forumimport.sources import InputError, shown

CHUNK = 1 << 20

# Errors that the end of the input raises when a document stops short.
_TRUNCATED = frozenset([expat.errors.XML_ERROR_NO_ELEMENTS,
                        expat.errors.XML_ERROR_UNCLOSED_TOKEN,
                        expat.errors.XML_ERROR_PARTIAL_CHAR,
                        expat.errors.XML_ERROR_UNCLOSED_CDATA_SECTION])


class Reader(object):
    """Reads one dump file whose root element is `root` (posts, users).
    `rows(line)` gives the handler that is called as `handler(tag,
    attributes)` for each element inside the root (its rows); `line()`
    gives the line of the element being handled.  `progress(bytes, rows)`,
    if given, is called after each chunk with its size and the rows so far."""

    def __init__(self, source, root, rows, progress=None):
        self.source, self.root, self.rows = source, root, rows
        self.progress = progress
        self.parser = None
        self.seen_root = self.encoding = None
        self.read = self.count = 0

    def line(self):
        return self.parser.CurrentLineNumber

    def _start(self, tag, attributes):
        """The first element: the root.  The rows go straight to the
        handler, one call each."""
        self.seen_root = tag
        if tag != self.root:
            raise InputError(_wrong_root(self.source.name, self.root, tag))
        handler = self.rows(self.line)
        if self.progress is not None:
            # counted for the progress display only: it costs a call a row
            def counted(tag, attributes):
                self.count += 1
                handler(tag, attributes)
            self.parser.StartElementHandler = counted
        else:
            self.parser.StartElementHandler = handler

    def _fail(self, error, final):
        message = expat.ErrorString(error.code)
        where = "%s, line %d" % (self.source.name, error.lineno)
        if final and message in _TRUNCATED:
            if self.read == 0 or (message == expat.errors.XML_ERROR_NO_ELEMENTS
                                  and self.seen_root is None and error.lineno <= 1):
                return InputError("%s: the file is empty" % self.source.name)
            return InputError("%s: the document ends early (%s): the file looks truncated"
                              % (where, message))
        if self.seen_root is None:
            return InputError("%s: not an XML document (%s)" % (where, message))
        return InputError("%s, column %d: not well-formed XML (%s)"
                          % (where, error.offset + 1, message))

    def _declared(self, version, encoding, standalone):
        self.encoding = encoding

    def _doctype(self, name, system, public, internal):
        # A document type declaration could give the rows default attributes
        # (a PostTypeId for every row) and entities, and with an external
        # one an undeclared entity is passed over rather than an error.
        raise InputError("%s, line %d: a document type declaration (<!DOCTYPE>), which a "
                         "data dump never has: its declarations would change the rows"
                         % (self.source.name, self.line()))

    def _unreadable(self):
        return InputError('%s, line 1: the declared encoding "%s" cannot be read (a data '
                          'dump is UTF-8)' % (self.source.name, self.encoding))

    def run(self):
        """Reads the whole file; the number of bytes read."""
        self.parser = parser = expat.ParserCreate()
        parser.StartElementHandler = self._start
        parser.XmlDeclHandler = self._declared
        parser.StartDoctypeDeclHandler = self._doctype
        stream = self.source.open()
        try:
            while True:
                try:
                    chunk = stream.read(CHUNK)
                except (IOError, OSError) as e:
                    raise InputError("cannot read %s: %s" % (
                        self.source.name, shown(e.strerror or "%s" % e)))
                final = not chunk
                try:
                    parser.Parse(chunk, final)
                except expat.ExpatError as e:
                    raise self._fail(e, final)
                except (LookupError, ValueError):
                    # pyexpat's own codec lookup, for an encoding that expat
                    # does not know: unknown, or not one byte a character
                    if self.seen_root is None and self.encoding is not None:
                        raise self._unreadable()
                    raise
                if final:
                    break
                self.read += len(chunk)
                if self.progress is not None:
                    self.progress(len(chunk), self.count)
        except BaseException:
            self.source.abandon(stream)
            raise
        self.source.done(stream)
        return self.read


KINDS = {"posts": "a Posts.xml", "users": "a Users.xml", "comments": "a Comments.xml",
         "votes": "a Votes.xml", "badges": "a Badges.xml", "tags": "a Tags.xml",
         "posthistory": "a PostHistory.xml", "postlinks": "a PostLinks.xml"}


def _wrong_root(name, wanted, found):
    what = KINDS.get(found.lower(), "a <%s> document" % found)
    return ("%s is %s, not %s (its root element is <%s>, not <%s>)"
            % (name, what, KINDS[wanted], found, wanted))
