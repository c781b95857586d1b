#include "common/python.h"
#include "forumtext/counting.h"

#include "common/error.h"
#include "forumtext/punkt.h"
#include "forumtext/tagger.h"
#include "forumtext/text.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace forumtext {

namespace {

using common::own;
using common::Ref;

// A counting table that keeps its keys in the order they first came: the
// keys' characters one after another, an open-addressing index of them,
// and their counts (a piece of a million characters has some 200,000
// keys: this holds them in about a third of what a map of strings takes).
class Table {
  public:
    Table() : slots_(1024, 0) {}

    void add(View key, uint64_t count = 1) {
        const uint64_t hash = hash_of(key);
        size_t slot = hash & (slots_.size() - 1);
        while (uint32_t entry = slots_[slot]) {
            const size_t index = entry - 1;
            if (hashes_[index] == static_cast<uint32_t>(hash) && key_of(index) == key) {
                counts_[index] += count;
                return;
            }
            slot = (slot + 1) & (slots_.size() - 1);
        }
        starts_.push_back(chars_.size());
        chars_.append(key);
        hashes_.push_back(static_cast<uint32_t>(hash));
        counts_.push_back(count);
        slots_[slot] = static_cast<uint32_t>(counts_.size());
        if (counts_.size() * 2 > slots_.size()) grow();
    }

    // (keys, counts): the keys joined by newlines (no key holds one: they
    // are tokens joined by spaces, and no token holds whitespace) and
    // their counts as native 64-bit integers.  New references.
    Ref packed() const {
        Text joined;
        joined.reserve(chars_.size() + counts_.size());
        for (size_t i = 0; i < counts_.size(); ++i) {
            if (i > 0) joined.push_back('\n');
            joined.append(key_of(i));
        }
        Ref keys = make_text(joined);
        Ref counts = own(PyBytes_FromStringAndSize(
            reinterpret_cast<const char*>(counts_.data()),
            static_cast<Py_ssize_t>(counts_.size() * sizeof(uint64_t))));
        Ref number = own(common::new_int_from_size(static_cast<Py_ssize_t>(counts_.size())));
        return own(PyTuple_Pack(3, keys.get(), counts.get(), number.get()));
    }

  private:
    static uint64_t hash_of(View key) {
        uint64_t hash = 0xcbf29ce484222325ULL;
        for (Char c : key) hash = (hash ^ c) * 0x100000001b3ULL;
        return hash ^ (hash >> 29);
    }

    View key_of(size_t index) const {
        const size_t end = index + 1 < starts_.size() ? starts_[index + 1] : chars_.size();
        return View(chars_).substr(starts_[index], end - starts_[index]);
    }

    void grow() {
        std::vector<uint32_t> slots(slots_.size() * 2, 0);
        for (size_t index = 0; index < counts_.size(); ++index) {
            size_t slot = hash_of(key_of(index)) & (slots.size() - 1);
            while (slots[slot]) slot = (slot + 1) & (slots.size() - 1);
            slots[slot] = static_cast<uint32_t>(index + 1);
        }
        slots_.swap(slots);
    }

    Text chars_;
    std::vector<size_t> starts_;
    std::vector<uint32_t> hashes_;
    std::vector<uint64_t> counts_;
    std::vector<uint32_t> slots_;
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
    return table.packed();
}

}  // namespace forumtext

namespace forumtext {

Ref unpack(PyObject* keys, PyObject* counts, Py_ssize_t n) {
    if (!is_text(keys) || !PyBytes_Check(counts) || n < 0 ||
        PyBytes_GET_SIZE(counts) != n * static_cast<Py_ssize_t>(sizeof(uint64_t))) {
        common::raise(PyExc_ValueError, "not the counts of a piece");
    }
    Ref list = own(PyList_New(n));
    Ref numbers = own(PyList_New(n));
    if (n > 0) {
        Ref separator = make_text(U"\n");
        Ref parts = own(PyUnicode_Split(keys, separator.get(), -1));
        if (PyList_GET_SIZE(parts.get()) != n) {
            common::raise(PyExc_ValueError, "not the counts of a piece");
        }
        const char* bytes = PyBytes_AS_STRING(counts);
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* key = PyList_GET_ITEM(parts.get(), i);
            Py_INCREF(key);
            PyList_SET_ITEM(list.get(), i, key);
            uint64_t count;
            std::memcpy(&count, bytes + i * sizeof(uint64_t), sizeof count);
            PyList_SET_ITEM(numbers.get(), i,
                            own(common::new_int_from_size(static_cast<Py_ssize_t>(count)))
                                .release());
        }
    }
    return own(PyTuple_Pack(2, list.get(), numbers.get()));
}

void add(PyObject* table, PyObject* keys, PyObject* counts) {
    if (!PyDict_CheckExact(table)) common::raise(PyExc_TypeError, "the table must be a dict");
    Ref key_iterator = own(PyObject_GetIter(keys));
    Ref count_iterator = own(PyObject_GetIter(counts));
    while (true) {
        Ref key = Ref::steal(PyIter_Next(key_iterator.get()));
        if (!key) break;
        Ref count = Ref::steal(PyIter_Next(count_iterator.get()));
        if (!count) break;
        // `if key in table: table[key] += number else: table[key] = number`
        const int found = common::check(PyDict_Contains(table, key.get()));
        if (found) {
            Ref old = Ref::borrow(PyDict_GetItem(table, key.get()));
            if (!old) common::raise(PyExc_KeyError, "a key of the table went away");
            Ref sum = own(PyNumber_InPlaceAdd(old.get(), count.get()));
            common::check(PyDict_SetItem(table, key.get(), sum.get()));
        } else {
            common::check(PyDict_SetItem(table, key.get(), count.get()));
        }
    }
    if (PyErr_Occurred()) common::throw_pending();
}

}  // namespace forumtext
