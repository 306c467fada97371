"""python3 -m korvae2e setup|cleanup|reset: the shared wine session (CTest's
e2e_wine fixture), or a fresh prefix with reset."""

import sys

from .wineenv import main

sys.exit(main(["korvae2e"] + sys.argv[1:]))
