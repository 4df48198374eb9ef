#!/usr/bin/env bash
# Benchmark of the FTP client against curl and lftp on a local vsftpd (plain and TLS). Run
# by hand as root, not by ctest or CI:
#   cmake --build build/release --target ftp_bench_client
#   bench/ftp/run.sh [--client PATH] [--big-mib 1024] [--files 1000] [--file-kib 100] [--work DIR]
set -euo pipefail
for tool in lftp curl vsftpd; do
  if ! command -v $tool >/dev/null 2>&1 && ! [ -x /usr/sbin/$tool ]; then
    echo "Installing: $tool"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $tool >/dev/null
  fi
done
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 "$here/bench.py" "$@"
