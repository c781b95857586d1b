# -*- coding: utf-8 -*-
"""Text made to trip a tokenizer: the pieces that the rules of NLTK's
sentence split, word tokenizer and tagger treat specially, put together at
random.  A seeded generator (the same texts on 2.7 and 3) and a Hypothesis
strategy draw from the same pieces."""
from __future__ import unicode_literals

import random
import sys

PY3 = sys.version_info[0] >= 3
_chr = chr if PY3 else unichr  # noqa: F821

LETTERS = list("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
DIGITS = list("0123456789")
ASCII_PUNCTUATION = list("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")
# Quotes and apostrophes of every kind, alone and doubled.
QUOTES = ["'", '"', "`", "``", "''", "'''", "\u00ab", "\u00bb", "\u201c", "\u201d",
          "\u2018", "\u2019", "\u201e", "\u2039", "\u203a", "\u201a", "\u2032"]
# Contractions and the words the contraction rules split, in both cases.
CONTRACTIONS = ["n't", "N'T", "'s", "'S", "'re", "'RE", "'ll", "'LL", "'ve", "'VE",
                "'m", "'M", "'d", "'D", "can", "not", "cannot", "CanNot", "gonna", "gon",
                "na", "wanna", "WANNA", "gotta", "gimme", "lemme", "d'ye", "mor'n",
                "more'n", "'t", "is", "was", "'tis", "'Twas", "don't", "I'm", "y'all"]
# Every kind of whitespace: ASCII, the separators that str.split takes and
# `regex` does not (U+001C to U+001F), Unicode spaces and line breaks, and
# two that are no whitespace to either (U+200B, U+FEFF).
WHITESPACE = ([" "] * 12 + ["\t", "\n", "\n\n", "\r", "\r\n", "\x0b", "\x0c", "\x1c",
                            "\x1d", "\x1e", "\x1f", "\x85", "\xa0", "\u1680", "\u2000",
                            "\u2007", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
                            "\u3000", "\u180e", "\u200b", "\ufeff", "  ", " \n "])
# Digits and letters of other scripts, combining marks, letters whose case
# mapping is special (final sigma, dotted and dotless i, long s, the Kelvin
# sign, a titlecase digraph, a ligature), characters beyond the BMP.
SCRIPTS = ["\u0663", "\u06f3", "\u07c3", "\u0967", "\u09e9", "\uff13", "\U0001d7d1",
           "\u00b2", "\u00bd", "\u216b", "\u0301", "e\u0301", "\u00e9", "\u00df",
           "\u0130", "\u0131", "\u017f", "\u212a", "\u03a3", "\u03c2", "\u0391\u03a3",
           "\u4e2d\u6587", "\u01c5", "\ufb00", "\U0001f600", "\u0410\u0411",
           "\u05d0\u05d1", "\u0627\u0644"]
# Dashes, periods and ellipses, abbreviations, initials, numbers.
PERIODS = ["\u2012", "\u2013", "\u2014", "\u2015", "-", "--", "---", ".", "..", "...",
           "\u2026", ". . .", ". . . .", ".  .", "Mr.", "U.S.", "i.e.", "e.g.", "Dr.", "No.",
           "J.", "A.", "3.", "1.5", "-1", ",5", "1,000.", "2024", "19th", "##number##",
           "etc.", "vs.", "Inc.", "St."]
BRACKETS = ["?!", "!!", "??", ".)", ".\"", ".'", ".]", ".}", ".>", ".\u201d", ".\u00bb",
            " .", ")", "(", "[", "]", "{", "}", "<", ">", "*", "**", "@", "#", "$", "%",
            "&", ";", ":", ",", ",,", "::"]
WORDS = [" The", " I", " He", " said", " it", " In", " But", " the", " a", " quick", " Coffee",
         " beer", " qubit", " state", " is", " of", " and"]

PIECES = (LETTERS * 3 + DIGITS * 2 + ASCII_PUNCTUATION * 2 + QUOTES * 2 + CONTRACTIONS
          + WHITESPACE + SCRIPTS + PERIODS + BRACKETS + WORDS * 2)
if PY3:
    # A lone surrogate, which 3's str holds (JSON can decode one).
    PIECES = PIECES + ["\ud800"]


def text(rng, pieces=60):
    """A text of up to `pieces` pieces."""
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(1, pieces)))


def texts(seed, count, pieces=60):
    rng = random.Random(seed)
    return [text(rng, pieces) for _ in range(count)]


def long_token(length, seed=0):
    """A run of non-space characters `length` long, with punctuation inside."""
    rng = random.Random(seed)
    alphabet = LETTERS + DIGITS + ["'", ".", "-", ",", "\u00e9", "\u2019"]
    return "".join(rng.choice(alphabet) for _ in range(length))


def strategy():
    """The Hypothesis strategy of such texts."""
    from hypothesis import strategies as st
    return st.lists(st.sampled_from(PIECES), min_size=1, max_size=40).map("".join)
