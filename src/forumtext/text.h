// Text as code points, and its way in and out of the interpreter.
//
// The engine works on UTF-32 copies of the interpreter's strings: `str` on
// 3, `unicode` on 2.7 (a wide build, whose code units are code points).
// Byte strings are never read as text here: on 2.7 the callers hand them to
// NLTK, whose rules for them differ.
#pragma once

#include "common/python.h"
#include "common/ref.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace forumtext {

using Char = char32_t;
using Text = std::u32string;
using View = std::u32string_view;

// Whether `object` is exactly the interpreter's text type (`unicode` on 2.7,
// `str` on 3): a subclass may change what NLTK's string methods do.
bool is_text(PyObject* object) noexcept;

// Appends the code points of text[start:end] of a text object to `out`.
// The object must be text (is_text); the bounds are clipped to it.
void append_text(PyObject* object, Py_ssize_t start, Py_ssize_t end, Text& out);

inline void read_text(PyObject* object, Text& out) {
    out.clear();
    append_text(object, 0, PY_SSIZE_T_MAX, out);
}

// A new text object of these code points.  Throws.
common::Ref make_text(View text);

// A view of `count` code points of `text` from `start`.
inline View slice(View text, size_t start, size_t end) {
    return text.substr(start, end - start);
}

inline bool is_ascii(View text) {
    for (Char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Code points of an ASCII literal, for comparisons.
inline bool equals_ascii(View text, const char* literal) {
    size_t i = 0;
    for (; literal[i] != '\0'; ++i) {
        if (i >= text.size() || text[i] != static_cast<unsigned char>(literal[i])) return false;
    }
    return i == text.size();
}

inline bool starts_with_ascii(View text, size_t at, const char* literal) {
    for (size_t i = 0; literal[i] != '\0'; ++i) {
        if (at + i >= text.size() || text[at + i] != static_cast<unsigned char>(literal[i])) {
            return false;
        }
    }
    return true;
}

inline void append_ascii(Text& out, const char* literal) {
    for (; *literal != '\0'; ++literal) out.push_back(static_cast<unsigned char>(*literal));
}

// Every `every` steps of a long loop, a pending signal (Ctrl-C) is taken:
// its handler runs, and an exception it raises stops the loop.  Throws.
void check_signals(size_t step, size_t every);

// A list of tokens: their code points one after another in `chars`, and
// where each ends.
class Tokens {
  public:
    size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    View operator[](size_t i) const noexcept {
        const size_t start = i == 0 ? 0 : ends_[i - 1];
        return View(chars_).substr(start, ends_[i] - start);
    }
    void add(View token) {
        chars_.append(token);
        ends_.push_back(chars_.size());
    }
    void clear() noexcept {
        chars_.clear();
        ends_.clear();
    }

  private:
    Text chars_;
    std::vector<size_t> ends_;
};

// The tokens as a new list of text objects.  Throws.
common::Ref make_list(const Tokens& tokens);

// Reads a list of text objects into `tokens`: false (and nothing read) when
// it is not a list or an item is not text.
bool read_tokens(PyObject* list, Tokens& tokens);

}  // namespace forumtext
