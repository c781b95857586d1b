// The strings and numbers that forumstat's functions use, created once at
// start-up and held for the life of the process.  All strings are `str`
// (byte strings on 2.7, text on 3); identifiers are interned.
#pragma once

#include "common/python.h"
#include "common/ref.h"

namespace forumstat {

// Interned `str` constants (byte strings on 2.7): (member, text).
#define FORUMSTAT_STRINGS(X)                       \
    /* parameter names */                          \
    X(data, "data")                                \
    X(d, "d")                                      \
    X(limit, "limit")                              \
    X(length, "length")                            \
    /* record keys and report keys */              \
    X(author, "author")                            \
    X(answers, "answers")                          \
    X(title, "title")                              \
    X(body, "body")                                \
    X(question, "question")                        \
    /* module-level names looked up at call time */ \
    X(operator_, "operator")                       \
    X(string, "string")                            \
    X(nltk, "nltk")                                \
    X(ngrams, "ngrams")                            \
    X(json, "json")                                \
    X(re, "re")                                    \
    /* text flattening */                          \
    X(lower, "lower")                              \
    X(compile, "compile")                          \
    X(sub, "sub")                                  \
    X(bracket_pattern, "(\\[|\\])")                \
    X(record_separator, ". ")                      \
    X(space, " ")                                  \
    /* what the standard library's re.sub reads */ \
    X(re_compile_function, "_compile")             \
    X(re_cache, "_cache")                          \
    X(re_cache2, "_cache2")                        \
    X(RegexFlag, "RegexFlag")                      \
    X(Pattern, "Pattern")                          \
    X(isinstance, "isinstance")                    \
    X(type, "type")                                \
    X(pattern, "pattern")                          \
    X(flags, "flags")                              \
    X(count, "count")                              \
    X(instancecheck, "__instancecheck__")          \
    X(class_, "__class__")                         \
    X(flatten_questions_body, "flatten_questions_body") \
    X(flatten_questions_titles, "flatten_questions_titles") \
    X(get_node_content, "get_node_content")        \
    /* start-up */                                 \
    X(sorted, "sorted")                            \
    X(all, "all")                                  \
    X(open, "open")                                \
    X(nltk_util, "nltk.util")                      \
    X(source_file_name, "SOURCE_FILE")             \
    X(source_file, "./scrapping-results.json")     \
    /* attributes and keywords */                  \
    X(itemgetter, "itemgetter")                    \
    X(key, "key")                                  \
    X(reverse, "reverse")                          \
    X(load, "load")                                \
    X(enter, "__enter__")                          \
    X(exit, "__exit__")                            \
    /* the language analyses */                    \
    X(sent_tokenize, "sent_tokenize")              \
    X(word_tokenize, "word_tokenize")              \
    X(pos_tag, "pos_tag")                          \
    X(RegexpParser, "RegexpParser")                \
    X(parse, "parse")                              \
    X(subtrees, "subtrees")                        \
    X(filter, "filter")                            \
    X(label, "label")                              \
    X(punctuation, "punctuation")                  \
    X(np, "NP")                                    \
    X(np_grammar, "NP: {<JJ>?<NN.*>}")             \
    X(np_filter_name, "lambda1")                   \
    X(np_filter_qualname, "get_most_active_topics.<locals>.<lambda>") \
    X(empty, "")                                   \
    /* the analysis report: keys and the functions that fill them */ \
    X(shortest_answer, "shortest_answer")          \
    X(most_active_users, "most_active_users")      \
    X(most_active_topics, "most_active_topics")    \
    X(most_helpful_user, "most_helpful_user")      \
    X(most_answered_questions, "most_answered_questions") \
    X(most_common_phrases, "most_common_phrases")  \
    X(get_shortest_answer, "get_shortest_answer")  \
    X(get_most_active_users, "get_most_active_users") \
    X(get_most_active_topics, "get_most_active_topics") \
    X(get_most_helpful_user, "get_most_helpful_user") \
    X(get_most_answered_questions, "get_most_answered_questions") \
    X(get_most_common_phrases, "get_most_common_phrases")

#define FORUMSTAT_DECLARE_STRING(member, text) common::Held member;

struct Constants {
    FORUMSTAT_STRINGS(FORUMSTAT_DECLARE_STRING)
    common::Held one;        // the int 1
    common::Held minus_one;  // the int -1
    common::Held four;       // the driver's phrase length
    common::Held ten;        // the driver's limit
};

#undef FORUMSTAT_DECLARE_STRING

// Filled by `make_constants`, at start-up; read-only afterwards.
extern Constants k;

// Creates the constants; does nothing when they exist already.  Throws.
void make_constants();

}  // namespace forumstat
