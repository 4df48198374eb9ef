#!/usr/bin/env bash
# The text comparison window's load, compare and first paint against GNU diff. Run by hand:
#   cmake --build build/release --target textdiff_bench
#   bench/textdiff/run.sh [--bench PATH] [--work DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 "$here/bench.py" "$@"
