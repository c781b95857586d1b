// NLTK's averaged perceptron tagger (what nltk.pos_tag runs) over its own
// loaded model, copied into flat arrays.
//
// A token found in the model's tag dictionary takes its tag; any other is
// scored: each label's score is the sum of the weights of the token's 14
// features, added in the order in which NLTK's predict() iterates its
// feature dict (insertion order on 3, the slot order of a 2.7 dict, which
// follows 2.7's string hash and the interpreter's hash secret), and the
// best score wins, the larger label on a tie, as max() over
// (score, label) decides.
#pragma once

#include "common/python.h"
#include "forumtext/text.h"

#include <cstdint>
#include <vector>

namespace forumtext {

// Copies NLTK's model: `weights` (a dict from feature to a dict from label
// to float), `tagdict` (a dict from word to tag) and `classes` (the
// labels).  Raises ValueError for a model this engine cannot hold exactly
// (a string that is not ASCII text, a weight that is not a float).  Throws.
void load_tagger(PyObject* weights, PyObject* tagdict, PyObject* classes);

bool tagger_loaded() noexcept;

// The tag of each token, as indices (tag_object, tag_text).  Returns false
// when NLTK must tag these tokens (where its tagger would raise).  Throws.
bool tag(const Tokens& tokens, std::vector<uint32_t>& tags);

// The model's own tag object (borrowed) and its text.
PyObject* tag_object(uint32_t tag) noexcept;
View tag_text(uint32_t tag) noexcept;

// The summation order of each scored token's features, as the features'
// texts: for the tests, which hold it against NLTK's own feature dicts.
// Returns false as tag does.  Throws.
bool feature_order(const Tokens& tokens, std::vector<Text>& features);

}  // namespace forumtext
