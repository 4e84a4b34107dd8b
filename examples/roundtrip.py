"""Reads a model document and prints it back normalised (compact, defaults
filled in, one spelling per enumeration value)."""
import sys

import zelk_calculations


def main() -> None:
    path = sys.argv[1] if len(sys.argv) > 1 else "examples/frame.json"
    print(zelk_calculations.load_zelk_from_file(path))


if __name__ == "__main__":
    main()
