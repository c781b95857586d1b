# -*- coding: utf-8 -*-
"""The body text of forumstat-import: tags, character references and white
space, the quick way held to the standard library's HTML parser, and the
HTML5 reference tables that 2.7 decodes with."""
from __future__ import unicode_literals

import io
import json
import os
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import ROOT
from py23 import PY3

from forumimport import bodies, entities

CASES = [
    # block tags separate words, inline ones do not
    ("<p>one</p><p>two</p>", "one two"),
    ("machine<sup>1</sup>", "machine1"),
    ("a<br>b<br/>c<br />d<hr>e", "a b c d e"),
    ("<ul><li>x</li><li>y</li></ul>", "x y"),
    ('see<img src="x.png" alt="a picture">it', "see it"),
    ("<H1>Big</H1>and<Em>small</Em>", "Big andsmall"),
    ('<a href="http://e.org/?a=1&amp;b=2" title="x > y">link</a>s', "links"),
    ("<pre><code>int  x;\n\n  y = 1;\n</code></pre>", "int x; y = 1;"),
    ("<blockquote>\n  <p>q</p>\n</blockquote>", "q"),
    ("<table><tr><td>1</td><td>2</td></tr></table>", "1 2"),
    ("<dl><dt>t</dt><dd>d</dd></dl><h6>h</h6>", "t d h"),
    # references, as HTML5 decodes them, also without the ";"
    ("&lt;p&gt; &amp;amp; &quot;", '<p> &amp; "'),
    ("&notin; &notit; &amp &copy2", "∉ ¬it; & ©2"),
    ("&#x80;&#150;&#0;&#xD800;&#1114112;", "€–\ufffd\ufffd\ufffd"),
    ("&#1;x&#xFFFF;y&#65;", "xyA"),
    ("&acE; &NotEqualTilde; &unknown; & ;", "\u223e\u0333 \u2242\u0338 &unknown; & ;"),
    # a reference is decoded within its text run
    ("&am<b></b>p;", "&amp;"),
    # what is not a tag stays text
    ("1 < 2 and 3 > 2", "1 < 2 and 3 > 2"),
    ("a <3 b", "a <3 b"),
    ("trailing <", "trailing <"),
    ("a<!-- note -->b", "ab"),
    ("a<!DOCTYPE html>b", "ab"),
    ("<script>if (a<b) x = '&amp;'</script>z", "if (a<b) x = '&amp;'z"),
    ("<p class=x>a</p >b<br/ >", "a b"),
    # white space is Python 3's on both interpreters
    ("a\u3000b\u2028c\x1fd\xa0e", "a b c d e"),
    ("a\u180eb \u200bc", "a\u180eb \u200bc"),
    ("  \n\t ", ""),
    ("", ""),
]


@pytest.mark.parametrize("html, expected", CASES)
def test_body_text(html, expected):
    assert bodies.text(html) == expected
    assert bodies.parsed(html) == expected


# Bodies that look like the forum's HTML, with its tags, references, and
# the malformed pieces that send a body to the parser.
PIECES = ["<p>", "</p>", "<br/>", "<em>", "</em>", "<a href=\"x\">", "</a>", "<img src='y' />",
          "<P class=q>", "</ P>", "<li", ">", "<", "&", "&amp;", "&amp", "&#38;", "&#x26",
          "&notin", "&lt;", ";", "\"", "'", "=", "/", "<!--", "-->", "<script>", "</script>",
          "<div\tid=a>", "<b\u00a0>", "<\u212a>", "<dıv>", " ", "\n", "\u180e", "\u3000",
          "word", "x", "1"]


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(PIECES), max_size=25).map("".join))
def test_quick_way_is_the_parser(html):
    assert bodies.text(html) == bodies.parsed(html)


@pytest.mark.skipif(not PY3, reason="the parser of Python 3 is the rule; 2.7's "
                                    "is held to the quick way above")
def test_parser_is_the_standard_one_with_block_tags():
    from html.parser import HTMLParser

    class Plain(HTMLParser):
        def __init__(self):
            HTMLParser.__init__(self, convert_charrefs=True)
            self.out = []

        def handle_starttag(self, tag, attrs):
            self.out.append(" " if tag in bodies.BLOCK_TAGS else "")

        handle_startendtag = handle_starttag

        def handle_endtag(self, tag):
            self.out.append(" " if tag in bodies.BLOCK_TAGS else "")

        def handle_data(self, data):
            self.out.append(data)

    for html in [case[0] for case in CASES] + PIECES:
        plain = Plain()
        plain.feed(html)
        plain.close()
        assert bodies.parsed(html) == " ".join("".join(plain.out).split())


def test_whitespace_is_python3s():
    if PY3:
        everything = [chr(code) for code in range(sys.maxunicode + 1)]
        assert set(c for c in everything if c.isspace()) == set(
            c for c in everything if bodies.collapse("a%sb" % c) == "a b")
    assert bodies.collapse("\u180e a\u180e  b\u2000") == "\u180e a\u180e b"


REFERENCES = ["&amp;", "&amp", "&ampx;", "&AMP;", "&notin;", "&notit;", "&not", "&#65;", "&#x41",
              "&#X41;", "&#;", "&#x;", "&#128;", "&#x9F;", "&#13;", "&#0;", "&#xDFFF;",
              "&#99999999999999999999;", "&#x10FFFF;", "&#xFFFE;", "&#x1FFFF;", "&acE;",
              "&" + "a" * 40 + ";", "&;", "& amp;", "&&amp;", "&copy;2", "&Eacutex"]


@pytest.mark.parametrize("reference", REFERENCES)
def test_decoder_is_html5s(reference):
    decoded = entities.decode(reference)
    if PY3:
        import html
        assert decoded == html.unescape(reference)
    assert entities.unescape(reference) == decoded


@pytest.mark.skipif(not PY3, reason="the tables are made from Python 3's library")
def test_tables_are_the_standard_librarys():
    import html
    import html.entities
    with io.open(entities.TABLES, encoding="ascii") as stream:
        tables = json.load(stream)
    assert tables["named"] == html.entities.html5
    numeric = dict((int(number), text) for number, text in tables["numeric"].items())
    for number, text in numeric.items():
        assert html.unescape("&#%d;" % number) == text != chr(number)
    # and the numbers outside the table decode to their own character
    for number in list(range(0x3000)) + [0xFDCF, 0xFDD0, 0xFFFD, 0xFFFE, 0x1FFFF, 0x10FFFF]:
        if number not in numeric and not 0xD800 <= number <= 0xDFFF:
            assert html.unescape("&#%d;" % number) == chr(number)
    assert os.path.dirname(entities.TABLES) == os.path.dirname(bodies.__file__)
    assert os.path.exists(os.path.join(ROOT, "scripts", "make_html5_entities.py"))


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(["&", "#", "x", "X", "1", "3", "8", "9", "f", ";", "amp",
                                 "not", "in", "it", "lt", "AElig", " ", "<", "a"]),
                max_size=12).map("".join))
def test_decoder_property(text):
    if PY3:
        import html
        assert entities.decode(text) == html.unescape(text)
    else:
        assert entities.unescape(text) == entities.decode(text)
