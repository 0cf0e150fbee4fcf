"""python -m qv_linter: the qv-lint command."""

from qv_linter.cli import main

raise SystemExit(main())
