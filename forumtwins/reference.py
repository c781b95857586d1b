"""The forumstat and geodist functions in plain Python (2.7, or 3): the baseline.

This is what a user would run instead of the native modules.  Every public
function of both modules is here under its own name, with the same steps in
the same order: the same record reads (a field read twice where the native
function reads it twice), the same module-level names looked up when they
are used (`operator`, `string`, `nltk`, `ngrams`, `json`, `re`, `math` and
the functions that call one another are ordinary globals of this module),
the same NLTK calls with the same arguments, the same ranking rule and the
same exceptions with the same arguments.  Nothing is cached between calls.

Like the native module, it holds the builtins `sorted`, `all` and `open`
from import time on, so rebinding them later changes nothing here either;
the distance's arc cosine gets its argument clamped to [-1, 1] when rounding
has pushed a float sum past either end, so that identical points give 0.0.

Where plain Python differs from the native functions, and no caller of the
benchmarks can tell:
- argument binding is the interpreter's own for a `def`: a wrong call raises
  TypeError as the native functions do, with the interpreter's wording, and
  the one-argument functions also accept their parameter name as a keyword;
- traceback entries carry this file's function names and line numbers;
- `len` is the builtin looked up by name, as in any Python code.
"""
import operator
import string
import nltk
from nltk.util import ngrams
import json
import re
import math
import sys

_PY3 = sys.version_info[0] >= 3

# The builtins that the native module fetches once, when it starts.
_sorted = sorted
_all = all
_open = open

# The float conversion that C functions apply to a double argument (the
# interpreter's PyFloat_AsDouble): a float, also a float subclass, gives its
# value; ints, longs, bools and objects with __float__ are converted; other
# objects, strings included, raise TypeError.  ldexp(x, 0) is x exactly, and
# it is held here so that a rebound `math` does not change the conversion.
_ldexp = math.ldexp

SOURCE_FILE = "./scrapping-results.json"

_INT_MIN = -2 ** 31
_INT_MAX = 2 ** 31 - 1
_LONG_MIN = -2 ** 63
_LONG_MAX = 2 ** 63 - 1
_HEAP_TYPE = 1 << 9  # Py_TPFLAGS_HEAPTYPE


def _type_name(cls):
    """The name an interpreter message gives a type (its tp_name)."""
    if cls.__flags__ & _HEAP_TYPE or cls.__module__ in ("__builtin__", "builtins"):
        return cls.__name__
    return cls.__module__ + "." + cls.__name__


def _number_slot(value, name):
    """The conversion method `name` of value's type, bound to value, or None
    when the type has none (as when its number slot is empty)."""
    cls = type(value)
    for klass in cls.__mro__:
        if name in vars(klass):
            method = vars(klass)[name]
            get = getattr(type(method), "__get__", None)
            return method if get is None else get(method, value, cls)
    return None


def _to_int_py3(value):
    """Python 3's conversion to a C int: an int (bool included) as it is, any
    other object by its `__index__`, then the range of a 32-bit int."""
    value = _index(value)
    if not _INT_MIN <= value <= _INT_MAX:
        raise OverflowError("Python int too large to convert to C int")
    return value


_index = operator.index


def _to_int(value):
    """The value of an integer parameter as a 32-bit signed integer (an int):
    an int or long (bool included) as it is, any other object through its
    type's int conversion, else its long conversion."""
    if _PY3:
        return _to_int_py3(value)
    if not isinstance(value, (int, long)):
        for kind in ("int", "long"):
            convert = _number_slot(value, "__%s__" % kind)
            if convert is not None:
                break
        else:
            raise TypeError("an integer is required")
        value = convert()
        if not isinstance(value, (int, long)):
            raise TypeError("__%.4s__ returned non-%.4s (type %.200s)"
                            % (kind, kind, _type_name(type(value))))
    # The stored value, also of a subclass that redefines its conversions.
    if isinstance(value, int):
        value = int.__int__(value)
    else:
        value = long.__long__(value)
        if not _LONG_MIN <= value <= _LONG_MAX:
            raise OverflowError("Python int too large to convert to C long")
    if not _INT_MIN <= value <= _INT_MAX:
        raise OverflowError("value too large to convert to int")
    return int(value)


def get_most_active_users(data, limit):
    limit = _to_int(limit)
    names = {}
    for q in data:
        if q["author"] not in names:
            names[q["author"]] = 1
        else:
            names[q["author"]] += 1
    return _sorted(names.items(), key=operator.itemgetter(1), reverse=True)[:limit]


def get_node_content(node):
    return " ".join([x[0] for x in node])


def get_most_active_topics(data, limit):
    limit = _to_int(limit)
    body = flatten_questions_titles(data)
    sentences = nltk.sent_tokenize(body)
    sentences = [nltk.word_tokenize(sent) for sent in sentences]
    sentences = [nltk.pos_tag(sent) for sent in sentences]
    grammar = "NP: {<JJ>?<NN.*>}"
    cp = nltk.RegexpParser(grammar)
    results = {}
    for sent in sentences:
        parsed = cp.parse(sent)
        trees = parsed.subtrees(filter=lambda x: x.label() == "NP")
        for t in trees:
            key = get_node_content(t)
            if key in results:
                results[key] += 1
            else:
                results[key] = 1
    return _sorted(results.items(), key=operator.itemgetter(1), reverse=True)[:limit]


def get_most_helpful_user(data, limit):
    limit = _to_int(limit)
    helpful_users = {}
    for q in data:
        for a in q["answers"]:
            if a["author"] not in helpful_users:
                helpful_users[a["author"]] = 1
            else:
                helpful_users[a["author"]] += 1
    return _sorted(helpful_users.items(), key=operator.itemgetter(1), reverse=True)[:limit]


def get_most_answered_questions(d, limit):
    limit = _to_int(limit)
    questions = {}
    for q in d:
        # "answers" is read and measured before "title" is read.
        questions[q["title"]] = len(q["answers"])
    return _sorted(questions.items(), key=operator.itemgetter(1), reverse=True)[:limit]


def flatten_questions_body(data):
    return ". ".join([q["body"] for q in data])


def flatten_questions_titles(data):
    pattern = re.compile(r"(\[|\])")
    if _PY3:
        # Python 3's `string` has no `lower`: the title's own method.
        body = [re.sub(pattern, " ", q["title"].lower()) for q in data]
    else:
        body = [re.sub(pattern, " ", string.lower(q["title"])) for q in data]
    return ". ".join(body)


def get_most_common_phrases(d, limit, length):
    limit = _to_int(limit)
    length = _to_int(length)
    body = flatten_questions_body(d)
    phrases = {}
    for sentence in nltk.sent_tokenize(body):
        words = nltk.word_tokenize(sentence)
        for phrase in ngrams(words, length):
            if _all(word not in string.punctuation for word in phrase):
                key = " ".join(phrase)
                if key in phrases:
                    phrases[key] += 1
                else:
                    phrases[key] = 1
    return _sorted(phrases.items(), reverse=True, key=operator.itemgetter(1))[:limit]


def get_shortest_answer(d):
    shortest_length = 0
    shortest_answer = {"body": "", "length": -1}
    first = True
    for q in d:
        for a in q["answers"]:
            # Every body is measured, the first one met too, before deciding.
            if len(a["body"]) < shortest_length or first:
                first = False
                shortest_length = len(a["body"])
                shortest_answer = {
                    "question": q["body"],
                    "body": a["body"],
                    "length": shortest_length,
                }
    return shortest_answer


def load_json_data(file):
    with _open(file) as input_file:
        return json.load(input_file)


def analyze_data(d):
    report = {}
    report["shortest_answer"] = get_shortest_answer(d)
    report["most_active_users"] = get_most_active_users(d, 10)
    report["most_active_topics"] = get_most_active_topics(d, 10)
    report["most_helpful_user"] = get_most_helpful_user(d, 10)
    report["most_answered_questions"] = get_most_answered_questions(d, 10)
    report["most_common_phrases"] = get_most_common_phrases(d, 10, 4)
    return report


def great_circle(lon1, lat1, lon2, lat2):
    lon1 = _ldexp(lon1, 0)
    lat1 = _ldexp(lat1, 0)
    lon2 = _ldexp(lon2, 0)
    lat2 = _ldexp(lat2, 0)
    radius = 3956.0
    x = _ldexp(math.pi / 180.0, 0)
    a = (90.0 - lat1) * x
    b = (90.0 - lat2) * x
    theta = (lon2 - lon1) * x
    acos = math.acos
    cosine = math.cos(a) * math.cos(b) + math.sin(a) * math.sin(b) * math.cos(theta)
    # Rounding can put the sum of nearly equal points one unit past 1 (or -1),
    # where acos has no value; the true cosine is within range.
    if isinstance(cosine, float):
        if cosine > 1.0:
            cosine = 1.0
        elif cosine < -1.0:
            cosine = -1.0
    c = _ldexp(acos(cosine), 0)
    return radius * c
