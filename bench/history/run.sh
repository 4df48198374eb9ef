#!/usr/bin/env bash
# Benchmark of adding a version to a file's backup archive, against the zip program. Run by
# hand, not by ctest or CI:
#   cmake --build build/release --target quennick
#   bench/history/run.sh [--quennick PATH] [--work DIR] [--repeat 3]
set -euo pipefail
if ! command -v zip >/dev/null 2>&1; then
  echo "Installing: zip"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq zip >/dev/null
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 "$here/bench.py" "$@"
