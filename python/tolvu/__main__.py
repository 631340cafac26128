"""The tolvu command: runs _tolvu.tolvu on the command line's arguments."""

import sys

import _tolvu


def main() -> int:
    # Whatever Python printed before must not be overtaken by the engine's
    # own writes to the same streams.
    sys.stdout.flush()
    sys.stderr.flush()
    return _tolvu.tolvu(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
