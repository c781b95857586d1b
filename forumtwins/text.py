"""The two text analyses of forumstat counted over one piece of their text.

A piece is a run of whole sentences of the text that the module flattens
(the bodies for the phrases, the titles for the topics), as Punkt splits
the whole text.  Each piece is counted by the module's own steps, sentence
by sentence, into a table whose keys come back in the order they first
appeared; adding up the pieces' tables in text order, keys inserted as they
come, gives the very table that the module builds from the whole text,
iteration order included, and the ranking rule applied to it gives the
module's ranking.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import string
import sys

import nltk
from nltk.util import ngrams

import forumstat

PY2 = sys.version_info[0] == 2
# The module's literals are native strings: bytes on 2.7, so that a key of
# byte-string words stays a byte string there, as the module's join makes it.
SPACE = str(" ")
GRAMMAR = str("NP: {<JJ>?<NN.*>}")
NP = str("NP")


def _substrings(text):
    return frozenset(text[start:end] for start in range(len(text) + 1)
                     for end in range(start, len(text) + 1))


# The words that `word in string.punctuation` holds for, the module's test:
# every part of that string, the empty one included.
PUNCTUATION = _substrings(string.punctuation)


def count_phrases(sentences, length):
    """The module's phrase counting of these sentences, phrases of `length`
    words: counts (see _counts)."""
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
                _count(table, order, SPACE.join(phrase))
    return _counts(table, order)


def count_topics(sentences, length=None):
    """The module's topic counting of these sentences (all tokenized, then
    all tagged, then chunked one by one): counts (see _counts).  `length`,
    the phrases' setting, is not used: every text analysis's counting takes
    the same arguments."""
    sentences = [nltk.word_tokenize(sentence) for sentence in sentences]
    sentences = [nltk.pos_tag(sentence) for sentence in sentences]
    parser = nltk.RegexpParser(GRAMMAR)
    table, order = {}, []
    for sentence in sentences:
        parsed = parser.parse(sentence)
        for tree in parsed.subtrees(filter=lambda x: x.label() == NP):
            _count(table, order, forumstat.get_node_content(tree))
    return _counts(table, order)


def _count(table, order, key):
    """Counts `key` in `table`, appending it to `order` when new."""
    if key in table:
        table[key] += 1
    else:
        table[key] = 1
        order.append(key)


def _counts(table, order):
    """A piece's counts: (its keys in the order they first appeared, their
    numbers), from its table and, when not None, the keys' order (on 3 the
    table keeps it)."""
    if order is None:
        return list(table), list(table.values())
    return order, [table[key] for key in order]
