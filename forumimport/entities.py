"""Character references decoded as HTML5 decodes them in text.

On Python 3 this is the standard library's `html.unescape`.  Python 2.7 has
no such function and knows only the HTML 4 names, so there `unescape` is
our own decoder over the HTML5 tables of html5_entities.json (made from
Python 3's library by scripts/make_html5_entities.py).  The decoder is
importable on both interpreters, so that the tests can hold it to the
library's on 3.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import io
import json
import os
import re
import sys

try:
    unichr
except NameError:  # Python 3
    unichr = chr

TABLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "html5_entities.json")
REPLACEMENT = "\ufffd"

# A reference: "&" and a decimal or hexadecimal number, or up to 32
# characters that may form a name; the ";" is optional in both (HTML5 reads
# some names without it, such as "&amp" and "&copy").
REFERENCE = re.compile(r"&(#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[^\t\n\f <&#;]{1,32};?)")


def _load_tables():
    with io.open(TABLES, encoding="ascii") as stream:
        tables = json.load(stream)
    numeric = dict((int(number), text) for number, text in tables["numeric"].items())
    return tables["named"], numeric


class Decoder(object):
    """Decodes the references of a text by the HTML5 rules, from the
    tables (loaded at the first use)."""

    def __init__(self):
        self.named = self.numeric = None

    def _character(self, digits):
        if digits[0] in "xX":
            number = int(digits[1:], 16)
        else:
            number = int(digits)
        if number in self.numeric:
            return self.numeric[number]
        if 0xD800 <= number <= 0xDFFF or number > 0x10FFFF:
            return REPLACEMENT
        return unichr(number)

    def _name(self, name):
        named = self.named
        if name in named:
            return named[name]
        # Without a full match, the longest name that the reference starts
        # with stands for its text, and the rest stays as it is.
        for end in range(len(name) - 1, 1, -1):
            if name[:end] in named:
                return named[name[:end]] + name[end:]
        return "&" + name

    def _replace(self, match):
        reference = match.group(1)
        if reference[0] == "#":
            return self._character(reference[1:].rstrip(";"))
        return self._name(reference)

    def __call__(self, text):
        if "&" not in text:
            return text
        if self.named is None:
            self.named, self.numeric = _load_tables()
        return REFERENCE.sub(self._replace, text)


decode = Decoder()

if sys.version_info[0] >= 3:
    from html import unescape
else:
    unescape = decode
