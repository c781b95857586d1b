"""Checks that each extension module of a wheel needs, at load time, only
the interpreter's functions and glibc's of version 2.17 or older:

    .venv-tools/bin/python scripts/check-symbols.py WHEEL...

auditwheel judges only the symbols that name a version; a symbol that the
link left undefined without one (an unwinder's, or a glibc variable that a
static C++ runtime takes from a newer glibc) would be looked up in the
process when the module loads or first calls it, and be missing on an older
system.  Every undefined symbol that is not weak must be the interpreter's
(Py..., _Py...) or glibc's with a version of 2.17 or older.  Prints what is
wrong with each module and exits with 1, else prints nothing.  Runs in the
tool environment, with its pyelftools.
"""
from __future__ import print_function

import io
import re
import sys
import zipfile

from elftools.elf.elffile import ELFFile

NEWEST_GLIBC = (2, 17)
INTERPRETER = re.compile(r"_?Py")
GLIBC = re.compile(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?$")


def problems(image):
    """What the shared object in the bytes `image` needs that it may not."""
    elf = ELFFile(io.BytesIO(image))
    symbols = elf.get_section_by_name(".dynsym")
    versions = elf.get_section_by_name(".gnu.version")
    needed = elf.get_section_by_name(".gnu.version_r")
    names = {}
    if needed is not None:
        for _, auxiliaries in needed.iter_versions():
            for auxiliary in auxiliaries:
                names[auxiliary.entry.vna_other] = auxiliary.name
    found = []
    for index, symbol in enumerate(symbols.iter_symbols()):
        if symbol.entry.st_shndx != "SHN_UNDEF" or not symbol.name:
            continue
        if symbol.entry.st_info.bind == "STB_WEAK" or INTERPRETER.match(symbol.name):
            continue
        version = names.get(versions.get_symbol(index).entry.ndx) if versions else None
        glibc = GLIBC.match(version or "")
        if glibc is None:
            found.append("%s (no version)" % symbol.name)
        elif (int(glibc.group(1)), int(glibc.group(2))) > NEWEST_GLIBC:
            found.append("%s@%s" % (symbol.name, version))
    return found


def main(wheels):
    failed = False
    for wheel in wheels:
        with zipfile.ZipFile(wheel) as archive:
            for name in archive.namelist():
                if not name.endswith(".so"):
                    continue
                wrong = problems(archive.read(name))
                if wrong:
                    failed = True
                    print("%s: %s needs %s" % (wheel, name, ", ".join(sorted(wrong))))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
