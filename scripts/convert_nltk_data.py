"""Makes the NLTK data for Python 3 from the pickled models for Python 2.7.

Recent NLTK reads only its newer model formats: the Punkt sentence model as
the tables of `tokenizers/punkt_tab/english/`, and the averaged perceptron
tagger as the JSON files of `taggers/averaged_perceptron_tagger_eng/`.  This
script reads the two pickled models of an NLTK data directory made for NLTK
3.4.5 on Python 2.7 (`../shared/nltk_data`), writes them in the new formats
with NLTK's own save functions (`save_punkt_params`,
`PerceptronTagger.save_to_json`), reads them back with NLTK's loaders to make
sure nothing was lost, and checks every file written against the checked-in
manifest `scripts/nltk-data3.sha256`.

Usage (with the Python 3 environment's interpreter, .venv3/bin/python):
    convert_nltk_data.py SOURCE DEST   convert, unless DEST already holds
                                       exactly the files of the manifest
    convert_nltk_data.py --check DEST  only check DEST against the manifest
    convert_nltk_data.py --print-manifest SOURCE DEST
                                       convert and print the manifest lines of
                                       what was written (for a new NLTK pin)

The pickles are read with an unpickler that builds only plain data (sets,
dicts, numbers, strings) and records in place of the few NLTK classes they
name: no code from them runs.  Their own sha256 is checked first as well.

To keep the output byte for byte the same from run to run, the sets and
dicts are handed to NLTK's save functions in sorted order (NLTK writes them
in iteration order, which for sets of strings changes with the hash seed).
"""
from __future__ import print_function

import collections
import hashlib
import io
import os
import pickle
import shutil
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = os.path.join(HERE, "nltk-data3.sha256")

PUNKT_PICKLE = "tokenizers/punkt/english.pickle"
TAGGER_ZIP = "taggers/averaged_perceptron_tagger.zip"
TAGGER_MEMBER = "averaged_perceptron_tagger/averaged_perceptron_tagger.pickle"
# The inputs, as ../shared/nltk_data's README lists them.
SOURCES = {
    PUNKT_PICKLE: "955ba3350874c48f4501d4f7d2b8ff659822b4f8c231b81630fc4a7544599b4e",
    TAGGER_ZIP: "e1f13cf2532daadfd6f3bc481a49859f0b8ea6432ccdcd83e6a49a5f19008de9",
}

PUNKT_DIR = "tokenizers/punkt_tab/english"
TAGGER_DIR = "taggers/averaged_perceptron_tagger_eng"
PUNKT_FIELDS = ("abbrev_types", "collocations", "sent_starters", "ortho_context")


class ConversionError(Exception):
    pass


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def read_manifest():
    """The manifest as {relative path: sha256}."""
    expected = {}
    with io.open(MANIFEST, encoding="ascii") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                digest, name = line.split()
                expected[name] = digest
    return expected


def check(dest):
    """The manifest's files that are missing from dest or differ; [] if none."""
    wrong = []
    for name, digest in sorted(read_manifest().items()):
        path = os.path.join(dest, name)
        if not os.path.isfile(path) or sha256_of(path) != digest:
            wrong.append(name)
    return wrong


class _Record(object):
    """Stands in for an NLTK class named by a pickle: keeps its state."""

    def __setstate__(self, state):
        self.state = state


class _PlainUnpickler(pickle.Unpickler):
    """Builds plain data, and records for the classes of the Punkt pickle."""

    BUILTINS = {
        ("__builtin__", "set"): set,
        ("__builtin__", "int"): int,
        ("collections", "defaultdict"): collections.defaultdict,
    }
    RECORDS = ("PunktSentenceTokenizer", "PunktParameters", "PunktLanguageVars",
               "PunktToken")

    def find_class(self, module, name):
        if (module, name) in self.BUILTINS:
            return self.BUILTINS[(module, name)]
        if module == "nltk.tokenize.punkt" and name in self.RECORDS:
            return type(str(name), (_Record,), {})
        raise ConversionError("unexpected object in a pickled model: %s.%s" % (module, name))


def _unpickle(f):
    # Python 2's byte strings in these models are all ASCII.
    return _PlainUnpickler(f, encoding="ascii").load()


def check_sources(source):
    for name, digest in sorted(SOURCES.items()):
        path = os.path.join(source, name)
        if not os.path.isfile(path):
            raise ConversionError("%s not found" % path)
        if sha256_of(path) != digest:
            raise ConversionError("%s is not the expected model (sha256 %s, expected %s)"
                                  % (path, sha256_of(path), digest))


def read_punkt(source):
    """The Punkt parameters of the pickled tokenizer, as {field: set or dict}."""
    with open(os.path.join(source, PUNKT_PICKLE), "rb") as f:
        tokenizer = _unpickle(f)
    state = tokenizer.state
    # NLTK's PunktLanguageVars pickles as 1 when it holds the default rules,
    # which are the ones NLTK's Python 3 tokenizer uses.
    if state["_lang_vars"].state != 1:
        raise ConversionError("the Punkt model has non-default language rules")
    params = state["_params"].state
    if sorted(params) != sorted(PUNKT_FIELDS):
        raise ConversionError("unexpected Punkt parameters: %s" % sorted(params))
    return {field: params[field] for field in PUNKT_FIELDS}


def read_tagger(source):
    """The pickled tagger's (weights, tagdict, classes)."""
    with zipfile.ZipFile(os.path.join(source, TAGGER_ZIP)) as z:
        with z.open(TAGGER_MEMBER) as f:
            weights, tagdict, classes = _unpickle(f)
    return weights, tagdict, classes


def write_punkt(params, dest):
    from nltk.tokenize.punkt import PunktParameters, save_punkt_params

    out = PunktParameters()
    out.abbrev_types = sorted(params["abbrev_types"])
    out.collocations = sorted(params["collocations"])
    out.sent_starters = sorted(params["sent_starters"])
    out.ortho_context = dict(sorted(params["ortho_context"].items()))
    save_punkt_params(out, dir=os.path.join(dest, PUNKT_DIR))


def write_tagger(model, dest):
    from nltk.tag.perceptron import PerceptronTagger

    weights, tagdict, classes = model
    tagger = PerceptronTagger(load=False)
    tagger.model.weights = {feature: dict(sorted(weights[feature].items()))
                            for feature in sorted(weights)}
    tagger.tagdict = dict(sorted(tagdict.items()))
    # save_to_json writes list(tagger.classes): a sorted list keeps it stable.
    tagger.classes = sorted(classes)
    tagger.save_to_json(lang="eng", loc=os.path.join(dest, TAGGER_DIR))


def read_back(dest, punkt, tagger_model):
    """Loads what was written with NLTK's loaders; fails unless it is the
    same model."""
    from nltk.data import FileSystemPathPointer
    from nltk.tag.perceptron import PerceptronTagger
    from nltk.tokenize.punkt import load_punkt_params

    params = load_punkt_params(FileSystemPathPointer(os.path.join(dest, PUNKT_DIR)))
    for field in PUNKT_FIELDS:
        got = getattr(params, field)
        want = punkt[field]
        if field == "ortho_context":
            got, want = dict(got), dict(want)
        if got != want:
            raise ConversionError("Punkt parameter %s changed in conversion" % field)

    tagger = PerceptronTagger(load=False)
    tagger.load_from_json(lang="eng", loc=os.path.join(dest, TAGGER_DIR))
    weights, tagdict, classes = tagger_model
    if (tagger.model.weights, tagger.tagdict, tagger.classes) != (weights, tagdict, classes):
        raise ConversionError("the tagger changed in conversion")


def written_files(dest):
    names = []
    for sub in (PUNKT_DIR, TAGGER_DIR):
        for name in sorted(os.listdir(os.path.join(dest, sub))):
            names.append(sub + "/" + name)
    return names


def convert(source, dest):
    check_sources(source)
    punkt = read_punkt(source)
    tagger_model = read_tagger(source)

    dest = os.path.abspath(dest)
    # NLTK writes models only inside its data path, and its tagger refuses to
    # write over existing files: start from empty model directories there.
    import nltk

    if dest not in nltk.data.path:
        nltk.data.path.insert(0, dest)
    for sub in (PUNKT_DIR, TAGGER_DIR):
        shutil.rmtree(os.path.join(dest, sub), ignore_errors=True)
        parent = os.path.dirname(os.path.join(dest, sub))
        if not os.path.isdir(parent):
            os.makedirs(parent)
    write_punkt(punkt, dest)
    write_tagger(tagger_model, dest)
    read_back(dest, punkt, tagger_model)
    return ["%s  %s" % (sha256_of(os.path.join(dest, name)), name)
            for name in written_files(dest)]


def main(argv):
    try:
        if len(argv) == 2 and argv[0] == "--check":
            wrong = check(argv[1])
            for name in wrong:
                print("convert_nltk_data: %s is missing or differs from %s"
                      % (os.path.join(argv[1], name), MANIFEST), file=sys.stderr)
            return 1 if wrong else 0
        if len(argv) == 3 and argv[0] == "--print-manifest":
            for line in convert(argv[1], argv[2]):
                print(line)
            return 0
        if len(argv) != 2:
            print(__doc__.split("\n\n")[2], file=sys.stderr)
            return 2
        source, dest = argv
        if not check(dest):
            return 0
        print("convert_nltk_data: converting the models of %s into %s" % (source, dest),
              file=sys.stderr)
        lines = convert(source, dest)
        expected = sorted("%s  %s" % (digest, name) for name, digest in read_manifest().items())
        if sorted(lines) != expected:
            raise ConversionError("the converted files differ from %s:\n%s"
                                  % (MANIFEST, "\n".join(sorted(lines))))
        return 0
    except ConversionError as e:
        print("convert_nltk_data: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
