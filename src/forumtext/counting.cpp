#include "common/python.h"
#include "forumtext/counting.h"

#include "common/error.h"
#include "forumtext/punkt.h"
#include "forumtext/tagger.h"
#include "forumtext/text.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace forumtext {

namespace {

using common::own;
using common::Ref;

// A counting table that keeps its keys in the order they first came.
class Table {
  public:
    void add(View key, size_t count = 1) {
        const auto found = index_.find(Text(key));
        if (found != index_.end()) {
            counts_[found->second] += count;
            return;
        }
        index_.emplace(Text(key), keys_.size());
        keys_.emplace_back(key);
        counts_.push_back(count);
    }

    // (keys, counts) as two new lists.
    Ref result() const {
        Ref keys = own(PyList_New(static_cast<Py_ssize_t>(keys_.size())));
        Ref counts = own(PyList_New(static_cast<Py_ssize_t>(keys_.size())));
        for (size_t i = 0; i < keys_.size(); ++i) {
            PyList_SET_ITEM(keys.get(), static_cast<Py_ssize_t>(i), make_text(keys_[i]).release());
            PyList_SET_ITEM(counts.get(), static_cast<Py_ssize_t>(i),
                            common::own(common::new_int_from_size(
                                            static_cast<Py_ssize_t>(counts_[i])))
                                .release());
        }
        return own(PyTuple_Pack(2, keys.get(), counts.get()));
    }

  private:
    std::unordered_map<Text, size_t> index_;
    std::vector<Text> keys_;
    std::vector<size_t> counts_;
};

// string.punctuation: a word that is a piece of it (the empty word
// included) is punctuation to the module's phrase filter.
constexpr std::string_view kPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

bool is_punctuation(View word) {
    if (word.size() > kPunctuation.size()) return false;
    std::string ascii;
    for (Char c : word) {
        if (c >= 0x80) return false;
        ascii.push_back(static_cast<char>(c));
    }
    return kPunctuation.find(ascii) != std::string_view::npos;
}

void count_phrases(const Tokens& words, size_t length, Table& table, Text& key) {
    size_t run = 0;  // words without punctuation up to this one
    for (size_t end = 1; end <= words.size(); ++end) {
        if (is_punctuation(words[end - 1])) {
            run = 0;
            continue;
        }
        if (++run < length) continue;
        key.clear();
        for (size_t i = end - length; i < end; ++i) {
            if (i > end - length) key.push_back(' ');
            key.append(words[i]);
        }
        table.add(key);
    }
}

bool starts_with(View text, const char* prefix) { return starts_with_ascii(text, 0, prefix); }

// The chunks of "NP: {<JJ>?<NN.*>}", leftmost first: an adjective tagged
// JJ and a noun, or a noun, whose tag starts with NN; each key is its
// words joined by spaces.
void count_topics(const Tokens& words, const std::vector<uint32_t>& tags, Table& table,
                  Text& key) {
    for (size_t i = 0; i < words.size();) {
        const View tag = tag_text(tags[i]);
        if (equals_ascii(tag, "JJ") && i + 1 < words.size() &&
            starts_with(tag_text(tags[i + 1]), "NN")) {
            key.assign(words[i]);
            key.push_back(' ');
            key.append(words[i + 1]);
            table.add(key);
            i += 2;
        } else if (starts_with(tag, "NN")) {
            table.add(words[i]);
            i += 1;
        } else {
            i += 1;
        }
    }
}

}  // namespace

Ref count_piece(const Piece& piece) {
    // Phrases of no words or fewer go through nltk's ngrams (the Python
    // side's road).
    if (!punkt_loaded() || (piece.kind == Piece::kTopics && !tagger_loaded()) ||
        (piece.kind == Piece::kPhrases && piece.length < 1)) {
        return Ref::borrow(Py_False);
    }
    Text window;
    append_text(piece.text, piece.start, piece.end, window);
    std::vector<Span> spans;
    sentence_spans(window, spans);
    size_t last = spans.size();
    if (piece.cut >= 0) {
        const size_t cut = static_cast<size_t>(piece.cut);
        bool accepted = false;
        for (const Span& span : spans) accepted = accepted || span.start == cut;
        if (!accepted) return Ref::borrow(Py_None);
        last = 0;
        while (last < spans.size() && spans[last].end <= cut) ++last;
    }
    Table table;
    Tokens words;
    std::vector<uint32_t> tags;
    Text key;
    const size_t length = static_cast<size_t>(piece.length);
    for (size_t s = 0; s < last; ++s) {
        const View sentence = slice(window, spans[s].start, spans[s].end);
        words.clear();
        const bool tokenized = word_tokenize(sentence, words);
        if (piece.kind == Piece::kPhrases) {
            if (!tokenized) {
                Ref text = make_text(sentence);
                Ref tokens = own(PyObject_CallFunctionObjArgs(piece.fallback, text.get(), nullptr));
                if (!read_tokens(tokens.get(), words)) return Ref::borrow(Py_False);
            }
            count_phrases(words, length, table, key);
            continue;
        }
        if (tokenized && !words.empty() && tag(words, tags)) {
            count_topics(words, tags, table, key);
            continue;
        }
        // NLTK's own pipeline on this sentence gives its keys.
        Ref text = make_text(sentence);
        Ref keys = own(PyObject_CallFunctionObjArgs(piece.fallback, text.get(), nullptr));
        if (!read_tokens(keys.get(), words)) return Ref::borrow(Py_False);
        for (size_t i = 0; i < words.size(); ++i) table.add(words[i]);
    }
    return table.result();
}

}  // namespace forumtext
