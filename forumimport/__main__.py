"""python -m forumimport: the forumstat-import command."""
import sys

from forumimport.cli import main

if __name__ == "__main__":
    sys.exit(main())
