"""Views of forumstat's rankings that the report offers as settings.

`--words-only` is one: the phrase ranking without the phrases that hold a
token with no letter or digit in it (runs of dashes from an ASCII diagram,
say).  It is taken from the module's full phrase ranking, the same counts,
and cut to the limit afterwards; what the module counts does not change.
"""
from __future__ import absolute_import, division, print_function, unicode_literals

from forumreport.values import as_text

# A limit larger than any number of distinct phrases: the module's ranking
# then holds them all (the largest limit its 32-bit conversion takes).
FULL = 2 ** 31 - 1

NUMBERS = ["one", "two", "three", "four", "five", "six", "seven", "eight",
           "nine", "ten"]


def is_word(token):
    """Whether `token` holds a letter or a digit."""
    return any(character.isalnum() for character in token)


def words_only(ranking, limit):
    """The entries of the full phrase `ranking` whose every token (the
    phrase's words are joined by single spaces) holds a letter or a digit,
    in the ranking's order, at most `limit` of them."""
    kept = [entry for entry in ranking
            if all(is_word(token) for token in as_text(entry[0]).split(" "))]
    return kept[:limit]


def words_only_view(ranking, settings):
    """What the report shows of the phrase `ranking` (the module's whole
    ranking with --words-only) with `settings`: with words_only, the
    phrases of words only, cut to settings.top; else the ranking itself."""
    if not settings.words_only:
        return ranking
    return words_only(ranking, settings.top)


def number_word(number):
    """`number` in words up to ten ("four"), in figures past it."""
    return NUMBERS[number - 1] if 1 <= number <= len(NUMBERS) else "%d" % number


def phrase_title(length, words=False):
    """The title of the phrase ranking for phrases of `length` words."""
    number = number_word(length)
    return "Most common %s-word phrases%s" % (number, " (words only)" if words else "")
