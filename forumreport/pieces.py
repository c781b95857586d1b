"""The text analyses' texts cut into pieces, and the pieces counted: what
both backends share.

The bodies text (forumstat.flatten_questions_body) and the titles text
(forumstat.flatten_questions_titles) are cut where a new question record
starts a sentence: after the record separator ". ", before a letter or a
digit.  Each piece is split into sentences by the very Punkt tokenizer that
nltk.sent_tokenize uses, together with the first word of the next piece, and
is accepted only when a sentence starts exactly at the next cut; Punkt
decides each break from the words around it, so the sentences of accepted
pieces are the sentences of the whole text.  A piece whose cut is no
sentence break is joined to the next one and split again (the backends do
that).  An accepted piece's sentences are then counted by its analysis's
counting function (count), and the counts of all the pieces merge into the
whole text's (forumreport.merging).
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import re
import sys

import nltk

import forumstat

from forumreport import textengine

PY2 = sys.version_info[0] == 2
# The record separator of the module's flattened texts (a native str, as
# the module's literals are).
SEPARATOR = str(". ")
ASCII_SPACES = " \t\n\r\x0b\x0c"
_WORD = re.compile(r"\S*", re.UNICODE)
# How far back from a cut likely_cut reads: Punkt decides a break from the
# words on either side of it.
CONTEXT = 200


def text_of(analysis, data):
    """The text that the text `analysis` (a row of forumreport.analyses)
    reads, of the forum (or partition) `data`: the module's own flattening."""
    return getattr(forumstat, analysis.text)(data)


def count(analysis, sentences, length):
    """The counts of one piece's `sentences` for the text `analysis`, the
    phrases `length` words long: (keys in the order they first appeared,
    their numbers).  Both backends count every piece through here: the
    native text engine while it runs in this process (forumreport.textengine,
    whose counts unpack as that pair), else the analysis's own counting."""
    counted = textengine.count(analysis, sentences, length)
    return counted if counted is not None else analysis.count(sentences, length)


def nltk_sentence_tokenizer():
    """The Punkt object that nltk.sent_tokenize splits English text with:
    both NLTK releases keep it, so this is that same object."""
    if PY2:
        return nltk.data.load("tokenizers/punkt/english.pickle")
    from nltk.tokenize import _get_punkt_tokenizer
    return _get_punkt_tokenizer("english")


def sentence_tokenizer():
    """What splits the texts into sentences: NLTK's Punkt object, or while
    the native text engine runs in this process an object whose
    span_tokenize gives the same spans (forumreport.textengine)."""
    return textengine.sentence_tokenizer(nltk_sentence_tokenizer())


def word_end(text, start):
    """Where the word (run of non-space characters) at `start` ends, when an
    ASCII space follows it; None otherwise (the end of the text, or a space
    that Punkt and str.isspace might not agree on)."""
    end = _WORD.match(text, start).end()
    if end == len(text) or text[end] not in ASCII_SPACES:
        return None
    return end


def is_cut(text, position):
    """Whether `position` may be tried as a cut: just after a ". ", at a
    letter or digit, whose word ends in an ASCII space."""
    return (2 <= position < len(text) and text[position - 2:position] == SEPARATOR
            and text[position].isalnum() and word_end(text, position) is not None)


def cut_points(text, pieces, tokenizer=None):
    """About `pieces` pieces of `text`, the first twice as long as the last
    and the others in between, shorter and shorter (so that taken in text
    order they come largest first): the list of their starts followed by the
    text's length.  Each cut is the first position from its share on that
    is_cut allows and, given the Punkt `tokenizer`, that likely_cut finds a
    sentence break."""
    size = len(text)
    if tokenizer is None:
        allowed = is_cut
    else:
        def allowed(text, position):
            return is_cut(text, position) and likely_cut(text, position, tokenizer)
    weights = [2 * pieces - 1 - index for index in range(pieces)]
    whole = sum(weights)
    points = [0]
    before = 0
    for weight in weights[:-1]:
        before += weight
        found = text.find(SEPARATOR, max(size * before // whole, points[-1] + 1) - 2)
        while found != -1 and not allowed(text, found + 2):
            found = text.find(SEPARATOR, found + 1)
        if found == -1:
            break
        points.append(found + 2)
    points.append(size)
    return points


def likely_cut(text, position, tokenizer):
    """Whether Punkt starts a sentence at `position` in the few hundred
    characters before it and the next word.  Cheap, and right for nearly
    every cut, which spares the pieces that a rejected cut joins and redoes;
    split still checks each cut on its whole piece, and decides the cuts
    that this test fails on (NLTK's time limit, for one)."""
    try:
        return split(text, max(0, position - CONTEXT), position, tokenizer)[0]
    except Exception:
        return True


def split(text, start, end, tokenizer):
    """(whether a sentence starts at `end`, the sentences of text[start:end]),
    from the spans Punkt finds in that piece and the next word."""
    if end >= len(text):
        window = text[start:]
        return True, [window[s:e] for s, e in tokenizer.span_tokenize(window)]
    window = text[start:word_end(text, end)]
    cut = end - start
    spans = list(tokenizer.span_tokenize(window))
    accepted = any(s == cut for s, _ in spans)
    return accepted, [window[s:e] for s, e in spans if e <= cut]


def shares(lengths, costs, pieces, longest):
    """How many pieces each text gets: `lengths` and `costs` (of a character)
    are the texts', `pieces` the number to aim for in all: shared out by
    cost, at least one each, and none longer than `longest` characters
    where the text allows."""
    whole = sum(length * cost for length, cost in zip(lengths, costs)) or 1
    return [max(1, int(round(pieces * length * cost / whole)), -(-length // longest))
            for length, cost in zip(lengths, costs)]
