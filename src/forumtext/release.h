// Which NLTK release the engine reproduces.  The tokenizers of the two
// releases the project runs differ rule by rule (see treebank.cpp and
// punkt.cpp); the Python side sets the release once, when it loads the
// engine, after checking that the running NLTK is that release.
#pragma once

namespace forumtext {

enum class Release {
    kNone,      // not loaded
    kNltk345,   // NLTK 3.4.5, the last for Python 2.7
    kNltk3104,  // NLTK 3.10.4, on Python 3
};

Release release() noexcept;
void set_release(Release release) noexcept;

}  // namespace forumtext
