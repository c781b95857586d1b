// The sentence split of the language analyses: nltk.sent_tokenize(text).
//
// On 3, NLTK (3.10) runs every regular-expression match under a time limit
// (nltk.redos.DEFAULT_TIMEOUT, 5 s), measured in the processor time of the
// whole process from the moment the match starts.  Its Punkt sentence split
// walks one match iterator over the whole text and decides each possible
// break while that iterator waits, so the limit bounds the split of the
// whole text: the joined bodies of some 28,000 questions take longer than
// that on a slow machine, or where other threads of the process are busy.
//
// So a long text is handed to NLTK's own sent_tokenize in pieces, each
// ending just after a word that follows ". " and begins with a letter or a
// digit, the piece holding that word as well (which ends in ASCII white
// space).  Punkt decides each break from the words on either side of it, so
// on such a piece it makes every decision before the cut as on the whole
// text; where one of its sentences starts at a cut of that form, the
// sentences before are those of the whole text, and the next piece starts
// there.  A piece in which no sentence starts at such a cut is split again
// with twice the length.  What comes back is the list of every piece's
// sentences, in order: the strings that one call on the whole text returns.
#include "common/python.h"
#include "forumstat/nltk_calls.h"

#include <cstring>
#include <vector>

#include "common/call.h"
#include "common/error.h"
#include "common/module.h"
#include "forumstat/constants.h"

namespace forumstat {

using common::own;
using common::Ref;

namespace {

#if PY_MAJOR_VERSION >= 3

// The length (characters) of a piece, and the length of text from which the
// text is cut at all.  The split takes about 0.2 to 0.4 us a character, so a
// piece takes a small part of NLTK's limit even on a much slower machine or
// with many busy threads; the pieces cost a few per cent of the split.
constexpr Py_ssize_t kPieceLength = 100000;

// The characters of a ready str, read in place.
class Characters {
  public:
    explicit Characters(PyObject* text) noexcept
        : kind_(PyUnicode_KIND(text)), data_(PyUnicode_DATA(text)),
          length_(PyUnicode_GET_LENGTH(text)) {}
    Py_ssize_t length() const noexcept { return length_; }
    Py_UCS4 operator[](Py_ssize_t i) const noexcept { return PyUnicode_READ(kind_, data_, i); }

  private:
    int kind_;
    const void* data_;
    Py_ssize_t length_;
};

bool is_ascii_space(Py_UCS4 c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Where the word (run of non-space characters) at `start` ends, when an
// ASCII white-space character follows it, which the split's own patterns
// also take for white space; -1 otherwise (the text ends first, or another
// space follows).
Py_ssize_t word_end(const Characters& text, Py_ssize_t start) noexcept {
    for (Py_ssize_t i = start; i < text.length(); ++i) {
        const Py_UCS4 c = text[i];
        if (Py_UNICODE_ISSPACE(c)) return is_ascii_space(c) ? i : -1;
    }
    return -1;
}

// Whether a piece may end at `position`: just after ". ", at a letter or a
// digit, whose word word_end finds.
bool is_cut(const Characters& text, Py_ssize_t position) noexcept {
    return position >= 2 && position < text.length() && text[position - 2] == '.' &&
           text[position - 1] == ' ' && Py_UNICODE_ISALNUM(text[position]) &&
           word_end(text, position) >= 0;
}

// The first position from `from` on at which is_cut allows a cut; -1 if
// none.
Py_ssize_t next_cut(const Characters& text, Py_ssize_t from) noexcept {
    for (Py_ssize_t position = from < 2 ? 2 : from; position < text.length(); ++position) {
        if (is_cut(text, position)) return position;
    }
    return -1;
}

bool equals_ascii(PyObject* object, const char* text) noexcept {
    return object != nullptr && PyUnicode_CheckExact(object) &&
           PyUnicode_CompareWithASCIIString(object, text) == 0;
}

bool ends_with_ascii(PyObject* object, const char* suffix) noexcept {
    if (object == nullptr || !PyUnicode_CheckExact(object)) return false;
    if (common::text_length(object) < 0) {
        PyErr_Clear();
        return false;
    }
    const Characters text(object);
    const Py_ssize_t length = static_cast<Py_ssize_t>(std::strlen(suffix));
    if (text.length() < length) return false;
    for (Py_ssize_t i = 0; i < length; ++i) {
        if (text[text.length() - length + i] != static_cast<unsigned char>(suffix[i])) return false;
    }
    return true;
}

// Whether `function` is the sent_tokenize that NLTK's nltk.tokenize
// defines: a plain function of that module, whose code is NLTK's own
// function of that name (not a wrapper made with functools.wraps, which
// takes its names but has code of its own).  Reads fields only: runs no
// code.
bool is_nltks_sent_tokenize(PyObject* function) noexcept {
    if (Py_TYPE(function) != &PyFunction_Type) return false;
    auto code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function));
    return equals_ascii(PyFunction_GET_MODULE(function), "nltk.tokenize") &&
           equals_ascii(code->co_name, "sent_tokenize") &&
           ends_with_ascii(code->co_filename, "/nltk/tokenize/__init__.py");
}

// Where each of `sentences`, what the split returned for `piece`, starts in
// it: each must be an exact str that follows the one before it after white
// space only, as the split's own sentences do.  False when they are not
// such a list; throws.
bool locate(PyObject* piece, PyObject* sentences, std::vector<Py_ssize_t>& starts) {
    starts.clear();
    if (!PyList_CheckExact(sentences)) return false;
    const Characters text(piece);
    Py_ssize_t position = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sentences); ++i) {
        PyObject* sentence = PyList_GET_ITEM(sentences, i);
        if (!PyUnicode_CheckExact(sentence)) return false;
        const Py_ssize_t length = common::check_size(common::text_length(sentence));
        if (length == 0) return false;
        while (!common::check(PyUnicode_Tailmatch(piece, sentence, position, text.length(), -1))) {
            if (position == text.length() || !Py_UNICODE_ISSPACE(text[position])) return false;
            ++position;
        }
        starts.push_back(position);
        position += length;
    }
    return true;
}

// Appends the first `count` items of the list `items` to the list `to`.
void extend(PyObject* to, PyObject* items, Py_ssize_t count) {
    const Py_ssize_t end = PyList_GET_SIZE(to);
    Ref head = own(PyList_GetSlice(items, 0, count));
    common::check(PyList_SetSlice(to, end, end, head.get()));
}

// `function`(text), NLTK's own sent_tokenize, on pieces of the exact str
// `text` (see the top of this file).  Returns a new reference; throws.
Ref split_in_pieces(PyObject* function, PyObject* text) {
    const Characters characters(text);
    const Py_ssize_t length = characters.length();
    Ref all = own(PyList_New(0));
    std::vector<Py_ssize_t> starts;
    Py_ssize_t start = 0;
    Py_ssize_t piece_length = kPieceLength;
    for (;;) {
        const Py_ssize_t cut =
            length - start > piece_length ? next_cut(characters, start + piece_length) : -1;
        if (cut < 0) {
            if (start == 0) return common::call_one(function, text);
            Ref rest = own(PyUnicode_Substring(text, start, length));
            Ref sentences = common::call_one(function, rest.get());
            if (!PyList_CheckExact(sentences.get())) return common::call_one(function, text);
            extend(all.get(), sentences.get(), PyList_GET_SIZE(sentences.get()));
            return all;
        }
        Ref piece = own(PyUnicode_Substring(text, start, word_end(characters, cut)));
        Ref sentences = common::call_one(function, piece.get());
        if (!locate(piece.get(), sentences.get(), starts)) {
            // Not what NLTK's split returns: the whole text in one call.
            return common::call_one(function, text);
        }
        // The last sentence after the first that starts at a cut, up to the
        // piece's own cut.
        size_t next = 0;
        for (size_t i = starts.size(); i-- > 1;) {
            const Py_ssize_t at = starts[i];
            if (at <= cut - start && is_cut(characters, start + at)) {
                next = i;
                break;
            }
        }
        if (next == 0) {
            piece_length = piece_length > length / 2 ? length : 2 * piece_length;
            continue;
        }
        extend(all.get(), sentences.get(), static_cast<Py_ssize_t>(next));
        start += starts[next];
        piece_length = kPieceLength;
    }
}

#endif  // PY_MAJOR_VERSION >= 3

}  // namespace

Ref sent_tokenize(PyObject* text) {
#if PY_MAJOR_VERSION >= 3
    Ref nltk = common::lookup_global(k.nltk);
    Ref function = common::attribute(nltk.get(), k.sent_tokenize);
    if (PyUnicode_CheckExact(text) && common::check_size(common::text_length(text)) > kPieceLength &&
        is_nltks_sent_tokenize(function.get())) {
        return split_in_pieces(function.get(), text);
    }
    return common::call_one(function.get(), text);
#else
    return call_nltk(k.sent_tokenize, text);
#endif
}

}  // namespace forumstat
