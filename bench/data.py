"""The data the benchmarks run on.

- the real forum dumps, read where they lie (../shared/realdata);
- the big dump: the real dumps' question lists concatenated and repeated
  20 times (about 28,000 questions, 88 MB), built under bench/data/;
- a synthetic series of 10^3 to 10^6 questions, built under bench/data/,
  so that the cost per record can be followed as the work grows;
- noun-phrase chunks of the real titles, for get_node_content;
- point pairs for great_circle.

The files under bench/data/ are built on first use and reused after; each
is written to a temporary name first, so an interrupted build leaves
nothing half-written behind.
"""
from __future__ import print_function

import glob
import io
import json
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
REALDATA = os.path.join(os.path.dirname(ROOT), "shared", "realdata")
DATA = os.path.join(HERE, "data")

BIG_REPEATS = 20
SYNTHETIC_SIZES = (10 ** 3, 10 ** 4, 10 ** 5, 10 ** 6)
# Part of the synthetic file names: a change to the generator must change
# the files.
SYNTHETIC_VERSION = 2


def real_dumps():
    """(name, path) of every real forum dump, in name order."""
    paths = sorted(glob.glob(os.path.join(REALDATA, "*.json")))
    if not paths:
        raise SystemExit("no forum dumps found in %s" % REALDATA)
    return [(os.path.basename(path)[:-len(".json")], path) for path in paths]


def read_json(path):
    with io.open(path, "rb") as f:
        return json.load(f)


def _write_atomically(path, chunks):
    """Writes the byte strings of `chunks` to `path` by way of a temporary
    file in the same folder."""
    if not os.path.isdir(DATA):
        os.makedirs(DATA)
    temporary = "%s.%d.tmp" % (path, os.getpid())
    try:
        with io.open(temporary, "wb") as f:
            for chunk in chunks:
                f.write(chunk)
        os.rename(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def _encoded(document):
    text = json.dumps(document, ensure_ascii=False)
    # json.dumps gives unicode on 2.7 and str on 3 for non-ASCII text; on 2.7
    # an ASCII-only dump may come back as a byte string already.
    return text.encode("utf-8") if not isinstance(text, bytes) else text


def big_dump(log=print):
    """The path of the big dump, built first when it is missing."""
    path = os.path.join(DATA, "big-forum-x%d.json" % BIG_REPEATS)
    if not os.path.exists(path):
        log("building %s" % os.path.relpath(path, ROOT))
        questions = []
        for _, dump in real_dumps():
            questions += read_json(dump)
        _write_atomically(path, [_encoded(questions * BIG_REPEATS)])
    return path


# Synthetic forums.  Words are made of syllables, a few with non-ASCII
# letters, as real text has.  Question authors and answer authors come from
# one pool, a few authors writing much and most writing little.  The pool
# grows as the square root of the number of posts, as a vocabulary does:
# 18 * sqrt(questions) is about 10 * sqrt(posts) at 2.3 answers a question,
# between what the real dumps have (5 to 16 * sqrt(posts)).  Every title is
# distinct, as in the real dumps.

_SYLLABLES = ("ba be bi bo bu da de di do du ka ke ki ko ku la le li lo lu "
              "ma me mi mo mu na ne ni no nu ra re ri ro ru sa se si so su "
              "ta te ti to tu va ve vi vo vu za ze zi zo zu").split()
_ACCENTED = (u"\u00e9", u"\u00e8", u"\u00fc", u"\u00e5", u"\u00f1", u"\u00f8")


def _vocabulary(rng, size=4000):
    words = []
    for _ in range(size):
        word = u"".join(rng.choice(_SYLLABLES) for _ in range(rng.randint(1, 4)))
        if rng.random() < 0.03:
            at = rng.randrange(len(word))
            word = word[:at] + rng.choice(_ACCENTED) + word[at + 1:]
        words.append(word)
    return words


def _text(rng, words, low, high):
    """Sentences of `low` to `high` words in all."""
    count = rng.randint(low, high)
    picked = [words[int(len(words) * rng.random() ** 2)] for _ in range(count)]
    picked[0] = picked[0].capitalize()
    sentence_end = rng.randint(4, 12)
    out = []
    for n, word in enumerate(picked):
        out.append(word)
        if n == sentence_end and n + 1 < count:
            out[-1] += u"."
            sentence_end += rng.randint(4, 12)
    return u" ".join(out) + rng.choice((u".", u"?", u"!", u""))


def _synthetic_questions(count, rng):
    words = _vocabulary(rng)
    people = [u"%s %s" % (rng.choice(words).capitalize(), rng.choice(words).capitalize())
              if n % 3 else u"user%d" % (1000 + n)
              for n in range(int(18 * math.sqrt(count)))]

    def author():
        return people[int(len(people) * rng.random() ** 3)]

    for n in range(count):
        title = _text(rng, words, 3, 8).rstrip(u".?!")
        if rng.random() < 0.05:
            title = u"[%s] %s" % (rng.choice(words), title)
        yield {
            u"title": u"%s (%d)?" % (title, n),
            u"body": _text(rng, words, 5, 20),
            u"author": author(),
            u"answers": [{u"author": author(), u"body": _text(rng, words, 2, 12)}
                         for _ in range(rng.choice((0, 1, 1, 2, 2, 2, 3, 3, 4, 5)))],
        }


def synthetic_dump(count, log=print):
    """The path of the synthetic forum of `count` questions, built first when
    it is missing."""
    path = os.path.join(DATA, "synthetic-v%d-%d.json" % (SYNTHETIC_VERSION, count))
    if not os.path.exists(path):
        log("building %s" % os.path.relpath(path, ROOT))
        rng = random.Random(count)

        def chunks():
            separator = b"["
            for question in _synthetic_questions(count, rng):
                yield separator
                yield _encoded(question)
                separator = b", "
            yield b"]" if separator != b"[" else b"[]"
        _write_atomically(path, chunks())
    return path


def noun_phrase_chunks(forums):
    """Every NP chunk of the titles of `forums`, as get_most_active_topics
    finds them."""
    import nltk
    from forumtwins import reference
    parser = nltk.RegexpParser("NP: {<JJ>?<NN.*>}")
    chunks = []
    for data in forums:
        text = reference.flatten_questions_titles(data)
        for sentence in nltk.sent_tokenize(text):
            tagged = nltk.pos_tag(nltk.word_tokenize(sentence))
            chunks += parser.parse(tagged).subtrees(filter=lambda t: t.label() == "NP")
    return chunks


def point_pairs(count=100000):
    """`count` (lon1, lat1, lon2, lat2) argument tuples in degrees, spread
    over the sphere."""
    rng = random.Random(4)
    return [(rng.uniform(-180, 180), rng.uniform(-90, 90),
             rng.uniform(-180, 180), rng.uniform(-90, 90)) for _ in range(count)]
