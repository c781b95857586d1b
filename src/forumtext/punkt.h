// NLTK's Punkt sentence tokenizer (what nltk.sent_tokenize runs) over its
// own English parameters, and nltk.word_tokenize, which splits a text with
// it before the word tokenizer runs on each sentence.
#pragma once

#include "common/python.h"
#include "forumtext/text.h"

#include <vector>

namespace forumtext {

struct Span {
    size_t start;
    size_t end;
};

// Copies Punkt's parameters: the abbreviation types, the collocations
// (pairs of types), the sentence starters and the orthographic contexts (a
// dict from type to flags).  Raises ValueError for strings this engine
// cannot read exactly.  Throws.
void load_punkt(PyObject* abbreviations, PyObject* collocations, PyObject* starters,
                PyObject* ortho_context);

bool punkt_loaded() noexcept;

// The sentences of `text`, as PunktSentenceTokenizer.span_tokenize gives
// them.  Throws.
void sentence_spans(View text, std::vector<Span>& spans);

// nltk.word_tokenize(text): the word tokens of each of Punkt's sentences of
// `text`, appended.  Returns false, adding nothing, where NLTK must do it
// (treebank.h).  Throws.
bool word_tokenize(View text, Tokens& tokens);

}  // namespace forumtext
