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


class Cut(Exception):
    """A piece of a file that does not end where a row ends."""


class Reader(object):
    """Reads one dump file whose root element is `root` (posts, users).
    `rows(line)` gives the handler that is called as `handler(tag,
    attributes)` for each element inside the root (its rows); `line()`
    gives the line of the element being handled.  `progress(bytes, rows)`,
    if given, is called after each chunk with its size and the rows so far."""

    def __init__(self, source, root, rows, progress=None, counting=False):
        self.source, self.root, self.rows = source, root, rows
        self.progress, self.counting = progress, counting
        self.parser = None
        self.seen_root = self.encoding = None
        self.read = self.count = 0

    # Set by run_segment for a piece of a file: the lines before it, and the
    # columns that the root's start tag put before its first line.
    lines_before = shifted_columns = 0

    def line(self):
        return self.parser.CurrentLineNumber + self.lines_before

    def _start(self, tag, attributes):
        """The first element: the root.  The rows go straight to the
        handler, one call each."""
        self.seen_root = tag
        if tag != self.root:
            raise InputError(_wrong_root(self.source.name, self.root, tag))
        handler = self.rows(self.line)
        if self.progress is not None or self.counting:
            # counted for the progress display only: it costs a call a row
            def counted(tag, attributes):
                self.count += 1
                handler(tag, attributes)
            self.parser.StartElementHandler = counted
        else:
            self.parser.StartElementHandler = handler

    def _fail(self, error, final):
        message = expat.ErrorString(error.code)
        where = "%s, line %d" % (self.source.name, error.lineno + self.lines_before)
        if final and message in _TRUNCATED:
            if self.read == 0 or (message == expat.errors.XML_ERROR_NO_ELEMENTS
                                  and self.seen_root is None and error.lineno <= 1):
                return InputError("%s: the file is empty" % self.source.name)
            return InputError("%s: the document ends early (%s): the file looks truncated"
                              % (where, message))
        if self.seen_root is None:
            return InputError("%s: not an XML document (%s)" % (where, message))
        column = error.offset + 1 - (self.shifted_columns if error.lineno == 1 else 0)
        return InputError("%s, column %d: not well-formed XML (%s)" % (where, column, message))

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

    def _parser(self):
        self.parser = parser = expat.ParserCreate()
        parser.StartElementHandler = self._start
        parser.XmlDeclHandler = self._declared
        parser.StartDoctypeDeclHandler = self._doctype
        return parser

    def _parse(self, parser, data, final):
        """Feeds `data` to `parser`; its errors as InputError."""
        try:
            parser.Parse(data, final)
        except expat.ExpatError as e:
            raise self._fail(e, final)
        except (LookupError, ValueError):
            # pyexpat's own codec lookup, for an encoding that expat
            # does not know: unknown, or not one byte a character
            if self.seen_root is None and self.encoding is not None:
                raise self._unreadable()
            raise

    def run_segment(self, data, first, last, lines_before=0):
        """Reads the piece `data` of a file, which starts at a line start:
        the file's start when `first`, and reaches the file's end when
        `last`.  A piece after the first is read as if the root's start tag
        came before it, and one before the last as if the root ended after
        it; the messages name the lines as the whole file numbers them (the
        piece starts on line `lines_before` + 1).  Raises Cut when the piece
        cannot end there: a row (or a comment, a section...) goes on past
        its end, or the root ends in it.  Returns the number of rows."""
        self.lines_before = lines_before
        parser = self._parser()
        if not first:
            start = ("<%s>" % self.root).encode("ascii")
            self.read, self.shifted_columns = 1, len(start)
            parser.Parse(start, False)
        self._parse(parser, data, False)
        self.read += len(data)
        if last:
            self._parse(parser, b"", True)
        else:
            try:
                parser.Parse(("</%s>" % self.root).encode("ascii"), True)
            except expat.ExpatError:
                raise Cut()
        return self.count

    def release(self):
        """Lets go of the parser and the row handler, which refer back to
        this reader (through the handlers' `line`): without it each reading
        of a segment would stay in memory until the cyclic collector runs."""
        self.parser = self.rows = None

    def run(self):
        """Reads the whole file; the number of bytes read."""
        parser = self._parser()
        stream = self.source.open()
        try:
            while True:
                try:
                    chunk = stream.read(CHUNK)
                except (IOError, OSError) as e:
                    raise InputError("cannot read %s: %s" % (
                        self.source.name, shown(e.strerror or "%s" % e)))
                final = not chunk
                self._parse(parser, chunk, final)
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
