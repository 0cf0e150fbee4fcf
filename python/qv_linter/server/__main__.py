"""python -m qv_linter.server: the language server."""

from qv_linter.server import main

raise SystemExit(main())
