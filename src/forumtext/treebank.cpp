// The rewrites of NLTK's improved Treebank word tokenizer.
//
// Each rule below is one `regexp.sub(replacement, text)` of NLTK's list,
// written out as the scan the regular-expression engine makes: the leftmost
// match from where the last one ended, matches never overlapping, context
// (look-behinds, word boundaries) read in the rule's input.  None of the
// patterns can match the empty string.  The two releases' lists:
//
//   NLTK 3.4.5 (2.7)                         NLTK 3.10.4 (3)
//   opening quotes  ([«“‘„]|[`]+)            the same
//   ^"  ->  ``                               the same
//   (``) and ([ ([{<])("|'')                 the same
//   (?i)(')(?!re|ve|ll|m|t|s|d)(\w)\b        (?i)(?<!\w)(')(?!(?:re|..|n)\b)(?=\w)
//   ([^.])(.)([])}>"'»”’ ]*)\s*$ (re.U)      the same, possessive, first
//   ([:,])([^\d]) and ([:,])$                the same
//   \.\.\.                                   \.{2,}
//   [;@#$%&]                                 the same, then [\u2012-\u2015]
//   ([^.])(.)([])}>"']*)\s*$                 the same
//   [?!] and ([^'])'<space>                  the same, then [*]
//   brackets, --, a space at either end      the same
//   closing quotes ([»”’]), " -> ''          ([»”’]), '' and " -> '', \s+ -> one space
//   (\S)('')                                 (not in 3.10.4)
//   's 'm 'd ' and 'll 're 've n't           the same
//   cannot d'ye gimme gonna gotta lemme      the same, more'n for mor'n,
//   mor'n wanna(\s) ('tis 'twas)             wanna(?=\s)
//
// What each \w, \s and \d means comes from chars.h, asked of the engine
// that NLTK compiles the rule with.
#include "common/python.h"
#include "forumtext/treebank.h"

#include "forumtext/chars.h"
#include "forumtext/release.h"

#include <initializer_list>

namespace forumtext {

namespace {

bool is_in(Char c, std::initializer_list<Char> set) {
    for (Char member : set) {
        if (c == member) return true;
    }
    return false;
}

Char at(View text, size_t i) { return i < text.size() ? text[i] : 0; }

Char ascii_lower(Char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Whether `literal` (lower-case ASCII) stands at `i`, letter case ignored.
// The code points that an engine would also take for an ASCII letter when
// it ignores case send the sentence to NLTK before any rule runs, so only
// ASCII letters are compared here.
bool ci_at(View text, size_t i, const char* literal) {
    for (size_t k = 0; literal[k] != '\0'; ++k) {
        if (i + k >= text.size() ||
            ascii_lower(text[i + k]) != static_cast<unsigned char>(literal[k])) {
            return false;
        }
    }
    return true;
}

// One re.sub: the text between matches copied, each match replaced by
// what the rule appends to out() after replace().  A rule that finds no
// match writes nothing, and its input stays the text.
class Sub {
  public:
    Sub(View in, Text& out) : in_(in), out_(out) {}

    // The match in_[start:end] is replaced by what is appended next.
    Text& replace(size_t start, size_t end) {
        out_.append(in_.substr(done_, start - done_));
        done_ = end;
        matched_ = true;
        return out_;
    }

    // Whether anything was replaced; the rest copied if so.
    bool finish() {
        if (!matched_) return false;
        out_.append(in_.substr(done_));
        return true;
    }

  private:
    View in_;
    Text& out_;
    size_t done_ = 0;
    bool matched_ = false;
};

void pad(Text& out, Char c) {
    out.push_back(' ');
    out.push_back(c);
    out.push_back(' ');
}

// Every code point of the set padded with a space on either side:
// `re.sub(r"[...]", r" \g<0> ", text)`.
bool pad_each(View in, Text& out, std::initializer_list<Char> set) {
    Sub sub(in, out);
    for (size_t i = 0; i < in.size(); ++i) {
        if (is_in(in[i], set)) pad(sub.replace(i, i + 1), in[i]);
    }
    return sub.finish();
}

bool pad_range(View in, Text& out, Char low, Char high) {
    Sub sub(in, out);
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] >= low && in[i] <= high) pad(sub.replace(i, i + 1), in[i]);
    }
    return sub.finish();
}

// ([«“‘„]|[`]+) -> " \1 "
bool opening_quotes(View in, Text& out) {
    Sub sub(in, out);
    for (size_t i = 0; i < in.size();) {
        const Char c = in[i];
        if (is_in(c, {0xAB, 0x201C, 0x2018, 0x201E})) {
            pad(sub.replace(i, i + 1), c);
            ++i;
        } else if (c == '`') {
            size_t j = i;
            while (j < in.size() && in[j] == '`') ++j;
            Text& o = sub.replace(i, j);
            o.push_back(' ');
            o.append(in.substr(i, j - i));
            o.push_back(' ');
            i = j;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

// ^" -> ``
bool opening_double_quote(View in, Text& out) {
    if (in.empty() || in[0] != '"') return false;
    append_ascii(out, "``");
    out.append(in.substr(1));
    return true;
}

// A literal `pair` of ASCII characters, replaced by `replacement` wherever
// it stands (non-overlapping, leftmost first).
bool replace_pair(View in, Text& out, Char first, Char second, const char* replacement) {
    Sub sub(in, out);
    for (size_t i = 0; i + 1 < in.size();) {
        if (in[i] == first && in[i + 1] == second) {
            append_ascii(sub.replace(i, i + 2), replacement);
            i += 2;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

// ([ \(\[{<])(\"|\'{2}) -> "\1 `` "
bool quote_after_opening(View in, Text& out) {
    Sub sub(in, out);
    for (size_t i = 0; i < in.size();) {
        const Char c = in[i];
        size_t quote = 0;
        if (is_in(c, {' ', '(', '[', '{', '<'})) {
            if (at(in, i + 1) == '"') {
                quote = 1;
            } else if (at(in, i + 1) == '\'' && at(in, i + 2) == '\'') {
                quote = 2;
            }
        }
        if (quote) {
            Text& o = sub.replace(i, i + 1 + quote);
            o.push_back(c);
            append_ascii(o, " `` ");
            i += 1 + quote;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

bool tokenizer_word(Char c) { return has(c, kTokenizerWord); }

// 3.4.5: (?i)(\')(?!re|ve|ll|m|t|s|d)(\w)\b -> "\1 \2": a quote and one
// word character that ends a word, split apart.
bool single_quote_345(View in, Text& out) {
    static const char* const kClitics[] = {"re", "ve", "ll", "m", "t", "s", "d"};
    Sub sub(in, out);
    for (size_t i = 0; i + 1 < in.size();) {
        bool match = in[i] == '\'';
        if (match) {
            for (const char* clitic : kClitics) {
                if (ci_at(in, i + 1, clitic)) {
                    match = false;
                    break;
                }
            }
        }
        match = match && tokenizer_word(in[i + 1]) &&
                (i + 2 == in.size() || !tokenizer_word(in[i + 2]));
        if (match) {
            Text& o = sub.replace(i, i + 2);
            o.push_back('\'');
            o.push_back(' ');
            o.push_back(in[i + 1]);
            i += 2;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

// 3.10.4: (?i)(?<!\w)(\')(?!(?:re|ve|ll|m|t|s|d|n)\b)(?=\w) -> "\1 ": a
// quote that opens a word, unless a clitic follows it as a word of its own.
bool single_quote_3104(View in, Text& out) {
    static const char* const kClitics[] = {"re", "ve", "ll", "m", "t", "s", "d", "n"};
    Sub sub(in, out);
    for (size_t i = 0; i + 1 < in.size(); ++i) {
        if (in[i] != '\'' || (i > 0 && tokenizer_word(in[i - 1])) || !tokenizer_word(in[i + 1])) {
            continue;
        }
        bool match = true;
        for (const char* clitic : kClitics) {
            const size_t end = i + 1 + std::char_traits<char>::length(clitic);
            // Each clitic ends in a letter: a boundary follows it where no
            // word character does.
            if (ci_at(in, i + 1, clitic) && (end == in.size() || !tokenizer_word(in[end]))) {
                match = false;
                break;
            }
        }
        if (match) append_ascii(sub.replace(i, i + 1), "' ");
    }
    return sub.finish();
}

// ([^\.])(\.)([<closing>]*)\s*$ -> the character, " .", the closing
// characters and " " (with a space after the period when `spaced`): a
// final period split from its word, the spaces after the match dropped.
// The match runs to the end of the text, so there is at most one: the
// first period, after a character that is not one, that only closing
// characters and then only spaces follow.
bool final_period(View in, Text& out, std::initializer_list<Char> closing, uint32_t space,
                  bool spaced) {
    size_t trailing = in.size();  // where the final run of spaces starts
    while (trailing > 0 && has(in[trailing - 1], space)) --trailing;
    for (size_t i = 0; i + 1 < in.size(); ++i) {
        if (in[i] == '.' || in[i + 1] != '.') continue;
        size_t end = i + 2;
        while (end < in.size() && is_in(in[end], closing)) ++end;
        if (end < trailing) continue;
        out.append(in.substr(0, i + 1));
        append_ascii(out, spaced ? " . " : " .");
        out.append(in.substr(i + 2, end - i - 2));
        out.push_back(' ');
        return true;
    }
    return false;
}

bool improved_final_period(View in, Text& out) {
    return final_period(in, out, {']', ')', '}', '>', '"', '\'', 0xBB, 0x201D, 0x2019, ' '},
                        kTokenizerSpace, true);
}

bool plain_final_period(View in, Text& out) {
    return final_period(in, out, {']', ')', '}', '>', '"', '\''}, kFinalPeriodSpace, false);
}

// ([:,])([^\d]) -> " \1 \2"
bool comma_colon(View in, Text& out) {
    Sub sub(in, out);
    for (size_t i = 0; i + 1 < in.size();) {
        if ((in[i] == ':' || in[i] == ',') && !has(in[i + 1], kTokenizerDigit)) {
            Text& o = sub.replace(i, i + 2);
            pad(o, in[i]);
            o.push_back(in[i + 1]);
            i += 2;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

// ([:,])$ -> " \1 ", $ being the end or a final newline.
bool final_comma_colon(View in, Text& out) {
    const size_t n = in.size();
    size_t k = n;
    if (n >= 1 && (in[n - 1] == ':' || in[n - 1] == ',')) {
        k = n - 1;
    } else if (n >= 2 && in[n - 1] == '\n' && (in[n - 2] == ':' || in[n - 2] == ',')) {
        k = n - 2;
    }
    if (k == n) return false;
    out.append(in.substr(0, k));
    pad(out, in[k]);
    out.append(in.substr(k + 1));
    return true;
}

// \.\.\. -> " ... "
bool three_dots(View in, Text& out) {
    Sub sub(in, out);
    for (size_t i = 0; i + 2 < in.size();) {
        if (in[i] == '.' && in[i + 1] == '.' && in[i + 2] == '.') {
            append_ascii(sub.replace(i, i + 3), " ... ");
            i += 3;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

// \.{2,} -> " \g<0> "
bool dot_runs(View in, Text& out) {
    Sub sub(in, out);
    for (size_t i = 0; i < in.size();) {
        size_t j = i;
        while (j < in.size() && in[j] == '.') ++j;
        if (j - i >= 2) {
            Text& o = sub.replace(i, j);
            o.push_back(' ');
            o.append(in.substr(i, j - i));
            o.push_back(' ');
            i = j;
        } else {
            i = j == i ? i + 1 : j;
        }
    }
    return sub.finish();
}

// ([^'])' -> "\1 ' "
bool quote_before_space(View in, Text& out) {
    Sub sub(in, out);
    for (size_t i = 0; i + 2 < in.size();) {
        if (in[i] != '\'' && in[i + 1] == '\'' && in[i + 2] == ' ') {
            Text& o = sub.replace(i, i + 3);
            o.push_back(in[i]);
            append_ascii(o, " ' ");
            i += 3;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

// " -> " '' "
bool double_quotes(View in, Text& out) {
    Sub sub(in, out);
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '"') append_ascii(sub.replace(i, i + 1), " '' ");
    }
    return sub.finish();
}

// 3.4.5: (\S)(\'\') -> "\1 \2 ", \S without re.UNICODE (as the second
// closing-period rule's \s).
bool two_quotes_after_word(View in, Text& out) {
    Sub sub(in, out);
    for (size_t i = 0; i + 2 < in.size();) {
        if (in[i + 1] == '\'' && in[i + 2] == '\'' && !has(in[i], kFinalPeriodSpace)) {
            Text& o = sub.replace(i, i + 3);
            o.push_back(in[i]);
            append_ascii(o, " '' ");
            i += 3;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

// 3.10.4: \s+ -> " "
bool space_runs(View in, Text& out) {
    Sub sub(in, out);
    for (size_t i = 0; i < in.size();) {
        if (!has(in[i], kTokenizerSpace)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < in.size() && has(in[j], kTokenizerSpace)) ++j;
        if (j - i > 1 || in[i] != ' ') sub.replace(i, j).push_back(' ');
        i = j;
    }
    return sub.finish();
}

// ([^' ])('[sS]|'[mM]|'[dD]|') -> "\1 \2 "
bool short_clitics(View in, Text& out) {
    Sub sub(in, out);
    for (size_t i = 0; i + 2 < in.size();) {
        const Char c = in[i];
        size_t clitic = 0;  // its length
        if (in[i + 1] == '\'' && c != '\'' && c != ' ') {
            if (is_in(in[i + 2], {'s', 'S', 'm', 'M', 'd', 'D'}) && at(in, i + 3) == ' ') {
                clitic = 2;
            } else if (in[i + 2] == ' ') {
                clitic = 1;
            }
        }
        if (clitic) {
            Text& o = sub.replace(i, i + 2 + clitic);
            o.push_back(c);
            o.push_back(' ');
            o.append(in.substr(i + 1, clitic));
            o.push_back(' ');
            i += 2 + clitic;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

// ([^' ])('ll|'LL|'re|'RE|'ve|'VE|n't|N'T) -> "\1 \2 "
bool long_clitics(View in, Text& out) {
    static const char* const kClitics[] = {"'ll", "'LL", "'re", "'RE", "'ve", "'VE", "n't", "N'T"};
    Sub sub(in, out);
    for (size_t i = 0; i + 4 < in.size();) {
        const Char c = in[i];
        bool match = false;
        if (in[i + 4] == ' ' && (in[i + 1] == '\'' || in[i + 2] == '\'') && c != '\'' && c != ' ') {
            for (const char* clitic : kClitics) {
                if (starts_with_ascii(in, i + 1, clitic)) {
                    match = true;
                    break;
                }
            }
        }
        if (match) {
            Text& o = sub.replace(i, i + 5);
            o.push_back(c);
            o.push_back(' ');
            o.append(in.substr(i + 1, 3));
            o.push_back(' ');
            i += 5;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

bool contraction_word(Char c) { return has(c, kContractionWord); }

// What ends a contraction: a word boundary, or for "wanna" a space (3.4.5
// takes it into the match, 3.10.4 only looks at it).
enum class Tail { kBoundary, kSpaceTaken, kSpaceSeen };

// (?i)\b(first)(second)<tail> -> " \1 \2 "
bool contraction(View in, Text& out, const char* first, const char* second, Tail tail) {
    const size_t split = std::char_traits<char>::length(first);
    const size_t length = split + std::char_traits<char>::length(second);
    const Char initial = static_cast<unsigned char>(first[0]);
    Sub sub(in, out);
    for (size_t i = 0; i + length <= in.size();) {
        size_t end = 0;
        if (ascii_lower(in[i]) == initial && ci_at(in, i, first) && ci_at(in, i + split, second) &&
            (i == 0 || !contraction_word(in[i - 1]))) {
            const size_t after = i + length;
            switch (tail) {
                case Tail::kBoundary:
                    if (after == in.size() || !contraction_word(in[after])) end = after;
                    break;
                case Tail::kSpaceTaken:
                    if (after < in.size() && has(in[after], kContractionSpace)) end = after + 1;
                    break;
                case Tail::kSpaceSeen:
                    if (after < in.size() && has(in[after], kContractionSpace)) end = after;
                    break;
            }
        }
        if (end) {
            Text& o = sub.replace(i, end);
            o.push_back(' ');
            o.append(in.substr(i, split));
            o.push_back(' ');
            o.append(in.substr(i + split, length - split));
            o.push_back(' ');
            i = end;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

// (?i) ('t)(second)\b -> " \1 \2 "
bool t_contraction(View in, Text& out, const char* second) {
    const size_t length = 3 + std::char_traits<char>::length(second);
    Sub sub(in, out);
    for (size_t i = 0; i + length <= in.size();) {
        const size_t after = i + length;
        if (in[i] == ' ' && in[i + 1] == '\'' && ci_at(in, i + 2, "t") &&
            ci_at(in, i + 3, second) && (after == in.size() || !contraction_word(in[after]))) {
            Text& o = sub.replace(i, after);
            o.push_back(' ');
            o.append(in.substr(i + 1, 2));
            o.push_back(' ');
            o.append(in.substr(i + 3, length - 3));
            o.push_back(' ');
            i = after;
        } else {
            ++i;
        }
    }
    return sub.finish();
}

// The ASCII characters a text holds (as a set of 128 bits), and whether it
// holds any other: what a rule needs to find a match.  The rules add only
// spaces, backquotes and apostrophes to what they are given, so the set of
// the sentence with those three is good for every rule.
class Present {
  public:
    explicit Present(View text) {
        for (Char c : text) {
            if (c < 0x80) {
                bits_[c >> 6] |= uint64_t(1) << (c & 63);
            } else {
                other_ = true;
            }
        }
        for (Char c : {Char(' '), Char('`'), Char('\'')}) bits_[c >> 6] |= uint64_t(1) << (c & 63);
    }

    bool any(std::initializer_list<Char> set) const {
        for (Char c : set) {
            if (c >= 0x80 ? other_ : ((bits_[c >> 6] >> (c & 63)) & 1)) return true;
        }
        return false;
    }

    // Whether every letter of `word` is there, in either case.
    bool letters(const char* word) const {
        for (; *word != '\0'; ++word) {
            const Char c = static_cast<unsigned char>(*word);
            const Char upper = c >= 'a' && c <= 'z' ? c - 32 : c;
            if (!any({c, upper})) return false;
        }
        return true;
    }

    bool other() const { return other_; }

  private:
    uint64_t bits_[2] = {0, 0};
    bool other_ = false;
};

// Runs the rewrites on two buffers in turn; a rule runs only where the
// characters it needs are there.
class Rewriter {
  public:
    explicit Rewriter(View text) : current_(text), present_(text) {}

    template <class Rule, class... Arguments>
    void apply(Rule rule, Arguments... arguments) {
        spare_.clear();
        if (rule(View(current_), spare_, arguments...)) current_.swap(spare_);
    }

    template <class Rule, class... Arguments>
    void apply_if(bool possible, Rule rule, Arguments... arguments) {
        if (possible) apply(rule, arguments...);
    }

    const Present& present() const { return present_; }
    Text& text() { return current_; }

  private:
    Text current_, spare_;
    Present present_;
};

using Chars = std::initializer_list<Char>;

void contractions(Rewriter& r, bool newer) {
    const Present& p = r.present();
    auto word = [&](const char* first, const char* second, Tail tail) {
        r.apply_if(p.letters(first) && p.letters(second), contraction, first, second, tail);
    };
    word("can", "not", Tail::kBoundary);
    word("d", "'ye", Tail::kBoundary);
    word("gim", "me", Tail::kBoundary);
    word("gon", "na", Tail::kBoundary);
    word("got", "ta", Tail::kBoundary);
    word("lem", "me", Tail::kBoundary);
    if (newer) {
        word("more", "'n", Tail::kBoundary);
        word("wan", "na", Tail::kSpaceSeen);
    } else {
        word("mor", "'n", Tail::kBoundary);
        word("wan", "na", Tail::kSpaceTaken);
    }
    r.apply_if(p.letters("tis"), t_contraction, "is");
    r.apply_if(p.letters("twas"), t_contraction, "was");
}

void rewrite_345(Rewriter& r) {
    const Present& p = r.present();
    r.apply_if(p.any({0xAB, '`'}), opening_quotes);
    r.apply_if(p.any({'"'}), opening_double_quote);
    r.apply(replace_pair, Char('`'), Char('`'), " `` ");
    r.apply_if(p.any({'"'}) || p.any({'\''}), quote_after_opening);
    r.apply(single_quote_345);

    r.apply_if(p.any({'.'}), improved_final_period);
    r.apply_if(p.any({':', ','}), comma_colon);
    r.apply_if(p.any({':', ','}), final_comma_colon);
    r.apply_if(p.any({'.'}), three_dots);
    r.apply_if(p.any({';', '@', '#', '$', '%', '&'}), pad_each, Chars{';', '@', '#', '$', '%', '&'});
    r.apply_if(p.any({'.'}), plain_final_period);
    r.apply_if(p.any({'?', '!'}), pad_each, Chars{'?', '!'});
    r.apply(quote_before_space);

    r.apply_if(p.any({']', '[', '(', ')', '{', '}', '<', '>'}), pad_each,
               Chars{']', '[', '(', ')', '{', '}', '<', '>'});
    r.apply_if(p.any({'-'}), replace_pair, Char('-'), Char('-'), " -- ");
    r.text().insert(r.text().begin(), ' ');
    r.text().push_back(' ');

    r.apply_if(p.other(), pad_each, Chars{0xBB, 0x201D, 0x2019});
    r.apply_if(p.any({'"'}), double_quotes);
    r.apply(two_quotes_after_word);
    r.apply(short_clitics);
    r.apply(long_clitics);
    contractions(r, false);
}

void rewrite_3104(Rewriter& r) {
    const Present& p = r.present();
    r.apply_if(p.any({0xAB, '`'}), opening_quotes);
    r.apply_if(p.any({'"'}), opening_double_quote);
    r.apply(replace_pair, Char('`'), Char('`'), " `` ");
    r.apply_if(p.any({'"'}) || p.any({'\''}), quote_after_opening);
    r.apply(single_quote_3104);

    r.apply_if(p.any({'.'}), improved_final_period);
    r.apply_if(p.any({':', ','}), comma_colon);
    r.apply_if(p.any({':', ','}), final_comma_colon);
    r.apply_if(p.any({'.'}), dot_runs);
    r.apply_if(p.any({';', '@', '#', '$', '%', '&'}), pad_each, Chars{';', '@', '#', '$', '%', '&'});
    r.apply_if(p.other(), pad_range, Char(0x2012), Char(0x2015));
    r.apply_if(p.any({'.'}), plain_final_period);
    r.apply_if(p.any({'?', '!'}), pad_each, Chars{'?', '!'});
    r.apply(quote_before_space);
    r.apply_if(p.any({'*'}), pad_each, Chars{'*'});

    r.apply_if(p.any({']', '[', '(', ')', '{', '}', '<', '>'}), pad_each,
               Chars{']', '[', '(', ')', '{', '}', '<', '>'});
    r.apply_if(p.any({'-'}), replace_pair, Char('-'), Char('-'), " -- ");
    r.text().insert(r.text().begin(), ' ');
    r.text().push_back(' ');

    r.apply_if(p.other(), pad_each, Chars{0xBB, 0x201D, 0x2019});
    r.apply(replace_pair, Char('\''), Char('\''), " '' ");
    r.apply_if(p.any({'"'}), double_quotes);
    r.apply(space_runs);
    r.apply(short_clitics);
    r.apply(long_clitics);
    contractions(r, true);
}

}  // namespace

bool treebank_tokenize(View sentence, Tokens& tokens) {
    classify(sentence);
    for (Char c : sentence) {
        if (known_classes(c) & kCaseFolds) return false;
    }
    Rewriter r(sentence);
    if (release() == Release::kNltk345) {
        rewrite_345(r);
    } else {
        rewrite_3104(r);
    }
    // text.split(): runs of the interpreter's whitespace.
    const View text = r.text();
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && has(text[i], kSpace)) ++i;
        const size_t start = i;
        while (i < text.size() && !has(text[i], kSpace)) ++i;
        if (i > start) tokens.add(text.substr(start, i - start));
    }
    return true;
}

}  // namespace forumtext
