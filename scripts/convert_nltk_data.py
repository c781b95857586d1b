"""Makes the NLTK data for Python 3 from the pickled models for Python 2.7.

Recent NLTK reads only its newer model formats: the Punkt sentence model as
the tables of `tokenizers/punkt_tab/english/`, and the averaged perceptron
tagger as the JSON files of `taggers/averaged_perceptron_tagger_eng/`.  This
script reads the two pickled models of an NLTK data directory made for NLTK
3.4.5 on Python 2.7 (`../shared/nltk_data`, or one of NLTK's own downloader),
writes them in the new formats with NLTK's own save functions
(`save_punkt_params`, `PerceptronTagger.save_to_json`), reads them back with
NLTK's loaders to make sure nothing was lost, and checks every file written
against the checked-in manifest `scripts/nltk-data3.sha256`: only then are
they moved into DEST, so that DEST never holds another model.

Usage (with the Python 3 environment's interpreter, .venv3/bin/python):
    convert_nltk_data.py SOURCE DEST   convert, unless DEST already holds
                                       exactly the files of the manifest
    convert_nltk_data.py --check DEST  only check DEST against the manifest
    convert_nltk_data.py --find SOURCE exit 0 when SOURCE holds both pickled
                                       models, else 1, saying nothing
    convert_nltk_data.py --print-manifest SOURCE DEST
                                       convert and print the manifest lines of
                                       what was written (for a new NLTK pin)

SOURCE is an NLTK data directory, or several joined by ":" as in NLTK_DATA.
The pickles are found where NLTK 3.4.5 finds them: the first directory that
holds `tokenizers/punkt/english.pickle` (and
`taggers/averaged_perceptron_tagger/averaged_perceptron_tagger.pickle`)
gives it, else the first whose package zip (`tokenizers/punkt.zip`,
`taggers/averaged_perceptron_tagger.zip`) holds it.

The pickles are read with an unpickler that builds only plain data (sets,
dicts, numbers, strings) and records in place of the few NLTK classes they
name: no code from them runs, and a pickle must end where its data ends.
Their bytes may differ from those of ../shared/nltk_data (NLTK's downloader
gives a Punkt model pickled otherwise, with the same parameters): the
manifest decides, on what the conversion writes, and the conversion runs
again for any pickles but those of ../shared/nltk_data.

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

# The pickled models: (folder, package, file), the resource
# "folder/package/file" of NLTK 3.4.5's data path.
PUNKT_PICKLE = ("tokenizers", "punkt", "english.pickle")
TAGGER_PICKLE = ("taggers", "averaged_perceptron_tagger", "averaged_perceptron_tagger.pickle")
# The sha256 of the pickles of ../shared/nltk_data (its README; the tagger's
# inside its zip), which give the files of the manifest: with these, a DEST
# that holds those files is left as it is.  Other pickles are converted each
# time (under a second) and must give the same files.
KNOWN = {
    PUNKT_PICKLE: "955ba3350874c48f4501d4f7d2b8ff659822b4f8c231b81630fc4a7544599b4e",
    TAGGER_PICKLE: "25a5a19c7ced7b2bac3831da5bc0afcc2c34e5dd01cd4f361bb799949a696238",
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


def _reconstructed(cls, base, state):
    """copy_reg._reconstructor, which pickles of protocols 0 and 1 name for
    an instance of a new-style class: here for records only."""
    if not (isinstance(cls, type) and issubclass(cls, _Record)) or base is not object \
            or state is not None:
        raise ConversionError("unexpected object in a pickled model: %r" % (cls,))
    return cls.__new__(cls)


class _PlainUnpickler(pickle.Unpickler):
    """Builds plain data, and records for the classes of the Punkt pickle."""

    BUILTINS = {"set": set, "int": int, "object": object}
    OTHERS = {
        ("collections", "defaultdict"): collections.defaultdict,
        ("copy_reg", "_reconstructor"): _reconstructed,
        ("copyreg", "_reconstructor"): _reconstructed,
    }
    RECORDS = ("PunktSentenceTokenizer", "PunktParameters", "PunktLanguageVars",
               "PunktToken")

    def find_class(self, module, name):
        if module in ("__builtin__", "builtins") and name in self.BUILTINS:
            return self.BUILTINS[name]
        if (module, name) in self.OTHERS:
            return self.OTHERS[(module, name)]
        if module == "nltk.tokenize.punkt" and name in self.RECORDS:
            return type(str(name), (_Record,), {})
        raise ConversionError("unexpected object in a pickled model: %s.%s" % (module, name))


def _unpickle(found):
    """The data of a pickle found by find_pickle: (where, bytes)."""
    where, data = found
    f = io.BytesIO(data)
    try:
        # Python 2's byte strings in these models are all ASCII.
        loaded = _PlainUnpickler(f, encoding="ascii").load()
    except ConversionError as e:
        raise ConversionError("%s: %s" % (where, e))
    except Exception as e:
        raise ConversionError("%s is not a pickled model (%s: %s)" % (where, type(e).__name__, e))
    if f.read(1):
        raise ConversionError("%s holds more than one pickle" % where)
    return loaded


def roots_of(source):
    """The directories of SOURCE (one, or several joined as in NLTK_DATA)."""
    return [root for root in source.split(os.pathsep) if root]


def find_pickle(source, resource):
    """(where, bytes) of the pickle `resource` (folder, package, file) in
    SOURCE, found as NLTK 3.4.5 finds it (see the top of this file)."""
    folder, package, name = resource
    roots = roots_of(source)
    for root in roots:
        path = os.path.join(root, folder, package, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                return path, f.read()
    member = "%s/%s" % (package, name)
    for root in roots:
        path = os.path.join(root, folder, package + ".zip")
        if os.path.isfile(path):
            try:
                with zipfile.ZipFile(path) as z:
                    if member in z.namelist():
                        return "%s (%s)" % (path, member), z.read(member)
            except (zipfile.BadZipfile, IOError, OSError) as e:
                raise ConversionError("%s: %s" % (path, e))
    if len(roots) == 1:
        raise ConversionError("%s not found, nor %s in %s" % (
            os.path.join(roots[0], folder, package, name), member,
            os.path.join(roots[0], folder, package + ".zip")))
    raise ConversionError("%s/%s/%s not found in %s, nor %s in their %s/%s.zip" % (
        folder, package, name, ", ".join(roots) or "an empty path", member, folder, package))


def known(source):
    """Whether SOURCE's pickles are those of KNOWN."""
    try:
        return all(hashlib.sha256(find_pickle(source, resource)[1]).hexdigest() == digest
                   for resource, digest in KNOWN.items())
    except ConversionError:
        return False


def read_punkt(source):
    """The Punkt parameters of the pickled tokenizer, as {field: set or dict}."""
    tokenizer = _unpickle(find_pickle(source, PUNKT_PICKLE))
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
    found = find_pickle(source, TAGGER_PICKLE)
    model = _unpickle(found)
    if not (isinstance(model, tuple) and len(model) == 3):
        raise ConversionError("%s is not a pickled tagger" % found[0])
    return model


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
    """Writes the models of SOURCE converted into dest; the manifest lines of
    what it wrote."""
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


def install(source, dest):
    """Converts the models of SOURCE in a folder of its own beside dest and,
    when they are those of the manifest, moves them into dest, unless dest
    holds those files already (which are then left alone: another process
    may be reading them)."""
    dest = os.path.abspath(dest)
    work = "%s.converting-%d" % (dest, os.getpid())
    shutil.rmtree(work, ignore_errors=True)
    try:
        lines = convert(source, work)
        expected = sorted("%s  %s" % (digest, name) for name, digest in read_manifest().items())
        if sorted(lines) != expected:
            differ = sorted(set(line.split()[1] for line in set(lines) ^ set(expected)))
            raise ConversionError("the models of %s are not those this project was made with: "
                                  "converted, %s differ from %s"
                                  % (source, ", ".join(differ), MANIFEST))
        if not check(dest):
            return
        print("convert_nltk_data: converting the models of %s into %s" % (source, dest),
              file=sys.stderr)
        for sub in (PUNKT_DIR, TAGGER_DIR):
            target = os.path.join(dest, sub)
            if not os.path.isdir(os.path.dirname(target)):
                os.makedirs(os.path.dirname(target))
            shutil.rmtree(target, ignore_errors=True)
            try:
                os.rename(os.path.join(work, sub), target)
            except OSError:
                pass  # another conversion put its own there: checked below
    finally:
        shutil.rmtree(work, ignore_errors=True)
    wrong = check(dest)
    if wrong:
        raise ConversionError("%s differ from %s after the conversion"
                              % (", ".join(os.path.join(dest, name) for name in wrong), MANIFEST))


def main(argv):
    try:
        if len(argv) == 2 and argv[0] == "--find":
            try:
                for resource in (PUNKT_PICKLE, TAGGER_PICKLE):
                    find_pickle(argv[1], resource)
            except ConversionError:
                return 1
            return 0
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
        if not check(dest) and known(source):
            return 0
        install(source, dest)
        return 0
    except ConversionError as e:
        print("convert_nltk_data: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
