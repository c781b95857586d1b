// The word tokenizer that nltk.word_tokenize runs on each sentence: NLTK's
// improved Treebank tokenizer, a fixed list of regular-expression rewrites
// and a split at whitespace, done here rewrite by rewrite as each release
// of NLTK writes them.
#pragma once

#include "common/python.h"
#include "forumtext/text.h"

namespace forumtext {

// Appends the tokens of `sentence` to `tokens`, as the tokenizer of the
// release being reproduced gives them.  Returns false, adding nothing, when
// the sentence holds a code point that a case-insensitive rule could take
// for an ASCII letter: NLTK must do that one.  Throws.
bool treebank_tokenize(View sentence, Tokens& tokens);

}  // namespace forumtext
