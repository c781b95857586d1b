"""Writes forumimport/html5_entities.json, the HTML5 character references
that forumimport.entities decodes on Python 2.7, from Python 3's standard
library (which has them as published data; 2.7's has only the HTML 4 set).

    python3 scripts/make_html5_entities.py

"named" is `html.entities.html5` itself: each name (with its ";" where the
name needs one) and the text it stands for.  "numeric" holds the numeric
references that do not decode to the character of their number, as
`html.unescape` decodes them: the Windows-1252 replacements of 0x80-0x9f,
U+FFFD for 0, and "" for the code points that HTML drops.  The numbers of
surrogates and above U+10FFFF, which all decode to U+FFFD, are left to a
rule in the code.  tests/test_import_bodies.py holds the file to the
library on 3.
"""
from __future__ import print_function

import html
import html.entities
import io
import json
import os
import sys

OUT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                   "forumimport", "html5_entities.json")


def numeric():
    table = {}
    for number in range(0x110000):
        if 0xD800 <= number <= 0xDFFF:
            continue
        text = html.unescape("&#%d;" % number)
        if text != chr(number):
            table[str(number)] = text
    return table


def main():
    if sys.version_info[0] < 3:
        sys.exit("run this with Python 3: it reads Python 3's html.entities")
    document = {"named": html.entities.html5, "numeric": numeric()}
    with io.open(OUT, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=True, sort_keys=True, indent=0)
        out.write("\n")
    print("wrote %s (%d names, %d numeric references)"
          % (OUT, len(document["named"]), len(document["numeric"])))


if __name__ == "__main__":
    main()
