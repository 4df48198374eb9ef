#!/usr/bin/env bash
# Benchmark of watched syncs: how long a change in a large watched source tree takes to
# arrive in the destination with `quennick sync --watch`, beside lsyncd. Run by hand, not by
# ctest or CI:
#   cmake --build build/release --target quennick
#   bench/watch/run.sh [--quennick PATH] [--folders 100000] [--changes 300] [--work DIR]
set -euo pipefail
for tool in lsyncd rsync; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "Installing: $tool"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $tool >/dev/null
  fi
done
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 "$here/bench.py" "$@"
