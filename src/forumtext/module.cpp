// forumtext: the native text engine of the report command.
//
// It reproduces, exactly, what NLTK does for the report's two text
// analyses: Punkt's sentence split, the word tokenizer, the perceptron
// tagger, the noun-phrase chunker and the counting of phrases and topics
// (forumreport/textengine.py loads it and says when it may run).  Where a
// function cannot be sure of NLTK's result for an input, it returns None,
// or hands the input to the fallback it was given, so that NLTK does it.
#include "common/python.h"

#include "common/entry.h"
#include "common/error.h"
#include "common/startup.h"
#include "common/trace.h"
#include "forumtext/chars.h"
#include "forumtext/counting.h"
#include "forumtext/release.h"
#include "forumtext/punkt.h"
#include "forumtext/tagger.h"
#include "forumtext/text.h"
#include "forumtext/treebank.h"

#include <cstring>

COMMON_MAIN_MODULE_MARKER(forumtext)

namespace forumtext {

namespace {

using common::own;
using common::Ref;
using common::Trace;

Release current = Release::kNone;

// How many calls are using the loaded state.  A call can run Python code
// (the classifier, a fallback) during which another thread may call the
// engine: loading anew then would free what the first call is reading, so
// loading is refused while any call is under way.
int calls_running = 0;

class Running {
  public:
    Running() noexcept { ++calls_running; }
    ~Running() { --calls_running; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

void require_idle() {
    if (calls_running > 0) {
        common::raise(PyExc_RuntimeError, "the text engine cannot load while it is counting");
    }
}

Ref none() { return Ref::borrow(Py_None); }

// The text of a text argument, or TypeError.
void text_argument(PyObject* object, Text& out) {
    if (!is_text(object)) common::raise(PyExc_TypeError, "a text (str) is required");
    read_text(object, out);
}

void require_loaded() {
    if (current == Release::kNone || !have_classifier()) {
        common::raise(PyExc_RuntimeError, "the text engine is not loaded");
    }
}

// load(release, classifier): the NLTK release to reproduce ("3.4.5" or
// "3.10.4") and the character classifier (chars.h).
PyObject* load(PyObject*, PyObject* args) noexcept {
    Trace trace("forumtext.load", 1);
    return common::guard(trace, [&] {
        const char* name;
        PyObject* classifier;
        if (!PyArg_ParseTuple(args, "sO:load", &name, &classifier)) common::throw_pending();
        require_idle();
        Release chosen;
        if (std::strcmp(name, "3.4.5") == 0) {
            chosen = Release::kNltk345;
        } else if (std::strcmp(name, "3.10.4") == 0) {
            chosen = Release::kNltk3104;
        } else {
            common::raise_format(PyExc_ValueError, "no rules for NLTK %.50s", name);
        }
        set_classifier(classifier);
        set_release(chosen);
        return none();
    });
}

// load_tagger(weights, tagdict, classes)
PyObject* load_tagger_function(PyObject*, PyObject* args) noexcept {
    Trace trace("forumtext.load_tagger", 1);
    return common::guard(trace, [&] {
        PyObject *weights, *tagdict, *classes;
        if (!PyArg_ParseTuple(args, "OOO:load_tagger", &weights, &tagdict, &classes)) {
            common::throw_pending();
        }
        require_idle();
        load_tagger(weights, tagdict, classes);
        return none();
    });
}

// load_punkt(abbrev_types, collocations, sent_starters, ortho_context)
PyObject* load_punkt_function(PyObject*, PyObject* args) noexcept {
    Trace trace("forumtext.load_punkt", 1);
    return common::guard(trace, [&] {
        PyObject *abbreviations, *collocations, *starters, *ortho;
        if (!PyArg_ParseTuple(args, "OOOO:load_punkt", &abbreviations, &collocations, &starters,
                              &ortho)) {
            common::throw_pending();
        }
        require_idle();
        load_punkt(abbreviations, collocations, starters, ortho);
        return none();
    });
}

// treebank_tokenize(text): the tokens of NLTK's word tokenizer on one
// sentence (without the sentence split that word_tokenize runs first), or
// None.
PyObject* treebank_tokenize_function(PyObject*, PyObject* argument) noexcept {
    Trace trace("forumtext.treebank_tokenize", 1);
    return common::guard(trace, [&] {
        require_loaded();
        const Running running;  // reads the loaded state
        Text text;
        text_argument(argument, text);
        Tokens tokens;
        if (!treebank_tokenize(text, tokens)) return none();
        return make_list(tokens);
    });
}

// word_tokenize(text): what nltk.word_tokenize returns, or None.
PyObject* word_tokenize_function(PyObject*, PyObject* argument) noexcept {
    Trace trace("forumtext.word_tokenize", 1);
    return common::guard(trace, [&] {
        require_loaded();
        const Running running;  // reads the loaded state
        if (!punkt_loaded()) return none();
        Text text;
        text_argument(argument, text);
        Tokens tokens;
        if (!word_tokenize(text, tokens)) return none();
        return make_list(tokens);
    });
}

// sentence_spans(text): the (start, end) of each sentence that Punkt's
// span_tokenize gives, or None.
PyObject* sentence_spans_function(PyObject*, PyObject* argument) noexcept {
    Trace trace("forumtext.sentence_spans", 1);
    return common::guard(trace, [&] {
        require_loaded();
        const Running running;  // reads the loaded state
        if (!punkt_loaded()) return none();
        Text text;
        text_argument(argument, text);
        std::vector<Span> spans;
        sentence_spans(text, spans);
        Ref list = own(PyList_New(static_cast<Py_ssize_t>(spans.size())));
        for (size_t i = 0; i < spans.size(); ++i) {
            Ref span = own(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(spans[i].start),
                                         static_cast<Py_ssize_t>(spans[i].end)));
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), span.release());
        }
        return list;
    });
}

// pos_tag(tokens): what nltk.pos_tag returns for a list of tokens, or None.
PyObject* pos_tag_function(PyObject*, PyObject* argument) noexcept {
    Trace trace("forumtext.pos_tag", 1);
    return common::guard(trace, [&] {
        require_loaded();
        const Running running;  // reads the loaded state
        Tokens tokens;
        std::vector<uint32_t> tags;
        if (!read_tokens(argument, tokens) || !tag(tokens, tags)) return none();
        Ref list = own(PyList_New(static_cast<Py_ssize_t>(tags.size())));
        for (size_t i = 0; i < tags.size(); ++i) {
            Ref pair = own(PyTuple_Pack(2, PyList_GET_ITEM(argument, static_cast<Py_ssize_t>(i)),
                                        tag_object(tags[i])));
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
        }
        return list;
    });
}

// feature_order(tokens): for each token that the tagger scores, its 14
// features in the order their weights are added; or None.
PyObject* feature_order_function(PyObject*, PyObject* argument) noexcept {
    Trace trace("forumtext.feature_order", 1);
    return common::guard(trace, [&] {
        require_loaded();
        const Running running;  // reads the loaded state
        Tokens tokens;
        std::vector<Text> features;
        if (!read_tokens(argument, tokens) || !feature_order(tokens, features)) return none();
        Ref list = own(PyList_New(0));
        for (size_t i = 0; i < features.size(); i += 14) {
            Ref row = own(PyList_New(14));
            for (size_t k = 0; k < 14; ++k) {
                PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(k),
                                make_text(features[i + k]).release());
            }
            common::check(PyList_Append(list.get(), row.get()));
        }
        return list;
    });
}

// count_sentences(kind, sentences, length, fallback): the counts of one
// piece's sentences (counting.h).
PyObject* count_sentences_function(PyObject*, PyObject* args) noexcept {
    Trace trace("forumtext.count_sentences", 1);
    return common::guard(trace, [&] {
        const char* kind;
        PyObject *sentences, *fallback;
        Py_ssize_t length;
        if (!PyArg_ParseTuple(args, "sOnO:count_sentences", &kind, &sentences, &length,
                              &fallback)) {
            common::throw_pending();
        }
        require_loaded();
        const Running running;  // reads the loaded state
        Piece piece;
        if (std::strcmp(kind, "phrases") == 0) {
            piece.kind = Piece::kPhrases;
        } else if (std::strcmp(kind, "topics") == 0) {
            piece.kind = Piece::kTopics;
        } else {
            common::raise(PyExc_ValueError, "kind must be 'phrases' or 'topics'");
        }
        piece.sentences = sentences;
        piece.length = length;
        piece.fallback = fallback;
        return count_sentences(piece);
    });
}

// unpack(keys, counts, n): the two lists of a piece's counts.
PyObject* unpack_function(PyObject*, PyObject* args) noexcept {
    Trace trace("forumtext.unpack", 1);
    return common::guard(trace, [&] {
        PyObject *keys, *counts;
        Py_ssize_t n;
        if (!PyArg_ParseTuple(args, "OOn:unpack", &keys, &counts, &n)) common::throw_pending();
        return unpack(keys, counts, n);
    });
}

// add(table, keys, counts): a piece's counts added to a table.
PyObject* add_function(PyObject*, PyObject* args) noexcept {
    Trace trace("forumtext.add", 1);
    return common::guard(trace, [&] {
        PyObject *table, *keys, *counts;
        if (!PyArg_ParseTuple(args, "OOO:add", &table, &keys, &counts)) common::throw_pending();
        add(table, keys, counts);
        return none();
    });
}

// table(): a new table that adds up the pieces of a text.
PyObject* table_function(PyObject*, PyObject*) noexcept {
    Trace trace("forumtext.table", 1);
    return common::guard(trace, [&] { return new_table(); });
}

// merge_packed(table, keys, counts, n)
PyObject* merge_packed_function(PyObject*, PyObject* args) noexcept {
    Trace trace("forumtext.merge_packed", 1);
    return common::guard(trace, [&] {
        PyObject *table, *keys, *counts;
        Py_ssize_t n;
        if (!PyArg_ParseTuple(args, "OOOn:merge_packed", &table, &keys, &counts, &n)) {
            common::throw_pending();
        }
        merge_packed(table, keys, counts, n);
        return none();
    });
}

// merge_lists(table, keys, counts): whether it could.
PyObject* merge_lists_function(PyObject*, PyObject* args) noexcept {
    Trace trace("forumtext.merge_lists", 1);
    return common::guard(trace, [&] {
        PyObject *table, *keys, *counts;
        if (!PyArg_ParseTuple(args, "OOO:merge_lists", &table, &keys, &counts)) {
            common::throw_pending();
        }
        return Ref::borrow(merge_lists(table, keys, counts) ? Py_True : Py_False);
    });
}

// table_dict(table)
PyObject* table_dict_function(PyObject*, PyObject* table) noexcept {
    Trace trace("forumtext.table_dict", 1);
    return common::guard(trace, [&] { return table_dict(table); });
}

PyMethodDef functions[] = {
    {"load", load, METH_VARARGS, nullptr},
    {"load_tagger", load_tagger_function, METH_VARARGS, nullptr},
    {"load_punkt", load_punkt_function, METH_VARARGS, nullptr},
    {"treebank_tokenize", treebank_tokenize_function, METH_O, nullptr},
    {"word_tokenize", word_tokenize_function, METH_O, nullptr},
    {"sentence_spans", sentence_spans_function, METH_O, nullptr},
    {"pos_tag", pos_tag_function, METH_O, nullptr},
    {"feature_order", feature_order_function, METH_O, nullptr},
    {"count_sentences", count_sentences_function, METH_VARARGS, nullptr},
    {"unpack", unpack_function, METH_VARARGS, nullptr},
    {"add", add_function, METH_VARARGS, nullptr},
    {"table", table_function, METH_NOARGS, nullptr},
    {"merge_packed", merge_packed_function, METH_VARARGS, nullptr},
    {"merge_lists", merge_lists_function, METH_VARARGS, nullptr},
    {"table_dict", table_dict_function, METH_O, nullptr},
};

void make_constants() {}

void startup(Trace& trace) {
    common::begin_module(trace, "forumtext", "<forumtext>", make_constants,
                         forumtext_module_is_main != 0);
    for (PyMethodDef& function : functions) common::add_function(function);
    common::end_module(trace);
}

}  // namespace

Release release() noexcept { return current; }
void set_release(Release chosen) noexcept { current = chosen; }

}  // namespace forumtext

COMMON_MODULE_STARTUP(forumtext, forumtext::startup)
