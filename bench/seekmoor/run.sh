#!/usr/bin/env bash
# The search window's responsiveness on 100,000 files and 1,000,000 rows, against find and
# sort. Run by hand:
#   cmake --build build/release --target seekmoor_bench
#   bench/seekmoor/run.sh [--bench PATH] [--work DIR] [--rows N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 "$here/bench.py" "$@"
