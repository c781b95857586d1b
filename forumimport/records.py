"""Rows of Posts.xml and Users.xml made into the forum's records.

A record is kept as its JSON text, encoded as UTF-8, exactly as
`json.dump(..., ensure_ascii=False)` writes it: a question as the head of
its object up to the opening of its "answers" list, an answer as its whole
object (with --with-meta, up to the value of "accepted", which depends on
the question).  Questions and answers go to a sink (forumimport.output)
that puts them in order.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import json.encoder
import re

from forumimport import bodies
from forumimport.rows import Reader
from forumimport.sources import InputError

QUESTION, ANSWER = "1", "2"

_encode_any = json.encoder.encode_basestring
_encode_ascii = json.encoder.encode_basestring_ascii


def _encode(text):
    """The JSON text of the string `text`, as json.dumps(text,
    ensure_ascii=False) writes it (for ASCII text other than DEL, which
    ensure_ascii=True escapes, the quicker encoder of ensure_ascii=True
    writes the same)."""
    if text.isascii() and "\x7f" not in text:
        return _encode_ascii(text)
    return _encode_any(text)


if not hasattr("", "isascii"):  # before Python 3.7
    _encode = _encode_any  # noqa: F811
_TAG_NAME = re.compile(r"<([^<>]*)>")

# The dump's whole numbers: ASCII digits, with a minus for the attributes of
# SIGNED, within 64 bits (int() would also take white space, a plus,
# underscores on Python 3 and the digits of other scripts).
_DIGITS = re.compile(r"[0-9]+\Z")
_SIGNED_DIGITS = re.compile(r"-?[0-9]+\Z")
SIGNED = frozenset(["Score"])
LARGEST, SMALLEST = 2 ** 63 - 1, -2 ** 63
# Strings of digits shorter than this are within 64 bits.
SHORT = 19
_CONTROL = re.compile(r"[\x00-\x1f\x7f]")
_ESCAPES = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def shown_value(value):
    """An attribute value for a message: control characters escaped, so that
    the message stays on one line."""
    def escaped(match):
        character = match.group()
        return _ESCAPES.get(character, "\\x%02x" % ord(character))
    return _CONTROL.sub(escaped, value)


def whole(value, signed, where):
    """The whole number that the attribute text `value` writes; InputError
    naming `where()` (the file, line and attribute) otherwise."""
    if not (_SIGNED_DIGITS if signed else _DIGITS).match(value):
        raise InputError('%s="%s" is not a whole number' % (where(), shown_value(value)))
    number = int(value)
    if not SMALLEST <= number <= LARGEST:
        raise InputError('%s="%s" is out of range (a whole number of at most 64 bits)'
                         % (where(), value))
    return number


def _json(value):
    """The JSON text of a string or None."""
    return "null" if value is None else _encode(value)


def tags(text):
    """The tags of a Tags attribute, in its order: "<a><b>" or "|a|b|"."""
    if not text:
        return []
    if text.startswith("<"):
        return _TAG_NAME.findall(text)
    return [tag for tag in text.split("|") if tag]


def iso_date(text):
    """A CreationDate as ISO 8601 in UTC: the dump's own form, which is UTC
    without a zone, with "Z"."""
    if text is None:
        return None
    if text.endswith("Z") or re.search(r"[+-]\d\d:?\d\d$", text):
        return text
    return text + "Z"


def user_rows(source, names):
    """The `rows` of a Reader of Users.xml that sets names[Id] = DisplayName
    for each row, as the attributes give them."""
    def rows(line):
        return lambda tag, attributes: tag == "row" and row(attributes, line)

    def row(attributes, line):
        user = attributes.get("Id")
        if "PostTypeId" in attributes:
            raise InputError("%s, line %d: a row with a PostTypeId: the file is a "
                             "Posts.xml, not a Users.xml" % (source.name, line()))
        if user is None:
            raise InputError("%s, line %d: a row without an Id" % (source.name, line()))
        name = attributes.get("DisplayName")
        if name is not None:
            names[user] = name

    return rows


def read_users(source, progress=None):
    """{Id: DisplayName} of a Users.xml, as the attributes give them."""
    names = {}
    Reader(source, "users", user_rows(source, names), progress).run()
    return names


class Converter(object):
    """Turns Posts.xml rows into records for `sink`; `names` is the user
    names of Users.xml ({} without one)."""

    def __init__(self, source, names, sink, meta=False):
        self.source, self.names, self.sink, self.meta = source, names, sink, meta
        self.line = None

    def rows(self, line):
        """The row handler for a Reader whose `line()` says where it is."""
        self.line = line
        return self.row

    def _integer(self, attributes, key, required=True):
        """The whole number of attribute `key`, None when it is missing and
        not `required`; InputError for anything that the dump does not write
        as a whole number, or one beyond 64 bits."""
        value = attributes.get(key)
        if value is None:
            if required:
                raise InputError("%s, line %d: a row without %s"
                                 % (self.source.name, self.line(), key))
            return None
        return whole(value, key in SIGNED, lambda: "%s, line %d: %s" % (
            self.source.name, self.line(), key))

    def author(self, attributes):
        """The JSON text of the author of a post."""
        user = attributes.get("OwnerUserId")
        if user is not None:
            name = self.names.get(user)
            if name is not None:
                return _encode(name)
        name = attributes.get("OwnerDisplayName")
        if name:
            return _encode(name)
        if user:
            return _encode("user" + user)
        return "null"

    def check_row(self, tag, attributes):
        """(Id, PostTypeId) of a row, None for another element; InputError
        for a row without Id or PostTypeId."""
        if tag != "row":
            return None
        post = attributes.get("Id")
        if post is not None and len(post) < SHORT and _DIGITS.match(post):
            post = int(post)
        else:
            post = self._integer(attributes, "Id")  # raises the error, or a long one
        kind = attributes.get("PostTypeId")
        if kind is None:
            raise InputError("%s, line %d: a row without PostTypeId"
                             % (self.source.name, self.line()))
        return post, kind

    def row(self, tag, attributes):
        checked = self.check_row(tag, attributes)
        if checked is not None:
            self.convert(checked[0], checked[1], attributes)

    def convert(self, post, kind, attributes):
        """Hands the row `attributes` of Id `post` and PostTypeId `kind`
        (checked) to the sink, if it is a question or an answer."""
        if kind == QUESTION:
            self.sink.question(post, self._question(attributes, post), self.line)
        elif kind == ANSWER:
            parent = self._integer(attributes, "ParentId", required=False)
            self.sink.answer(parent, post, self._answer(attributes, post))

    def _meta(self, attributes, post):
        return ', "id": %d, "date": %s' % (post, _json(iso_date(attributes.get("CreationDate"))))

    def _score(self, attributes):
        score = self._integer(attributes, "Score", required=False)
        return "null" if score is None else "%d" % score

    def _question(self, attributes, post):
        head = '{"title": %s, "body": %s, "author": %s' % (
            _encode(attributes.get("Title", "")),
            _encode(bodies.text(attributes.get("Body", ""))),
            self.author(attributes))
        accepted = None
        if self.meta:
            accepted = self._integer(attributes, "AcceptedAnswerId", required=False)
            head += '%s, "tags": [%s], "score": %s' % (
                self._meta(attributes, post),
                ", ".join(_encode(tag) for tag in tags(attributes.get("Tags"))),
                self._score(attributes))
        return accepted, (head + ', "answers": [').encode("utf-8")

    def _answer(self, attributes, post):
        record = '{"author": %s, "body": %s' % (
            self.author(attributes),
            _encode(bodies.text(attributes.get("Body", ""))))
        if self.meta:
            record += '%s, "score": %s, "accepted": ' % (
                self._meta(attributes, post), self._score(attributes))
        else:
            record += "}"
        return record.encode("utf-8")


ACCEPTED = (b"false}", b"true}")


def assemble(accepted, head, answers, meta):
    """The JSON text of a question: `head` from Converter, `answers` its
    [(id, record)] in any order."""
    answers.sort(key=lambda answer: answer[0])
    if meta:
        records = [record + ACCEPTED[post == accepted] for post, record in answers]
    else:
        records = [record for post, record in answers]
    return head + b", ".join(records) + b"]}"
