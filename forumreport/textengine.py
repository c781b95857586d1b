"""The native text engine: the report's splitting and counting of the text
analyses' pieces done by the extension module forumtext instead of NLTK,
with the same result.

forumtext reproduces what NLTK does for the two text analyses: Punkt's
sentence split, nltk.word_tokenize (Punkt again, then the improved Treebank
tokenizer's rewrites), nltk.pos_tag's averaged perceptron, the noun-phrase
chunker of the topics and the counting of both analyses (forumtwins.text
says what is counted).  It does so only where it has been shown to be exact:

- with the NLTK release it was verified against on this interpreter (3.4.5
  on 2.7, 3.10.4 on 3, with the `regex` release that 3.10.4 runs its
  patterns with), and with the model files whose digests are listed below;
  anything else leaves the counting to NLTK (`auto`) or is refused
  (`native`);
- input by input: a text that is not unicode (2.7's byte strings) is
  counted by NLTK, and within a piece a sentence that the engine cannot do
  exactly (one with a character that a case-insensitive rule of the word
  tokenizer takes for an ASCII letter, such as U+017F for "s") is handed to
  NLTK.

Which character is a word character, a space or a digit differs between the
regular-expression engines that NLTK uses (2.7's `re` with and without
re.UNICODE; on 3 the `regex` package, with its own Unicode tables, and `re`
for the contractions): the engine asks `classify` here, which runs the very
patterns, compiled as NLTK compiles them, on each character the engine
meets.

    start("auto")      # in each process that counts, before any piece
    pieces.sentence_tokenizer()          # the engine's spans while native
    pieces.count(analysis, sentences, length)  # count(...) while native
"""
from __future__ import absolute_import, division, print_function, unicode_literals

import hashlib
import re
import string
import sys

from forumreport import merging

PY2 = sys.version_info[0] == 2

MODES = ("auto", "native", "nltk")

# What the engine was verified against: NLTK's release on each interpreter,
# on 3 the releases of `regex` that it compiles its patterns with, and the
# sha256 of each model file that the two analyses read (as NLTK finds them
# on its data path).
if PY2:
    NLTK_RELEASE = "3.4.5"
    REGEX_RELEASES = ()
    MODEL_DIGESTS = {
        "tokenizers/punkt/english.pickle":
            "955ba3350874c48f4501d4f7d2b8ff659822b4f8c231b81630fc4a7544599b4e",
        "taggers/averaged_perceptron_tagger/averaged_perceptron_tagger.pickle":
            "25a5a19c7ced7b2bac3831da5bc0afcc2c34e5dd01cd4f361bb799949a696238",
    }
else:
    NLTK_RELEASE = "3.10.4"
    # The releases of `regex` that NLTK 3.10.4 was verified with: the one of
    # requirements3.txt (3.11 and later) and of requirements310.txt.
    REGEX_RELEASES = ("2026.12.10", "2026.9.29")
    MODEL_DIGESTS = {
        "tokenizers/punkt_tab/english/abbrev_types.txt":
            "0ab7d6b126eed733d9bc5733d3a51ea575e90ece1b908e77c9d5b74e2a54213a",
        "tokenizers/punkt_tab/english/collocations.tab":
            "73d7f183e9cf31ee6edf41df100a6f57c72404db66f599fe86b3fb2e6148f35f",
        "tokenizers/punkt_tab/english/ortho_context.tab":
            "d762d271cb556bab69960781a49eb034588801983af80d39ac936362c812084f",
        "tokenizers/punkt_tab/english/sent_starters.txt":
            "8a66e19f1bf6a03061dbcda945e46839d09612f8235dbcb1b994f59184ecc989",
        "taggers/averaged_perceptron_tagger_eng/averaged_perceptron_tagger_eng.classes.json":
            "7a87ba804751f4719b2d8e0e7693955761c579526b20a1b68ffc365b412e7f10",
        "taggers/averaged_perceptron_tagger_eng/averaged_perceptron_tagger_eng.tagdict.json":
            "e4444a7a5babf1c172843e6e00825655801c98b5627604edabd3ae16bdb2d862",
        "taggers/averaged_perceptron_tagger_eng/averaged_perceptron_tagger_eng.weights.json":
            "de262bee2d2751e676742b01004dda694963c1c78bad3983748b18230d04eeeb",
    }


class Unavailable(Exception):
    """The native engine cannot run here; the message says why."""


# The character classes of forumtext (src/forumtext/chars.h), one bit each.
TOKENIZER_WORD = 1 << 0
TOKENIZER_SPACE = 1 << 1
TOKENIZER_DIGIT = 1 << 2
CONTRACTION_WORD = 1 << 3
CONTRACTION_SPACE = 1 << 4
FINAL_PERIOD_SPACE = 1 << 5
PUNKT_SPACE = 1 << 6
REALIGN_SPACE = 1 << 7
NUMBER_DIGIT = 1 << 8
INITIAL_LETTER = 1 << 9
CASE_FOLDS = 1 << 10


def _patterns():
    """Each class and the pattern that decides it, compiled by the engine
    and with the flags that NLTK's own pattern has; then the patterns of
    the case-insensitive rules, one per ASCII letter."""
    if PY2:
        # NLTK 3.4.5: the Treebank patterns without flags (ASCII classes on
        # a unicode string), its own additions and Punkt's with re.UNICODE.
        classes = [
            (TOKENIZER_WORD, re.compile(r"\w", re.U)),
            (TOKENIZER_SPACE, re.compile(r"\s", re.U)),
            (TOKENIZER_DIGIT, re.compile(r"\d")),
            (CONTRACTION_WORD, re.compile(r"\w")),
            (CONTRACTION_SPACE, re.compile(r"\s")),
            (FINAL_PERIOD_SPACE, re.compile(r"\s")),
            (PUNKT_SPACE, re.compile(r"\s", re.U | re.VERBOSE)),
            (REALIGN_SPACE, re.compile(r"\s", re.MULTILINE)),
            (NUMBER_DIGIT, re.compile(r"\d")),
            (INITIAL_LETTER, re.compile(r"[^\W\d]", re.U)),
        ]
        folding = [(re, re.U), (re, 0)]
    else:
        # NLTK 3.10.4: `regex` for all but the contractions, which `re`
        # runs (Unicode classes by default for str patterns in both).
        import regex
        classes = [
            (TOKENIZER_WORD, regex.compile(r"\w", re.U)),
            (TOKENIZER_SPACE, regex.compile(r"\s", re.U)),
            (TOKENIZER_DIGIT, regex.compile(r"\d")),
            (CONTRACTION_WORD, re.compile(r"\w")),
            (CONTRACTION_SPACE, re.compile(r"\s")),
            (FINAL_PERIOD_SPACE, regex.compile(r"\s")),
            (PUNKT_SPACE, regex.compile(r"\s", re.U | re.VERBOSE)),
            (REALIGN_SPACE, regex.compile(r"\s", re.MULTILINE)),
            (NUMBER_DIGIT, regex.compile(r"\d")),
            (INITIAL_LETTER, regex.compile(r"[^\W\d]", re.U)),
        ]
        folding = [(regex, re.U), (re, 0)]
    letters = [engine.compile("(?i)" + letter, flags)
               for engine, flags in folding for letter in string.ascii_lowercase]
    return classes, letters


_CLASSES, _LETTERS = None, None


def classify(characters):
    """The classes of each character of `characters`: forumtext's
    classifier."""
    global _CLASSES, _LETTERS
    if _CLASSES is None:
        _CLASSES, _LETTERS = _patterns()
    out = []
    for character in characters:
        classes = 0
        for bit, pattern in _CLASSES:
            if pattern.match(character):
                classes |= bit
        if ord(character) >= 0x80 and any(letter.match(character) for letter in _LETTERS):
            classes |= CASE_FOLDS
        out.append(classes)
    return out


def model_digest(name):
    """The sha256 of the model file `name` as NLTK finds it (in a folder or
    a zip file); LookupError when it finds none."""
    import nltk
    opened = nltk.data.find(name).open()
    try:
        data = opened.read()
    finally:
        opened.close()
    if not isinstance(data, bytes):
        data = data.encode("utf-8")
    return hashlib.sha256(data).hexdigest()


def _functions():
    """The functions the report's counting calls by name (forumtwins.text)
    and the engine does in their place, as they are bound now."""
    import nltk
    return {"nltk.word_tokenize": nltk.word_tokenize, "nltk.pos_tag": nltk.pos_tag,
            "nltk.RegexpParser": nltk.RegexpParser}


# NLTK's own, as they were bound when this module was first imported.
_NLTK_FUNCTIONS = _functions()


def _rebound():
    """The first of those functions that is no longer NLTK's, or the
    module's get_node_content if it is no longer its own; None when all
    are: the counting then follows the rebinding, which the engine cannot."""
    import forumstat
    for name, function in sorted(_functions().items()):
        if function is not _NLTK_FUNCTIONS[name]:
            return name
    content = forumstat.get_node_content
    if not (type(content) is type(len) and content.__module__ == "forumstat"
            and content.__name__ == "get_node_content"):
        return "forumstat.get_node_content"
    return None


def check():
    """Raises Unavailable, saying why, when the native engine cannot run
    here; returns the module otherwise."""
    try:
        import forumtext
    except ImportError as e:
        raise Unavailable("the native text engine is not built (%s)" % e)
    import nltk
    rebound = _rebound()
    if rebound is not None:
        raise Unavailable("%s is rebound: NLTK counts" % rebound)
    if nltk.__version__ != NLTK_RELEASE:
        raise Unavailable("the native text engine reproduces NLTK %s on this Python, "
                          "not NLTK %s" % (NLTK_RELEASE, nltk.__version__))
    if REGEX_RELEASES:
        import regex
        if regex.__version__ not in REGEX_RELEASES:
            raise Unavailable("the native text engine was verified with regex %s, not %s"
                              % (" or ".join(REGEX_RELEASES), regex.__version__))
    for name, digest in sorted(MODEL_DIGESTS.items()):
        try:
            found = model_digest(name)
        except LookupError:
            raise Unavailable("NLTK finds no %s" % name)
        except Exception as e:  # NLTK's own failure (its time limit, say)
            raise Unavailable("NLTK cannot read %s (%s)" % (name, e))
        if found != digest:
            raise Unavailable("the native text engine was not verified with this %s "
                              "(its sha256 is %s)" % (name, found))
    return forumtext


def _tagger():
    from nltk.tag import _get_tagger
    return _get_tagger()


# What load() last copied into forumtext: NLTK's model objects (held, so
# that their ids stay theirs) and the release.
_loaded = None


def load():
    """Checks, then loads NLTK's models into forumtext (unless they are the
    objects it holds already); returns the module.  Raises Unavailable."""
    global _loaded
    forumtext = check()
    import nltk.tokenize.punkt as punkt
    from forumreport import pieces
    try:
        tokenizer = pieces.nltk_sentence_tokenizer()
    except Exception as e:  # the report then fails the text analyses
        raise Unavailable("NLTK's sentence tokenizer does not load (%s)" % e)
    # The engine reproduces the English Punkt tokenizer as NLTK makes it:
    # its own language variables and token class.
    if type(tokenizer._lang_vars) is not punkt.PunktLanguageVars \
            or tokenizer._Token is not punkt.PunktToken:
        raise Unavailable("NLTK's sentence tokenizer is not the one the engine reproduces")
    try:
        tagger = _tagger()
    except Exception as e:
        raise Unavailable("NLTK's tagger does not load (%s)" % e)
    parameters = tokenizer._params
    models = (NLTK_RELEASE, parameters, tagger.model.weights, tagger.tagdict, tagger.classes)
    if _loaded is not None and all(a is b for a, b in zip(models, _loaded)):
        return forumtext
    _loaded = None
    forumtext.load(NLTK_RELEASE, classify)
    forumtext.load_punkt(parameters.abbrev_types, parameters.collocations,
                         parameters.sent_starters, parameters.ortho_context)
    forumtext.load_tagger(tagger.model.weights, tagger.tagdict, tagger.classes)
    _loaded = models
    return forumtext


# The module once loaded by start(), None while NLTK counts.
_native = None


def start(mode="auto"):
    """Chooses who counts the pieces in this process (and in the workers it
    forks afterwards): "nltk", "native" (raises Unavailable where the engine
    cannot run) or "auto" (native where it can run).  Returns whether the
    engine is native."""
    global _native
    if mode not in MODES:
        raise ValueError("the text engine is one of %s" % ", ".join(MODES))
    _native = None
    if mode == "nltk":
        return False
    try:
        _native = load()
    except Unavailable:
        if mode == "native":
            raise
        return False
    return True


def stop():
    """NLTK counts again."""
    global _native
    _native = None


def native():
    return _native is not None


class _NativeSentences(object):
    """Punkt's span_tokenize by the engine, by NLTK's `punkt` for a text
    that the engine does not read (2.7's byte strings)."""

    def __init__(self, punkt):
        self.punkt = punkt

    def span_tokenize(self, text):
        if _native is not None and type(text) is type(""):
            return _native.sentence_spans(text)
        return self.punkt.span_tokenize(text)


def sentence_tokenizer(punkt):
    """What splits the texts into sentences for the report: NLTK's Punkt
    object `punkt` (pieces.nltk_sentence_tokenizer), or while the engine is
    native an object whose span_tokenize gives the same spans."""
    return _NativeSentences(punkt) if _native is not None else punkt


def _topics_of(sentence):
    """The topic keys of one sentence as NLTK finds them, each as often as
    it occurs (forumtext's fallback)."""
    from forumtwins import text
    keys, numbers = text.count_topics([sentence])
    return [key for key, number in zip(keys, numbers) for _ in range(number)]


def _kind(analysis):
    """What forumtext counts for the text `analysis` (a row of
    forumreport.analyses), and the fallback it hands a sentence to; None
    for an analysis it does not count."""
    from forumtwins import text
    if analysis.count is text.count_phrases:
        import nltk
        return "phrases", nltk.word_tokenize
    if analysis.count is text.count_topics:
        return "topics", _topics_of
    return None


# The cost of a character of each text against one of the bodies, for the
# native engine (the titles are tagged as well), and the longest piece it
# is given: a worker's memory grows with its largest piece.  What they rest
# on: docs/performance.md, "The report's tunables and what they rest on".
COST = {"most_common_phrases": 1.0, "most_active_topics": 4.3 if PY2 else 3.1}
LONGEST_PIECE = 250000


def cost(analysis):
    """The cost of a character of the text of `analysis` for the engine
    that counts: COST while the engine is native, else the row's own
    (NLTK's)."""
    if _native is not None and analysis.key in COST:
        return COST[analysis.key]
    return analysis.cost


def longest_piece(nltk_longest):
    """The longest piece for the engine that counts."""
    return min(LONGEST_PIECE, nltk_longest) if _native is not None else nltk_longest


def unpack(keys, counts, n):
    """The lists (keys, counts) of a piece's counts as the engine packs them
    (Packed)."""
    import forumtext
    return forumtext.unpack(keys, counts, n)


class Packed(object):
    """A piece's counts as the engine gives them: its keys in UTF-8, each
    ended by a newline, and their counts, in two byte strings, so that a
    worker holds and sends no object per key.  A Table adds them up as they
    are; as a pair (keys, counts = packed) they are the lists that
    merging.add takes."""

    __slots__ = ("keys", "counts", "n")

    def __init__(self, keys, counts, n):
        self.keys, self.counts, self.n = keys, counts, n

    def __reduce__(self):
        return Packed, (self.keys, self.counts, self.n)

    def lists(self):
        return unpack(self.keys, self.counts, self.n)

    def __iter__(self):
        return iter(self.lists())

    def __len__(self):
        return 2


class Table(object):
    """A text's counting table: the pieces' counts added in text order, as
    merging.add adds them to a dict, kept in forumtext (the keys in UTF-8)
    until dict() makes the dict, which is the one merging.add would have
    made: the same keys inserted in the same order, none deleted.  Where
    forumtext is not built, or a piece's keys are not text (2.7's byte
    strings), the pieces from there on are added to the dict itself."""

    def __init__(self):
        self._native, self._dict = None, None
        try:
            import forumtext
        except ImportError:
            self._dict = {}
        else:
            self._native = forumtext.table()

    def add(self, counts):
        if self._native is not None:
            import forumtext
            if isinstance(counts, Packed):
                forumtext.merge_packed(self._native, counts.keys, counts.counts, counts.n)
                return
            keys, numbers = counts
            if forumtext.merge_lists(self._native, keys, numbers):
                return
            self._dict, self._native = forumtext.table_dict(self._native), None
        merging.add(self._dict, counts)

    def dict(self):
        if self._native is not None:
            import forumtext
            self._dict, self._native = forumtext.table_dict(self._native), None
        return self._dict


def table_dict(table):
    """The dict of a Table, or the dict itself."""
    return table.dict() if isinstance(table, Table) else table


def count(analysis, sentences, length):
    """The counts of one piece's `sentences` for the text `analysis`, the
    phrases `length` words long, by the native engine (a Packed); None when
    NLTK must count them (the engine not native, an analysis it does not
    count, phrases of fewer than one word, sentences it cannot read)."""
    if _native is None:
        return None
    kind = _kind(analysis)
    if kind is None or (kind[0] == "phrases" and length < 1):
        return None
    counted = _native.count_sentences(kind[0], list(sentences), length, kind[1])
    return None if counted is False else Packed(*counted)


def count_piece(analysis, text, start, end, tokenizer, length):
    """pieces.split and pieces.count of the piece text[start:end]: (whether
    a sentence starts at `end`, the piece's counts (keys, numbers) or
    None)."""
    from forumreport import pieces
    accepted, sentences = pieces.split(text, start, end, tokenizer)
    if not accepted:
        return False, None
    keys, numbers = pieces.count(analysis, sentences, length)
    return True, (keys, numbers)
