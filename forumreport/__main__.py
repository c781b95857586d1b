"""python -m forumreport: the forumstat-report command."""
import sys

from forumreport.cli import main

if __name__ == "__main__":
    sys.exit(main())
