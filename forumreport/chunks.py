"""The two text analyses of forumstat, computed over pieces of their text.

The bodies text (forumstat.flatten_questions_body) and the titles text
(forumstat.flatten_questions_titles) are cut where a new question record
starts a sentence: after the record separator ". ", before a letter or a
digit.  Each piece is split into sentences by the very Punkt tokenizer that
nltk.sent_tokenize uses, together with the first word of the next piece, and
is accepted only when a sentence starts exactly at the next cut; Punkt
decides each break from the words around it, so the sentences of accepted
pieces are the sentences of the whole text.  A piece whose cut is no
sentence break is joined to the next one and split again (the engine does
that).

Each piece is then counted by forumstat's own steps, sentence by sentence,
into a table whose keys come back in the order they first appeared; adding
up the pieces' tables in text order, keys inserted as they come, gives the
very table that the module builds from the whole text, iteration order
included, and the ranking rule applied to it gives the module's ranking.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import operator
import re
import string
import sys

import nltk
from nltk.util import ngrams

import forumstat

PY2 = sys.version_info[0] == 2
if PY2:
    from itertools import izip as zip
# The module's literals are native strings: bytes on 2.7, so that a key of
# byte-string words stays a byte string there, as the module's join makes it.
SEPARATOR = str(". ")
SPACE = str(" ")
GRAMMAR = str("NP: {<JJ>?<NN.*>}")
NP = str("NP")
ASCII_SPACES = " \t\n\r\x0b\x0c"
_WORD = re.compile(r"\S*", re.UNICODE)

PHRASES, TOPICS = "most_common_phrases", "most_active_topics"
# The text each analysis reads, made by the module's own functions.
FLATTEN = {PHRASES: "flatten_questions_body", TOPICS: "flatten_questions_titles"}


def text_of(key, data):
    return getattr(forumstat, FLATTEN[key])(data)


def sentence_tokenizer():
    """The Punkt object that nltk.sent_tokenize splits English text with:
    both NLTK releases keep it, so this is that same object."""
    if PY2:
        return nltk.data.load("tokenizers/punkt/english.pickle")
    from nltk.tokenize import _get_punkt_tokenizer
    return _get_punkt_tokenizer("english")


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


# How far back from a cut likely_cut reads: Punkt decides a break from the
# words on either side of it.
CONTEXT = 200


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


def _substrings(text):
    return frozenset(text[start:end] for start in range(len(text) + 1)
                     for end in range(start, len(text) + 1))


# The words that `word in string.punctuation` holds for, the module's test:
# every part of that string, the empty one included.
PUNCTUATION = _substrings(string.punctuation)


def count_phrases(sentences, length):
    """The module's phrase counting of these sentences: counts (see _counts)."""
    if length < 1:
        return _count_phrases_by_ngrams(sentences, length)
    tokenize, join, punctuation = nltk.word_tokenize, SPACE.join, PUNCTUATION
    table = {}
    get = table.get
    order = [] if PY2 else None  # on 3 the table keeps its keys' order
    for sentence in sentences:
        words = tokenize(sentence)
        run = 0  # words without punctuation up to this one
        for end, word in enumerate(words, 1):
            if word in punctuation:
                run = 0
                continue
            run += 1
            if run >= length:
                key = join(words[end - length:end])
                number = get(key)
                if number is None:
                    table[key] = 1
                    if order is not None:
                        order.append(key)
                else:
                    table[key] = number + 1
    return _counts(table, order)


def _count_phrases_by_ngrams(sentences, length):
    """count_phrases step by step, through nltk's ngrams."""
    table, order = {}, []
    for sentence in sentences:
        words = nltk.word_tokenize(sentence)
        for phrase in ngrams(words, length):
            if all(word not in string.punctuation for word in phrase):
                key = SPACE.join(phrase)
                if key in table:
                    table[key] += 1
                else:
                    table[key] = 1
                    order.append(key)
    return _counts(table, order)


def count_topics(sentences):
    """The module's topic counting of these sentences (all tokenized, then
    all tagged, then chunked one by one): counts (see _counts)."""
    sentences = [nltk.word_tokenize(sentence) for sentence in sentences]
    sentences = [nltk.pos_tag(sentence) for sentence in sentences]
    parser = nltk.RegexpParser(GRAMMAR)
    table, order = {}, []
    for sentence in sentences:
        parsed = parser.parse(sentence)
        for tree in parsed.subtrees(filter=lambda x: x.label() == NP):
            key = forumstat.get_node_content(tree)
            if key in table:
                table[key] += 1
            else:
                table[key] = 1
                order.append(key)
    return _counts(table, order)


def _counts(table, order):
    """A piece's counts: (its keys in the order they first appeared, their
    numbers), from its table and, when not None, the keys' order (on 3 the
    table keeps it)."""
    if order is None:
        return list(table), list(table.values())
    return order, [table[key] for key in order]


def count(key, sentences, length):
    if key == PHRASES:
        return count_phrases(sentences, length)
    return count_topics(sentences)


def add(table, counts):
    """Adds one piece's counts to `table`, new keys in their order."""
    keys, numbers = counts
    for key, number in zip(keys, numbers):
        if key in table:
            table[key] += number
        else:
            table[key] = number


def ranking(table, limit):
    """The ranking rule: by count, high to low, ties in the table's order,
    cut to `limit` by the slice rule."""
    return sorted(table.items(), key=operator.itemgetter(1), reverse=True)[:limit]
