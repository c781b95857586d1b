// The report's counting of one piece of a text: its sentences by Punkt,
// then for the phrases the n-grams of each sentence's words without
// punctuation, for the topics the noun-phrase chunks of each sentence's
// tagged words ("NP: {<JJ>?<NN.*>}"), each key counted in a table that
// keeps the order in which keys first appear.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumtext {

// The sentences of one piece of a text, to count.
struct Piece {
    enum Kind { kPhrases, kTopics } kind = kPhrases;
    PyObject* sentences = nullptr;  // a list of texts (borrowed)
    Py_ssize_t length = 4;          // of the phrases
    // Called with a sentence that the engine cannot do exactly: for the
    // phrases it returns nltk.word_tokenize's tokens, for the topics the
    // sentence's topic keys as NLTK finds them.
    PyObject* fallback = nullptr;
};

// False when the engine cannot count these sentences at all (NLTK must: a
// sentence is no text, or a fallback gave tokens that are not text); else
// (keys, counts, n): the n distinct keys in the order they first appear,
// in UTF-8 (surrogates too) each ended by a newline, and their counts,
// seven bits a byte, two byte strings (unpack makes the two lists of
// them).  Returns a new reference; throws.
common::Ref count_sentences(const Piece& piece);

// The lists (keys, counts) of count_sentences's `keys`, `counts` and `n`.
// Returns a new reference; throws.
common::Ref unpack(PyObject* keys, PyObject* counts, Py_ssize_t n);

// A table that adds up the pieces' counts of a text in text order, as a
// capsule: it holds the keys in UTF-8 and their counts, and makes the
// Python dict only at the end.  New reference; throws.
common::Ref new_table();

// Adds a piece's packed counts (count_sentences) to the table.  ValueError,
// the table unchanged, for what is not a piece's counts.  Throws.
void merge_packed(PyObject* table, PyObject* keys, PyObject* counts, Py_ssize_t n);

// Adds the lists (keys, counts) of a piece counted by NLTK; false, the
// table unchanged, when a key is not text or a count not an int from 0.
// Throws.
bool merge_lists(PyObject* table, PyObject* keys, PyObject* counts);

// The table's dict: its keys in the order they first came, with their
// counts.  New reference; throws.
common::Ref table_dict(PyObject* table);

// chunks.add(table, (keys, counts)) done here, with the same dict
// operations in the same order: each key looked up, its count added in
// place where it is there, else stored.  Throws.
void add(PyObject* table, PyObject* keys, PyObject* counts);

}  // namespace forumtext
