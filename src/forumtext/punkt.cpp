// Punkt's sentence split, as PunktSentenceTokenizer.span_tokenize does it.
//
// Both releases find the candidate breaks with a regular expression over
// the text, decide each from a short context (the word before the break and
// the token after it, tokenized by Punkt's own word tokenizer and annotated
// in two passes with the model's abbreviations, collocations, sentence
// starters and orthographic contexts), cut the text at the breaks and move
// closing punctuation back to the sentence before.  They differ in how
// they find the candidates:
//   3.4.5   \S*[.?!] followed by other punctuation or by spaces and a
//           token: a word and its last possible ending at once;
//   3.10.4  [.?!] alone (its word found by searching back for the last
//           ASCII whitespace), candidates whose word overlaps the next
//           one's dropped;
// and in their character sets: 3.10.4 adds curly quotes and guillemets to
// the punctuation that ends a word and to the closing punctuation, and
// runs its patterns with the `regex` package (chars.h).
#include "common/python.h"
#include "forumtext/punkt.h"

#include "common/error.h"
#include "forumtext/chars.h"
#include "forumtext/release.h"
#include "forumtext/treebank.h"

#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace forumtext {

namespace {

using common::own;
using common::Ref;

struct Parameters {
    bool loaded = false;
    std::unordered_set<Text> abbreviations;
    std::unordered_set<Text> collocations;  // first, kPairSeparator, second
    std::unordered_set<Text> starters;
    std::unordered_map<Text, long> ortho_context;
};

Parameters parameters;

// Beyond every code point: it joins the two types of a collocation.
constexpr Char kPairSeparator = 0x110000;

constexpr long kBeginUpper = 1 << 1;
constexpr long kMiddleUpper = 1 << 2;
constexpr long kUnknownUpper = 1 << 3;
constexpr long kBeginLower = 1 << 4;
constexpr long kMiddleLower = 1 << 5;
constexpr long kUnknownLower = 1 << 6;
constexpr long kUpperCase = kBeginUpper + kMiddleUpper + kUnknownUpper;
constexpr long kLowerCase = kBeginLower + kMiddleLower + kUnknownLower;

// A parameter's text.  On 2.7 a byte string is taken only when it is ASCII
// (it equals the unicode string of the same text there).
void parameter_text(PyObject* object, Text& out) {
    out.clear();
#if PY_MAJOR_VERSION < 3
    if (PyString_Check(object)) {
        const char* p = PyString_AS_STRING(object);
        for (Py_ssize_t i = 0; i < PyString_GET_SIZE(object); ++i) {
            if (static_cast<unsigned char>(p[i]) >= 0x80) {
                common::raise(PyExc_ValueError, "Punkt's parameters hold a byte string "
                                                "that is not ASCII");
            }
            out.push_back(static_cast<unsigned char>(p[i]));
        }
        return;
    }
#endif
    if (!PyUnicode_Check(object)) {
        common::raise(PyExc_ValueError, "Punkt's parameters hold something that is not text");
    }
    read_text(object, out);
}

template <class Each>
void each_item(PyObject* iterable, Each&& each) {
    Ref iterator = own(PyObject_GetIter(iterable));
    while (PyObject* item = PyIter_Next(iterator.get())) {
        Ref held = Ref::steal(item);
        each(item);
    }
    if (PyErr_Occurred()) common::throw_pending();
}

void read_set(PyObject* iterable, std::unordered_set<Text>& out) {
    Text text;
    each_item(iterable, [&](PyObject* item) {
        parameter_text(item, text);
        out.insert(text);
    });
}

}  // namespace

void load_punkt(PyObject* abbreviations, PyObject* collocations, PyObject* starters,
                PyObject* ortho_context) {
    parameters = Parameters();
    read_set(abbreviations, parameters.abbreviations);
    read_set(starters, parameters.starters);
    Text first, second;
    each_item(collocations, [&](PyObject* pair) {
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
            common::raise(PyExc_ValueError, "a collocation is not a pair");
        }
        parameter_text(PyTuple_GET_ITEM(pair, 0), first);
        parameter_text(PyTuple_GET_ITEM(pair, 1), second);
        first.push_back(kPairSeparator);
        first.append(second);
        parameters.collocations.insert(first);
    });
    if (!PyDict_Check(ortho_context)) {
        common::raise(PyExc_ValueError, "the orthographic contexts are not a dict");
    }
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(ortho_context, &position, &key, &value)) {
        parameter_text(key, first);
        const long flags = PyLong_AsLong(value);
        if (flags == -1 && PyErr_Occurred()) common::throw_pending();
        parameters.ortho_context[first] = flags;
    }
    parameters.loaded = true;
}

bool punkt_loaded() noexcept { return parameters.loaded; }

namespace {

bool is_in(Char c, std::initializer_list<Char> set) {
    for (Char member : set) {
        if (c == member) return true;
    }
    return false;
}

bool new_release() { return release() == Release::kNltk3104; }

bool punkt_space(Char c) { return has(c, kPunktSpace); }

// Characters that cannot appear within words.
bool non_word(Char c) {
    if (is_in(c, {'?', '!', ')', '"', ';', '}', ']', '*', ':', '@', '\'', '(', '{', '['})) {
        return true;
    }
    return new_release() && is_in(c, {0x2018, 0x2019, 0x201C, 0x201D, 0xAB, 0xBB});
}

// Characters that a word cannot start with.
bool not_word_start(Char c) {
    return is_in(c, {'(', '"', '`', '{', '[', ':', ';', '&', '#', '*', '@', ')', '}', ']', '-',
                     ','});
}

bool sentence_end(Char c) { return c == '.' || c == '?' || c == '!'; }

// The length of the multi-character punctuation at `p`, or 0:
// (?:\-{2,}|\.{2,}|(?:\.\s){2,}\.)
size_t multi_char(View s, size_t p) {
    const size_t n = s.size();
    if (p + 1 >= n) return 0;
    if ((s[p] == '-' || s[p] == '.') && s[p + 1] == s[p]) {
        size_t q = p;
        while (q < n && s[q] == s[p]) ++q;
        return q - p;
    }
    if (s[p] != '.') return 0;
    size_t pairs = 0;
    while (p + 2 * pairs + 1 < n && s[p + 2 * pairs] == '.' && punkt_space(s[p + 2 * pairs + 1])) {
        ++pairs;
    }
    if (pairs >= 2 && p + 2 * pairs < n && s[p + 2 * pairs] == '.') return 2 * pairs + 1;
    if (pairs >= 3) return 2 * pairs - 1;
    return 0;
}

// Where the lazy \S+? of a word stops: a space, the end, punctuation that
// cannot be in a word, multi-character punctuation, or a comma at the end
// of a word.
bool word_ends_at(View s, size_t q) {
    const size_t n = s.size();
    if (q == n || punkt_space(s[q]) || non_word(s[q]) || multi_char(s, q)) return true;
    if (s[q] != ',') return false;
    return q + 1 == n || punkt_space(s[q + 1]) || non_word(s[q + 1]) || multi_char(s, q + 1);
}

// PunktLanguageVars.word_tokenize on one line: findall of its pattern.
void tokenize_line(View line, std::vector<View>& out) {
    const size_t n = line.size();
    for (size_t p = 0; p < n;) {
        if (const size_t length = multi_char(line, p)) {
            out.push_back(line.substr(p, length));
            p += length;
            continue;
        }
        const Char c = line[p];
        if (punkt_space(c)) {
            ++p;
            continue;
        }
        size_t q = p + 1;
        if (!not_word_start(c)) {
            while (!word_ends_at(line, q)) ++q;
        }
        out.push_back(line.substr(p, q - p));
        p = q;
    }
}

bool all_space(View text) {
    for (Char c : text) {
        if (!has(c, kSpace)) return false;
    }
    return true;
}

// PunktBaseClass._tokenize_words: the words of each line that is not all
// whitespace.
void tokenize_words(View text, std::vector<View>& out) {
    out.clear();
    size_t start = 0;
    while (true) {
        size_t end = text.find(Char('\n'), start);
        if (end == View::npos) end = text.size();
        const View line = slice(text, start, end);
        if (!all_space(line)) tokenize_line(line, out);
        if (end == text.size()) break;
        start = end + 1;
    }
}

// str.lower() of a word: ASCII here, anything else by the interpreter.
void lower(View word, Text& out) {
    out.clear();
    if (is_ascii(word)) {
        for (Char c : word) out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    Ref object = make_text(word);
    Ref lowered = own(PyObject_CallMethod(object.get(), const_cast<char*>("lower"), nullptr));
    if (!is_text(lowered.get())) common::raise(PyExc_TypeError, "lower() returned no text");
    read_text(lowered.get(), out);
}

// ^-?[\.,]?\d[\d,\.-]*\.?$
bool is_numeric(View type) {
    size_t i = 0;
    if (i < type.size() && type[i] == '-') ++i;
    if (i < type.size() && (type[i] == '.' || type[i] == ',')) ++i;
    if (i >= type.size() || !has(type[i], kNumberDigit)) return false;
    for (++i; i < type.size(); ++i) {
        const Char c = type[i];
        if (!(c == ',' || c == '.' || c == '-' || has(c, kNumberDigit))) return false;
    }
    return true;
}

struct Token {
    View tok;
    Text type;
    bool period_final = false;
    bool sentbreak = false;
    bool abbr = false;
    bool ellipsis = false;

    explicit Token(View text) : tok(text) {
        lower(tok, type);
        if (is_numeric(type)) {
            type.clear();
            append_ascii(type, "##number##");
        }
        period_final = !tok.empty() && tok.back() == '.';
    }

    View type_no_period() const {
        const View t = type;
        if (t.size() > 1 && t.back() == '.') return t.substr(0, t.size() - 1);
        return t;
    }
    View type_no_sentperiod() const { return sentbreak ? type_no_period() : View(type); }
    bool first_upper() const { return has(tok[0], kUpper); }
    bool first_lower() const { return has(tok[0], kLower); }
    bool is_ellipsis() const {
        if (tok.size() < 2) return false;
        for (Char c : tok) {
            if (c != '.') return false;
        }
        return true;
    }
    bool is_initial() const {
        return tok.size() == 2 && tok[1] == '.' && has(tok[0], kInitialLetter);
    }
};

bool is_abbreviation(View word) {
    return parameters.abbreviations.count(Text(word)) != 0;
}

void first_pass(Token& t) {
    const View tok = t.tok;
    if (tok.size() == 1 && sentence_end(tok[0])) {
        t.sentbreak = true;
    } else if (t.is_ellipsis()) {
        t.ellipsis = true;
    } else if (t.period_final && !(tok.size() >= 2 && tok[tok.size() - 2] == '.')) {
        Text low;
        lower(tok.substr(0, tok.size() - 1), low);
        const size_t dash = low.rfind(Char('-'));
        const View last = dash == Text::npos ? View(low) : View(low).substr(dash + 1);
        if (is_abbreviation(low) || is_abbreviation(last)) {
            t.abbr = true;
        } else {
            t.sentbreak = true;
        }
    }
}

long ortho_flags(View type) {
    const auto found = parameters.ortho_context.find(Text(type));
    return found == parameters.ortho_context.end() ? 0 : found->second;
}

enum class Starter { kNo, kYes, kUnknown };

Starter ortho_heuristic(const Token& t) {
    if (t.tok.size() == 1 && is_in(t.tok[0], {';', ':', ',', '.', '!', '?'})) return Starter::kNo;
    const long context = ortho_flags(t.type_no_sentperiod());
    if (t.first_upper() && (context & kLowerCase) && !(context & kMiddleUpper)) {
        return Starter::kYes;
    }
    if (t.first_lower() && ((context & kUpperCase) || !(context & kBeginLower))) {
        return Starter::kNo;
    }
    return Starter::kUnknown;
}

void second_pass(Token& t1, const Token& t2) {
    if (!t1.period_final) return;
    const View typ = t1.type_no_period();
    const View next_typ = t2.type_no_sentperiod();
    const bool initial = t1.is_initial();
    Text pair(typ);
    pair.push_back(kPairSeparator);
    pair.append(next_typ);
    if (parameters.collocations.count(pair)) {
        t1.sentbreak = false;
        t1.abbr = true;
        return;
    }
    if ((t1.abbr || t1.ellipsis) && !initial) {
        if (ortho_heuristic(t2) == Starter::kYes) {
            t1.sentbreak = true;
            return;
        }
        if (t2.first_upper() && parameters.starters.count(Text(next_typ))) {
            t1.sentbreak = true;
            return;
        }
    }
    if (initial || equals_ascii(typ, "##number##")) {
        const Starter starter = ortho_heuristic(t2);
        if (starter == Starter::kNo) {
            t1.sentbreak = false;
            t1.abbr = true;
            return;
        }
        if (starter == Starter::kUnknown && initial && t2.first_upper() &&
            !(ortho_flags(next_typ) & kLowerCase)) {
            t1.sentbreak = false;
            t1.abbr = true;
        }
    }
}

// text_contains_sentbreak: whether a token other than the last one ends a
// sentence, once annotated.
bool contains_break(View context) {
    std::vector<View> words;
    tokenize_words(context, words);
    std::vector<Token> tokens;
    tokens.reserve(words.size());
    for (View word : words) {
        tokens.emplace_back(word);
        first_pass(tokens.back());
    }
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        second_pass(tokens[i], tokens[i + 1]);
        if (tokens[i].sentbreak) return true;
    }
    return false;
}

// A candidate break: the end character at `end - 1`, what the lookahead
// took after it (`after`), and where the next token starts (or npos).
struct Candidate {
    size_t start;  // of the match (3.4.5: with its word)
    size_t end;
    size_t after_end;
    size_t next_token;
};

// The lookahead after an end character at `k`: other punctuation, or
// spaces and a token.
bool lookahead(View s, size_t j, Candidate& c) {
    const size_t n = s.size();
    if (j < n && non_word(s[j])) {
        c.after_end = j + 1;
        c.next_token = View::npos;
        return true;
    }
    if (j < n && punkt_space(s[j])) {
        size_t r = j;
        while (r < n && punkt_space(s[r])) ++r;
        if (r == n) return false;
        c.next_token = r;
        while (r < n && !punkt_space(s[r])) ++r;
        c.after_end = r;
        return true;
    }
    return false;
}

// 3.4.5: finditer of \S*[.?!](?=...): from each place the search resumes,
// the word runs to the next space, and the match ends at its last end
// character that the lookahead accepts.  `each` gets each candidate and its
// context (the match and what the lookahead took).
template <class Each>
void candidates_345(View s, Each&& each) {
    const size_t n = s.size();
    size_t p = 0;
    while (p < n) {
        if (punkt_space(s[p])) {
            ++p;
            continue;
        }
        size_t q = p;
        while (q < n && !punkt_space(s[q])) ++q;
        bool found = false;
        for (size_t k = q; k-- > p;) {
            Candidate c;
            if (sentence_end(s[k]) && lookahead(s, k + 1, c)) {
                c.start = p;
                c.end = k + 1;
                each(c, slice(s, p, c.after_end));
                p = k + 1;
                found = true;
                break;
            }
        }
        if (!found) p = q;
    }
}

bool ascii_whitespace(Char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C;
}

// 3.10.4: _match_potential_end_contexts.  Each end character that the
// lookahead accepts is a match; its word is what follows the last ASCII
// whitespace before it (searched back to where the previous word ended),
// and a match whose word the next one's overlaps is dropped.  `each` gets
// each candidate and its context (its word, the match and what the
// lookahead took).
template <class Each>
void candidates_3104(View s, Each&& each) {
    const size_t n = s.size();
    Span previous_slice{0, 0};
    bool have_previous = false;
    Candidate previous{};
    Text context;
    auto emit = [&](const Candidate& c, Span word) {
        context.clear();
        if (word.start < word.end) context.append(slice(s, word.start, word.end));
        context.append(slice(s, c.start, c.after_end));
        each(c, View(context));
    };
    for (size_t k = 0; k < n; ++k) {
        Candidate c;
        if (!sentence_end(s[k]) || !lookahead(s, k + 1, c)) continue;
        c.start = k;
        c.end = k + 1;
        // before_text = text[previous_slice.stop : match.start()]
        size_t last_space = 0;  // its index in before_text; 0 for none
        for (size_t i = k; i-- > previous_slice.end;) {
            if (ascii_whitespace(s[i])) {
                last_space = i - previous_slice.end;
                break;
            }
        }
        const size_t word_start =
            last_space ? last_space + previous_slice.end + 1 : previous_slice.start;
        const Span word{word_start, k};
        if (have_previous && previous_slice.end <= word.start) emit(previous, previous_slice);
        previous = c;
        previous_slice = word;
        have_previous = true;
    }
    if (have_previous) emit(previous, previous_slice);
}

// re_boundary_realignment.match(text[start:end]): closing punctuation and
// what ends it.  Returns whether it matched, with the length of the match
// and of its rstrip().
bool realignment(View s, size_t start, size_t end, size_t& length, size_t& stripped) {
    const View sub = slice(s, start, end);
    auto closing = [](Char c) {
        if (is_in(c, {'"', '\'', ')', ']', '}'})) return true;
        return new_release() && is_in(c, {0x2018, 0x2019, 0x201C, 0x201D, 0xAB, 0xBB});
    };
    for (size_t m = 1; m <= sub.size() && closing(sub[m - 1]); ++m) {
        // (?:\s+|(?=--)|$), $ of MULTILINE: the end or a newline
        if (m < sub.size() && has(sub[m], kRealignSpace)) {
            length = m;
            while (length < sub.size() && has(sub[length], kRealignSpace)) ++length;
        } else if (m + 1 < sub.size() && sub[m] == '-' && sub[m + 1] == '-') {
            length = m;
        } else if (m == sub.size() || sub[m] == '\n') {
            length = m;
        } else {
            continue;
        }
        stripped = length;
        while (stripped > 0 && has(sub[stripped - 1], kSpace)) --stripped;
        return true;
    }
    return false;
}

}  // namespace

void sentence_spans(View s, std::vector<Span>& spans) {
    spans.clear();
    classify(s);
    // _slices_from_text
    std::vector<Span> slices;
    size_t last_break = 0;
    size_t decided = 0;
    auto decide = [&](const Candidate& c, View context) {
        check_signals(++decided, 4096);
        if (!contains_break(context)) return;
        slices.push_back({last_break, c.end});
        last_break = c.next_token != View::npos ? c.next_token : c.end;
    };
    if (new_release()) {
        candidates_3104(s, decide);
    } else {
        candidates_345(s, decide);
    }
    size_t stripped = s.size();
    while (stripped > 0 && has(s[stripped - 1], kSpace)) --stripped;
    slices.push_back({last_break, stripped});
    // _realign_boundaries
    size_t realign = 0;
    for (size_t i = 0; i < slices.size(); ++i) {
        const Span first{slices[i].start + realign, slices[i].end};
        if (i + 1 == slices.size()) {
            if (first.start < first.end) spans.push_back(first);
            continue;
        }
        const Span second = slices[i + 1];
        size_t length, kept;
        if (second.start < second.end && realignment(s, second.start, second.end, length, kept)) {
            spans.push_back({first.start, second.start + kept});
            realign = length;
        } else {
            realign = 0;
            if (first.start < first.end) spans.push_back(first);
        }
    }
}

bool word_tokenize(View text, Tokens& tokens) {
    std::vector<Span> spans;
    sentence_spans(text, spans);
    Tokens words;
    for (const Span& span : spans) {
        if (!treebank_tokenize(slice(text, span.start, span.end), words)) return false;
    }
    for (size_t i = 0; i < words.size(); ++i) tokens.add(words[i]);
    return true;
}

}  // namespace forumtext
