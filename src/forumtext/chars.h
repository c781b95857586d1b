// What each code point is, by the rules of the regular-expression engines
// and string methods that NLTK's tokenizers run.
//
// The engines do not agree on Unicode: on 2.7 NLTK 3.4.5 compiles most of
// its tokenizer's patterns without re.UNICODE (ASCII classes) and the rest
// with it (2.7's tables); on 3 NLTK 3.10.4 compiles most of them with the
// `regex` package (its own, newer tables, where \w takes combining marks and
// \s leaves out U+001C to U+001F) and the contractions with `re` (the
// interpreter's tables).  So the classes are not computed here: a Python
// classifier, set at load time, runs each class's own compiled pattern on
// each code point, the first time the engine meets it, and the answers are
// kept for the life of the process.  The interpreter's own string methods on
// one character (isspace, isupper, islower, isdigit) come from its C API.
#pragma once

#include "common/python.h"
#include "forumtext/text.h"

#include <cstdint>

namespace forumtext {

enum CharClass : uint32_t {
    // \w of the word tokenizer's rule for an opening single quote
    kTokenizerWord = 1u << 0,
    // \s of its rule for a closing period (and on 3 of its run of spaces)
    kTokenizerSpace = 1u << 1,
    // \d of its rule for a comma or a colon
    kTokenizerDigit = 1u << 2,
    // \w of the contraction rules' word boundaries
    kContractionWord = 1u << 3,
    // \s after "wanna"
    kContractionSpace = 1u << 4,
    // \s of the word tokenizer's second closing-period rule
    kFinalPeriodSpace = 1u << 5,
    // \s of Punkt's word tokenizer and of its period contexts
    kPunktSpace = 1u << 6,
    // \s of Punkt's realignment of closing punctuation
    kRealignSpace = 1u << 7,
    // \d of Punkt's number types
    kNumberDigit = 1u << 8,
    // [^\W\d] of Punkt's initials
    kInitialLetter = 1u << 9,
    // a code point that one of the case-insensitive rules takes for an
    // ASCII letter other than itself (U+017F for "s", U+0130 for "i"):
    // a sentence that holds one goes to NLTK
    kCaseFolds = 1u << 10,
    // what the classifier answers
    kClassifierBits = (1u << 11) - 1,
    // the interpreter's own methods on a one-character string
    kSpace = 1u << 11,
    kUpper = 1u << 12,
    kLower = 1u << 13,
    kDigit = 1u << 14,
    kKnown = 1u << 31,
};

// Sets the classifier: a callable that takes a text of distinct code points
// and returns a list of one integer per code point, its classes.  Forgets
// what earlier classifiers said.
void set_classifier(PyObject* classifier);

bool have_classifier() noexcept;

// Classifies every code point of `text` not yet known.  Throws.
void classify(View text);

namespace detail {

constexpr Char kCodePoints = 0x110000;
constexpr Char kBlock = 256;

// Two levels: a block of 256 code points is allocated when one of them is
// first classified, so that a process holds only the blocks its texts use.
extern uint32_t* blocks[kCodePoints / kBlock];

uint32_t classify_one(Char c);

}  // namespace detail

// The classes of a code point already known (classify); 0 for one never
// classified.
inline uint32_t known_classes(Char c) noexcept {
    if (c >= detail::kCodePoints) return 0;
    const uint32_t* block = detail::blocks[c / detail::kBlock];
    return block ? block[c % detail::kBlock] : 0;
}

// The classes of `c`, classifying it first if it is new.  Throws.
inline uint32_t classes_of(Char c) {
    const uint32_t classes = known_classes(c);
    return (classes & kKnown) ? classes : detail::classify_one(c);
}

inline bool has(Char c, uint32_t classes) { return (classes_of(c) & classes) != 0; }

// The interpreter's str.isspace() of one character, without the table.
bool is_space(Char c) noexcept;

}  // namespace forumtext
