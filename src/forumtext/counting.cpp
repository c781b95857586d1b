#include "common/python.h"
#include "forumtext/counting.h"

#include "common/error.h"
#include "forumtext/punkt.h"
#include "forumtext/tagger.h"
#include "forumtext/text.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace forumtext {

namespace {

using common::own;
using common::Ref;

// Code points as UTF-8 bytes, surrogates included (as three bytes each):
// what a worker holds and sends of its keys, about a byte a character for
// the Latin text of a forum instead of four.
void append_utf8(std::string& out, Char c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The code points of bytes that append_utf8 wrote; false for others.
bool decode_utf8(std::string_view bytes, Text& out) {
    out.clear();
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        size_t more;
        Char c;
        if (b < 0x80) {
            c = b;
            more = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            more = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            more = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            more = 3;
        } else {
            return false;
        }
        if (more > 0 && i + more >= bytes.size()) return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        out.push_back(c);
        i += 1 + more;
    }
    return true;
}

// A counting table that keeps its keys in the order they first came: the
// keys' UTF-8 bytes one after another, each ended by a newline (no key
// holds one: keys are tokens joined by spaces, and no token holds
// whitespace), an open-addressing index of them, and their counts.
class Table {
  public:
    Table() : slots_(1024, 0) {}

    void add(View key, uint64_t count = 1) {
        scratch_.clear();
        for (Char c : key) append_utf8(scratch_, c);
        add_utf8(scratch_, count);
    }

    // The same for a key given in UTF-8 (as append_utf8 writes it).
    void add_utf8(std::string_view bytes, uint64_t count) {
        const uint64_t hash = hash_of(bytes);
        size_t slot = hash & (slots_.size() - 1);
        while (uint32_t entry = slots_[slot]) {
            const size_t index = entry - 1;
            if (hashes_[index] == static_cast<uint32_t>(hash) && key_of(index) == bytes) {
                counts_[index] += count;
                return;
            }
            slot = (slot + 1) & (slots_.size() - 1);
        }
        starts_.push_back(static_cast<uint32_t>(keys_.size()));
        keys_.append(bytes);
        keys_.push_back('\n');
        hashes_.push_back(static_cast<uint32_t>(hash));
        counts_.push_back(count);
        slots_[slot] = static_cast<uint32_t>(counts_.size());
        if (counts_.size() * 2 > slots_.size()) grow();
    }

    // (keys, counts, n): the keys' bytes, each ended by a newline, and
    // their counts, seven bits a byte from the lowest (the high bit set on
    // every byte but a count's last), as two byte strings; and the number
    // of keys.  A new reference.
    Ref packed() const {
        Ref keys = own(PyBytes_FromStringAndSize(keys_.data(),
                                                 static_cast<Py_ssize_t>(keys_.size())));
        std::string varints;
        varints.reserve(counts_.size());
        for (uint64_t count : counts_) {
            while (count >= 0x80) {
                varints.push_back(static_cast<char>(0x80 | (count & 0x7F)));
                count >>= 7;
            }
            varints.push_back(static_cast<char>(count));
        }
        Ref counts = own(PyBytes_FromStringAndSize(varints.data(),
                                                   static_cast<Py_ssize_t>(varints.size())));
        Ref number = own(common::new_int_from_size(static_cast<Py_ssize_t>(counts_.size())));
        return own(PyTuple_Pack(3, keys.get(), counts.get(), number.get()));
    }

    size_t size() const { return counts_.size(); }

    // A new dict of the keys, inserted in the order they first came, with
    // their counts: the dict that adding the pieces' counts one after the
    // other to an empty dict makes (the same keys inserted in the same
    // order, none deleted, so on 2.7 the same table too).
    Ref dict() const {
        Ref table = own(PyDict_New());
        Text key;
        for (size_t i = 0; i < counts_.size(); ++i) {
            check_signals(i + 1, 65536);
            decode_utf8(key_of(i), key);
            Ref text = make_text(key);
            Ref count = own(common::new_int_from_size(static_cast<Py_ssize_t>(counts_[i])));
            common::check(PyDict_SetItem(table.get(), text.get(), count.get()));
        }
        return table;
    }

  private:
    static uint64_t hash_of(std::string_view key) {
        uint64_t hash = 0xcbf29ce484222325ULL;
        for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        return hash ^ (hash >> 29);
    }

    std::string_view key_of(size_t index) const {
        const size_t end = index + 1 < starts_.size() ? starts_[index + 1] : keys_.size();
        return std::string_view(keys_).substr(starts_[index], end - 1 - starts_[index]);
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

    std::string keys_;
    std::vector<uint32_t> starts_;
    std::vector<uint32_t> hashes_;
    std::vector<uint64_t> counts_;
    std::vector<uint32_t> slots_;
    std::string scratch_;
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

void trim_memory() { malloc_trim(0); }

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

Ref count_sentences(const Piece& piece) {
    // Phrases of no words or fewer go through nltk's ngrams (the Python
    // side's road).
    if (!punkt_loaded() || (piece.kind == Piece::kTopics && !tagger_loaded()) ||
        (piece.kind == Piece::kPhrases && piece.length < 1) || !PyList_Check(piece.sentences)) {
        return Ref::borrow(Py_False);
    }
    // A copy of the list: the fallbacks' Python code could change the
    // caller's.
    Ref sentences = own(PyList_GetSlice(piece.sentences, 0, PY_SSIZE_T_MAX));
    const Py_ssize_t count = PyList_GET_SIZE(sentences.get());
    for (Py_ssize_t s = 0; s < count; ++s) {
        if (!is_text(PyList_GET_ITEM(sentences.get(), s))) return Ref::borrow(Py_False);
    }
    Table table;
    Tokens words;
    std::vector<uint32_t> tags;
    Text key, sentence;
    const size_t length = static_cast<size_t>(piece.length);
    for (Py_ssize_t s = 0; s < count; ++s) {
        check_signals(static_cast<size_t>(s) + 1, 256);
        PyObject* object = PyList_GET_ITEM(sentences.get(), s);
        read_text(object, sentence);
        words.clear();
        const bool tokenized = word_tokenize(sentence, words);
        if (piece.kind == Piece::kPhrases) {
            if (!tokenized) {
                Ref tokens = own(PyObject_CallFunctionObjArgs(piece.fallback, object, nullptr));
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
        Ref keys = own(PyObject_CallFunctionObjArgs(piece.fallback, object, nullptr));
        if (!read_tokens(keys.get(), words)) return Ref::borrow(Py_False);
        for (size_t i = 0; i < words.size(); ++i) table.add(words[i]);
    }
    Ref packed = table.packed();
    // What the piece took goes back to the system: a worker holds only the
    // largest piece's memory while it counts.
    trim_memory();
    return packed;
}

}  // namespace forumtext

namespace forumtext {

namespace {

constexpr const char* kTableName = "forumtext.table";

void free_table(PyObject* capsule) {
    delete static_cast<Table*>(PyCapsule_GetPointer(capsule, kTableName));
}

Table& table_of(PyObject* capsule) {
    if (!PyCapsule_IsValid(capsule, kTableName)) {
        common::raise(PyExc_TypeError, "not a table of forumtext's");
    }
    return *static_cast<Table*>(PyCapsule_GetPointer(capsule, kTableName));
}

}  // namespace

Ref new_table() {
    Table* table = new Table();
    PyObject* capsule = PyCapsule_New(table, kTableName, free_table);
    if (capsule == nullptr) {
        delete table;
        common::throw_pending();
    }
    return Ref::steal(capsule);
}

namespace {

// The entries (key in UTF-8, count) of a piece's packed counts, all read
// and checked first; ValueError for what is not a piece's counts.
std::vector<std::pair<std::string_view, uint64_t>> read_packed(PyObject* keys, PyObject* counts,
                                                                Py_ssize_t n) {
    if (!PyBytes_Check(keys) || !PyBytes_Check(counts) || n < 0) {
        common::raise(PyExc_ValueError, "not the counts of a piece");
    }
    const std::string_view bytes(PyBytes_AS_STRING(keys),
                                 static_cast<size_t>(PyBytes_GET_SIZE(keys)));
    const std::string_view varints(PyBytes_AS_STRING(counts),
                                   static_cast<size_t>(PyBytes_GET_SIZE(counts)));
    std::vector<std::pair<std::string_view, uint64_t>> entries;
    entries.reserve(static_cast<size_t>(std::min<Py_ssize_t>(n, PyBytes_GET_SIZE(counts))));
    size_t at = 0, next = 0;
    Text key;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos || !decode_utf8(bytes.substr(at, end - at), key)) {
            common::raise(PyExc_ValueError, "not the counts of a piece");
        }
        uint64_t count = 0;
        for (int shift = 0;; shift += 7) {
            if (next >= varints.size() || shift > 63) {
                common::raise(PyExc_ValueError, "not the counts of a piece");
            }
            const unsigned char byte = static_cast<unsigned char>(varints[next++]);
            count |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        entries.emplace_back(bytes.substr(at, end - at), count);
        at = end + 1;
    }
    if (at != bytes.size() || next != varints.size()) {
        common::raise(PyExc_ValueError, "not the counts of a piece");
    }
    return entries;
}

}  // namespace

void merge_packed(PyObject* capsule, PyObject* keys, PyObject* counts, Py_ssize_t n) {
    Table& table = table_of(capsule);
    // All read first: a table is never left half merged.
    const auto entries = read_packed(keys, counts, n);
    for (const auto& entry : entries) table.add_utf8(entry.first, entry.second);
}

bool merge_lists(PyObject* capsule, PyObject* keys, PyObject* counts) {
    Table& table = table_of(capsule);
    if (!PyList_Check(keys) || !PyList_Check(counts)) return false;
    const Py_ssize_t n = std::min(PyList_GET_SIZE(keys), PyList_GET_SIZE(counts));
    std::vector<uint64_t> numbers(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* count = PyList_GET_ITEM(counts, i);
        long value;
        if (!is_text(PyList_GET_ITEM(keys, i)) || !common::exact_int_value(count, value) ||
            value < 0) {
            return false;
        }
        numbers[static_cast<size_t>(i)] = static_cast<uint64_t>(value);
    }
    Text key;
    for (Py_ssize_t i = 0; i < n; ++i) {
        read_text(PyList_GET_ITEM(keys, i), key);
        table.add(key, numbers[static_cast<size_t>(i)]);
    }
    return true;
}

Ref table_dict(PyObject* capsule) { return table_of(capsule).dict(); }

Ref unpack(PyObject* keys, PyObject* counts, Py_ssize_t n) {
    const auto entries = read_packed(keys, counts, n);
    Ref list = own(PyList_New(n));
    Ref numbers = own(PyList_New(n));
    Text key;
    for (Py_ssize_t i = 0; i < n; ++i) {
        decode_utf8(entries[static_cast<size_t>(i)].first, key);
        PyList_SET_ITEM(list.get(), i, make_text(key).release());
        const uint64_t count = entries[static_cast<size_t>(i)].second;
        PyList_SET_ITEM(numbers.get(), i,
                        own(common::new_int_from_size(static_cast<Py_ssize_t>(count))).release());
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
