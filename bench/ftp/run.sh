#!/usr/bin/env bash
# Benchmarks on a local vsftpd, run by hand as root, not by ctest or CI:
# - the FTP client against curl and lftp (plain and TLS):
#     cmake --build build/release --target ftp_bench_client
#     bench/ftp/run.sh [--client PATH] [--big-mib 1024] [--files 1000] [--file-kib 100] [--work DIR]
# - quennick sync against lftp's mirror, to the server and from it, first copy and re-sync:
#     cmake --build build/release --target quennick
#     bench/ftp/run.sh --mirror [--quennick PATH] [--files 1000] [--total-mib 100] [--work DIR]
set -euo pipefail
for tool in lftp curl vsftpd; do
  if ! command -v $tool >/dev/null 2>&1 && ! [ -x /usr/sbin/$tool ]; then
    echo "Installing: $tool"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $tool >/dev/null
  fi
done
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ "${1:-}" = "--mirror" ]; then
  shift
  exec /usr/bin/python3 "$here/mirror.py" "$@"
fi
exec /usr/bin/python3 "$here/bench.py" "$@"
