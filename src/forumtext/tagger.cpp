#include "common/python.h"
#include "forumtext/tagger.h"

#include "common/error.h"
#include "forumtext/chars.h"
#include "forumtext/release.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace forumtext {

namespace {

using common::own;
using common::Ref;

struct Weight {
    uint32_t label;
    double value;
};

struct Model {
    bool loaded = false;
    // The labels and tags, sorted by their text (the order of max()'s tie
    // break); the first `labels` of them are the model's classes, any
    // further ones tags of the dictionary that are no class.  Their objects
    // are in `tag_objects`, in this order.
    std::vector<Text> texts;
    size_t labels = 0;
    // Feature -> its row of weights, entries[row_start[row] ..
    // row_start[row + 1]).
    std::unordered_map<std::string, uint32_t> rows;
    std::vector<uint32_t> row_start;
    std::vector<Weight> entries;
    std::unordered_map<std::string, uint32_t> tagdict;  // word -> tag
};

Model model;
common::Held tag_objects;  // a list

// The ASCII text of a str (or 2.7 unicode) object of the model, or false.
bool model_text(PyObject* object, std::string& out) {
    out.clear();
#if PY_MAJOR_VERSION < 3
    if (PyString_Check(object)) {
        const char* p = PyString_AS_STRING(object);
        for (Py_ssize_t i = 0; i < PyString_GET_SIZE(object); ++i) {
            if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
            out.push_back(p[i]);
        }
        return true;
    }
#endif
    if (!PyUnicode_Check(object)) return false;
    Text text;
    read_text(object, text);
    for (Char c : text) {
        if (c >= 0x80) return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

[[noreturn]] void unsupported(const char* what) {
    common::raise_format(PyExc_ValueError, "the tagger's model holds %s", what);
}

Text widen(const std::string& ascii) { return Text(ascii.begin(), ascii.end()); }

}  // namespace

void load_tagger(PyObject* weights, PyObject* tagdict, PyObject* classes) {
    if (!PyDict_Check(weights) || !PyDict_Check(tagdict)) {
        common::raise(PyExc_TypeError, "the weights and the tag dictionary must be dicts");
    }
    model = Model();
    std::string text;
    // The labels and the tags, sorted by text.
    std::vector<std::pair<std::string, PyObject*>> tags;
    Ref iterator = own(PyObject_GetIter(classes));
    std::vector<Ref> held;  // keeps the items alive while they are read
    while (PyObject* label = PyIter_Next(iterator.get())) {
        held.push_back(Ref::steal(label));
        if (!model_text(label, text)) unsupported("a label that is not ASCII text");
        tags.emplace_back(text, label);
    }
    if (PyErr_Occurred()) common::throw_pending();
    std::sort(tags.begin(), tags.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 1; i < tags.size(); ++i) {
        if (tags[i].first == tags[i - 1].first) unsupported("the same label twice");
    }
    const size_t labels = tags.size();
    std::unordered_map<std::string, uint32_t> index;
    for (size_t i = 0; i < labels; ++i) index.emplace(tags[i].first, static_cast<uint32_t>(i));
    // Tags of the dictionary that are no label come after the labels.
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(tagdict, &position, &key, &value)) {
        if (!model_text(value, text)) unsupported("a tag that is not ASCII text");
        if (index.count(text)) continue;
        index.emplace(text, static_cast<uint32_t>(tags.size()));
        tags.emplace_back(text, value);
    }
    Ref objects = own(PyList_New(0));
    for (const auto& entry : tags) {
        common::check(PyList_Append(objects.get(), entry.second));
        model.texts.push_back(widen(entry.first));
    }
    common::hold(tag_objects, std::move(objects));
    model.labels = labels;

    position = 0;
    while (PyDict_Next(tagdict, &position, &key, &value)) {
        std::string word;
        if (!model_text(key, word)) unsupported("a word that is not ASCII text");
        model_text(value, text);
        if (text.empty()) unsupported("an empty tag");
        model.tagdict.emplace(word, index.at(text));
    }

    // The weights, one row a feature.  A weight for a label that is no
    // class adds to a score that max() never reads: it is left out.
    model.row_start.push_back(0);
    position = 0;
    PyObject *feature, *row;
    while (PyDict_Next(weights, &position, &feature, &row)) {
        std::string name;
        if (!model_text(feature, name)) unsupported("a feature that is not ASCII text");
        if (!PyDict_Check(row)) unsupported("a row of weights that is not a dict");
        Py_ssize_t at = 0;
        PyObject *label, *weight;
        while (PyDict_Next(row, &at, &label, &weight)) {
            if (!model_text(label, text)) unsupported("a label that is not ASCII text");
            if (!PyFloat_CheckExact(weight)) unsupported("a weight that is not a float");
            const auto found = index.find(text);
            if (found == index.end() || found->second >= labels) continue;
            model.entries.push_back({found->second, PyFloat_AS_DOUBLE(weight)});
        }
        model.rows.emplace(name, static_cast<uint32_t>(model.row_start.size() - 1));
        model.row_start.push_back(static_cast<uint32_t>(model.entries.size()));
    }
    model.loaded = labels > 0;
}

bool tagger_loaded() noexcept { return model.loaded; }

PyObject* tag_object(uint32_t tag) noexcept {
    return PyList_GET_ITEM(tag_objects.get(), static_cast<Py_ssize_t>(tag));
}

View tag_text(uint32_t tag) noexcept { return model.texts[tag]; }

namespace {

constexpr int kFeatures = 14;

// The interpreter's str.lower() of a word that is not ASCII (3 maps some
// characters to two, and lowers a final sigma by its context).
void lower_text(View word, Text& out) {
    out.clear();
    if (is_ascii(word)) {
        for (Char c : word) out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    Ref object = make_text(word);
    Ref lowered = own(PyObject_CallMethod(object.get(), const_cast<char*>("lower"), nullptr));
    if (!is_text(lowered.get())) common::raise(PyExc_TypeError, "lower() returned no text");
    read_text(lowered.get(), out);
}

bool all_digits(View word) {
    if (word.empty()) return false;
    for (Char c : word) {
        if (!has(c, kDigit)) return false;
    }
    return true;
}

// PerceptronTagger.normalize.  False where NLTK 3.4.5 raises (an empty
// word).
bool normalize(View word, Text& out) {
    if (word.find(Char('-')) != View::npos && word[0] != '-') {
        out.clear();
        append_ascii(out, "!HYPHEN");
    } else if (all_digits(word) && word.size() == 4) {
        out.clear();
        append_ascii(out, "!YEAR");
    } else if (word.empty() && release() == Release::kNltk345) {
        return false;  // word[0] raises IndexError
    } else if (!word.empty() && has(word[0], kDigit)) {
        out.clear();
        append_ascii(out, "!DIGITS");
    } else {
        lower_text(word, out);
    }
    return true;
}

View suffix(View text) { return text.substr(text.size() < 3 ? 0 : text.size() - 3); }

// ' '.join((name,) + args)
void feature(Text& out, const char* name, std::initializer_list<View> arguments) {
    out.clear();
    append_ascii(out, name);
    for (View argument : arguments) {
        out.push_back(' ');
        out.append(argument);
    }
}

#if PY_MAJOR_VERSION < 3

// 2.7's hash of a str or unicode with these code points (the two agree on
// ASCII text), with the interpreter's hash secret.
uint64_t hash_27(View text) {
    if (text.empty()) return 0;
    uint64_t x = static_cast<uint64_t>(_Py_HashSecret.prefix);
    x ^= static_cast<uint64_t>(text[0]) << 7;
    for (Char c : text) x = (1000003ULL * x) ^ static_cast<uint64_t>(c);
    x ^= static_cast<uint64_t>(text.size());
    x ^= static_cast<uint64_t>(_Py_HashSecret.suffix);
    if (x == static_cast<uint64_t>(-1)) x = static_cast<uint64_t>(-2);
    return x;
}

// Where `hashes` land in a 2.7 dict of `mask + 1` slots, inserted in order
// into an empty table (no deletions): open addressing as 2.7's lookdict
// probes.
void insert_27(int* table, size_t mask, uint64_t hash, int key) {
    size_t i = static_cast<size_t>(hash) & mask;
    size_t perturb = static_cast<size_t>(hash);
    while (table[i & mask] >= 0) {
        i = (i << 2) + i + perturb + 1;
        perturb >>= 5;
    }
    table[i & mask] = key;
}

// The order in which a fresh 2.7 dict iterates these 14 keys inserted in
// order: its table starts with 8 slots and, at the sixth key (two thirds
// full), is rebuilt with 32 (the smallest power of two above four times the
// keys), the old slots re-inserted in their order.
void order_27(const Text* features, int* order) {
    uint64_t hashes[kFeatures];
    for (int k = 0; k < kFeatures; ++k) hashes[k] = hash_27(features[k]);
    int small[8], large[32];
    std::fill(small, small + 8, -1);
    std::fill(large, large + 32, -1);
    for (int k = 0; k < 6; ++k) insert_27(small, 7, hashes[k], k);
    for (int slot = 0; slot < 8; ++slot) {
        if (small[slot] >= 0) insert_27(large, 31, hashes[small[slot]], small[slot]);
    }
    for (int k = 6; k < kFeatures; ++k) insert_27(large, 31, hashes[k], k);
    int n = 0;
    for (int slot = 0; slot < 32; ++slot) {
        if (large[slot] >= 0) order[n++] = large[slot];
    }
}

#endif

// One sentence's work: the normalized context and the features of the
// token being scored.
struct Work {
    std::vector<Text> context;
    Text features[kFeatures];
    int order[kFeatures];
    std::string key;
    std::vector<double> scores;
};

// Builds the features of token `i` (in add() order) and the order in which
// predict() sums them.
void build_features(Work& w, View word, size_t i, View prev, View prev2) {
    const std::vector<Text>& c = w.context;
    const size_t j = i + 2;
    Text* f = w.features;
    const View first = word.empty() ? View() : word.substr(0, 1);
    feature(f[0], "bias", {});
    feature(f[1], "i suffix", {suffix(word)});
    feature(f[2], "i pref1", {first});
    feature(f[3], "i-1 tag", {prev});
    feature(f[4], "i-2 tag", {prev2});
    feature(f[5], "i tag+i-2 tag", {prev, prev2});
    feature(f[6], "i word", {c[j]});
    feature(f[7], "i-1 tag+i word", {prev, c[j]});
    feature(f[8], "i-1 word", {c[j - 1]});
    feature(f[9], "i-1 suffix", {suffix(c[j - 1])});
    feature(f[10], "i-2 word", {c[j - 2]});
    feature(f[11], "i+1 word", {c[j + 1]});
    feature(f[12], "i+1 suffix", {suffix(c[j + 1])});
    feature(f[13], "i+2 word", {c[j + 2]});
#if PY_MAJOR_VERSION < 3
    order_27(f, w.order);
#else
    for (int k = 0; k < kFeatures; ++k) w.order[k] = k;
#endif
}

uint32_t predict(Work& w) {
    w.scores.assign(model.labels, 0.0);
    for (int n = 0; n < kFeatures; ++n) {
        const Text& f = w.features[w.order[n]];
        if (!is_ascii(f)) continue;  // every feature of the model is ASCII
        w.key.assign(f.begin(), f.end());
        const auto row = model.rows.find(w.key);
        if (row == model.rows.end()) continue;
        const Weight* e = model.entries.data() + model.row_start[row->second];
        const Weight* end = model.entries.data() + model.row_start[row->second + 1];
        for (; e != end; ++e) w.scores[e->label] += e->value;
    }
    uint32_t best = 0;
    for (uint32_t label = 1; label < model.labels; ++label) {
        if (w.scores[label] >= w.scores[best]) best = label;  // a tie: the larger label
    }
    return best;
}

// Runs the tagger; `scored` sees each scored token's index and tag.  Its
// work is its own: the classifier it may call is Python code, during which
// another thread may tag too.
template <class Scored>
bool run(const Tokens& tokens, std::vector<uint32_t>& tags, Scored&& scored) {
    if (!model.loaded) return false;
    const size_t n = tokens.size();
    tags.clear();
    Work work;
    work.context.resize(n + 4);
    work.context[0].clear();
    append_ascii(work.context[0], "-START-");
    work.context[1].clear();
    append_ascii(work.context[1], "-START2-");
    work.context[n + 2].clear();
    append_ascii(work.context[n + 2], "-END-");
    work.context[n + 3].clear();
    append_ascii(work.context[n + 3], "-END2-");
    for (size_t i = 0; i < n; ++i) {
        classify(tokens[i]);
        if (!normalize(tokens[i], work.context[i + 2])) return false;
    }
    static const Text kStart = U"-START-", kStart2 = U"-START2-";
    View prev = kStart, prev2 = kStart2;
    std::string word;
    for (size_t i = 0; i < n; ++i) {
        const View token = tokens[i];
        uint32_t tag = UINT32_MAX;
        if (is_ascii(token)) {
            word.assign(token.begin(), token.end());
            const auto found = model.tagdict.find(word);
            if (found != model.tagdict.end()) tag = found->second;
        }
        if (tag == UINT32_MAX) {
            build_features(work, token, i, prev, prev2);
            tag = predict(work);
            scored(i, work);
        }
        tags.push_back(tag);
        prev2 = prev;
        prev = model.texts[tag];
    }
    return true;
}

}  // namespace

bool tag(const Tokens& tokens, std::vector<uint32_t>& tags) {
    return run(tokens, tags, [](size_t, const Work&) {});
}

bool feature_order(const Tokens& tokens, std::vector<Text>& features) {
    features.clear();
    std::vector<uint32_t> tags;
    return run(tokens, tags, [&](size_t, const Work& w) {
        for (int n = 0; n < kFeatures; ++n) features.push_back(w.features[w.order[n]]);
    });
}

}  // namespace forumtext
