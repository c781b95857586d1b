"""A post's HTML body made into the forum's plain text.

The tags are removed, a tag of a block element (a start, end or
self-closing tag of one of BLOCK_TAGS) standing for a space and every other
tag for nothing; the character references are decoded as HTML5 decodes
them; the white space is collapsed to single spaces, with Python 3's notion
of white space (that of `str.split()`) on both interpreters.  Tags and text
are told apart as the standard library's HTML parser tells them apart.

The parser is slow, so `text` tries a quicker way first: one regular
expression for the tags of the forum's own sanitised HTML (a name of
letters and digits, attributes with quoted or plain values).  When every
"<" of a body starts such a tag, and none opens an element whose content
HTML reads as raw text, the parser would find the same tags and the same
text runs, and the quick result is its result; otherwise the parser runs.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import re
import sys

from forumimport.entities import unescape

PY3 = sys.version_info[0] >= 3
if PY3:
    from html.parser import HTMLParser
else:
    from HTMLParser import HTMLParser

BLOCK_TAGS = frozenset("p br hr div li ul ol dl dt dd pre blockquote table thead "
                       "tbody tr td th h1 h2 h3 h4 h5 h6 img".split())
# Elements whose content is read as raw text (script and style for every
# version of the parser, the others for some): the quick way leaves them to it.
RAW_TEXT = frozenset("script style textarea title xmp iframe noembed noframes "
                     "noscript plaintext".split())

# Python 3's white space, the characters that str.isspace() accepts.  2.7's
# unicode.split() also splits at U+180E (a space in its older Unicode data).
WHITESPACE = ("\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000-\u200a"
              "\u2028\u2029\u202f\u205f\u3000")
_SPACES = re.compile("[%s]+" % WHITESPACE)

# A start or end tag as the forum writes them; group 1 is its name, with a
# "/" before it for an end tag.  White space here is ASCII only, so that
# nothing the parser might read otherwise is taken.
_ASCII_SPACE = "[ \t\n\r\f]"
TAG = re.compile(
    r"<(/?[A-Za-z][A-Za-z0-9]*)"
    r"(?:%(s)s+[A-Za-z_:][-A-Za-z0-9_:.]*"
    r"(?:%(s)s*=%(s)s*(?:\"[^\"]*\"|'[^']*'|[^\s\"'=<>`]+))?)*"
    r"%(s)s*/?>" % {"s": _ASCII_SPACE})

# Past this many distinct tag spellings, the replacement of a new one is not
# remembered (a hostile body could have millions).
CACHE_LIMIT = 4096


def collapse(text):
    """`text` with its runs of white space made single spaces, and none at
    either end."""
    if PY3 or "\u180e" not in text:
        return " ".join(text.split())
    return " ".join(part for part in _SPACES.split(text) if part)


def _replacement(key):
    """What the tag of TAG's group `key` becomes: a space for a block tag,
    nothing for any other, and "<" (which sends the body to the parser) for
    the start of a raw-text element."""
    name = key.lstrip("/").lower()
    if not key.startswith("/") and name in RAW_TEXT:
        return "<"
    return " " if name in BLOCK_TAGS else ""


_replacements = {}


def _replaced(keys):
    """The replacements of the tag names `keys`."""
    try:
        return list(map(_replacements.__getitem__, keys))
    except KeyError:
        pass
    if len(_replacements) > CACHE_LIMIT:
        return [_replacement(key) for key in keys]
    for key in keys:
        if key not in _replacements:
            _replacements[key] = _replacement(key)
    return list(map(_replacements.__getitem__, keys))


def text(html):
    """The plain text of the HTML body `html` (unicode)."""
    if "<" not in html:
        return collapse(unescape(html))
    # text runs at the even places, tag names at the odd ones
    parts = TAG.split(html)
    parts[1::2] = _replaced(parts[1::2])
    joined = "".join(parts)
    if "<" in joined:
        return parsed(html)
    if "&" in joined:
        # each text run is decoded on its own, as the parser decodes it
        parts[0::2] = [unescape(run) if "&" in run else run for run in parts[0::2]]
        joined = "".join(parts)
    if PY3:
        return " ".join(joined.split())  # collapse(), without the call
    return collapse(joined)


class _Stripper(HTMLParser):
    """Collects the text of a body: block tags give a space.  On 2.7, whose
    parser decodes only HTML 4's references, and those apart from the text,
    each "&" comes in as `amp` and the text runs between tags are decoded
    here, as 3's parser does."""

    def __init__(self, amp=None):
        if PY3:
            HTMLParser.__init__(self, convert_charrefs=True)
        else:
            HTMLParser.__init__(self)
        self.amp = amp
        self.out = []
        self.run = []

    def _flush(self):
        if self.run:
            self.out.append(unescape("".join(self.run).replace(self.amp, "&")))
            self.run = []

    def _tag(self, tag):
        self._flush()
        if tag in BLOCK_TAGS:
            self.out.append(" ")

    def handle_starttag(self, tag, attrs):
        self._tag(tag)

    def handle_startendtag(self, tag, attrs):
        self._tag(tag)

    def handle_endtag(self, tag):
        self._tag(tag)

    def handle_data(self, data):
        if self.amp is None:
            self.out.append(data)
        elif getattr(self, "cdata_elem", None):
            # raw text: no references are decoded in it
            self._flush()
            self.out.append(data.replace(self.amp, "&"))
        else:
            self.run.append(data)

    def result(self):
        self._flush()
        return "".join(self.out)


# 2.7: the stand-ins for "&", characters that HTML text never needs (Unicode
# noncharacters); the first that a body does not hold is used.
_AMP_STAND_INS = [unichr(code) for code in range(0xFDD0, 0xFDF0)] if not PY3 else []


def parsed(html):
    """The plain text of `html` as the standard library's parser reads it."""
    amp = None
    if not PY3:
        amp = next((c for c in _AMP_STAND_INS if c not in html), None)
        if amp is None:
            raise ValueError("a body holds all of U+FDD0..U+FDEF")
        html = html.replace("&", amp)
    stripper = _Stripper(amp)
    stripper.feed(html)
    stripper.close()
    return collapse(stripper.result())
