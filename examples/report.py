"""Prints the analysis report of a forum dump as tables: the
forumstat-report command, run from this folder.

    python examples/report.py [DUMP] [forumstat-report options]

DUMP is the JSON file to analyse; without arguments forumstat.SOURCE_FILE
("./scrapping-results.json", relative to the working directory).
"""
import sys

import forumstat
from forumreport.cli import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or [forumstat.SOURCE_FILE]))
