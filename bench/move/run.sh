#!/usr/bin/env bash
# Benchmark of re-syncing a tree after a folder and a few files were renamed: quennick sync
# (with MoveRenameDest) against rsync -a --delete. Run by hand, not by ctest or CI:
#   cmake --build build/release --target quennick
#   bench/move/run.sh [--quennick PATH] [--work DIR] [--files 1000] [--size-kib 1024]
set -euo pipefail
if ! command -v rsync >/dev/null 2>&1; then
  echo "Installing: rsync"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq rsync >/dev/null
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 "$here/bench.py" "$@"
