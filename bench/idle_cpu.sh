#!/usr/bin/env bash
# CPU use of an idle pellgate: starts it in a throw-away HOME on free ports,
# lets it settle, samples utime+stime from /proc/<pid>/stat over a window
# (default 10 s) and prints the share of one CPU. Usage:
#   bench/idle_cpu.sh [build-dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-${PELL_BUILD_DIR:-build}}
window=${2:-10}
pellgate="$build_dir/src/gateway/shell/pellgate"
pellreg="$build_dir/src/platform/registry/pellreg"
[[ -x "$pellgate" ]] || { echo "no $pellgate: build first (scripts/build)" >&2; exit 1; }

home=$(mktemp -d /tmp/pell-idle-XXXXXX)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run TMPDIR=$home
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
"$pellreg" set 'HKCU\Software\Harlund\Pellgate' ProxySMTP dword "$(free_port)" >/dev/null
"$pellreg" set 'HKCU\Software\Harlund\Pellgate' ProxyPOP3 dword "$(free_port)" >/dev/null
web_port=$(free_port)

"$pellgate" --web-port "$web_port" 2>"$home/stderr" &
pid=$!
# Start-up is over once the worker's first pass has set the status line
# ("Checking for faxmail"); wait for that, not for a fixed time.
settled=
for _ in $(seq 300); do
  # The web interface wants the secret the gateway keeps for its owner.
  secret=$(cat "$XDG_CONFIG_HOME/pellgate/web-secret" 2>/dev/null) &&
    curl -sf -H "Authorization: Bearer $secret" "http://127.0.0.1:$web_port/api/state" 2>/dev/null |
    grep -q 'Checking for faxmail' && { settled=1; break; }
  kill -0 "$pid" 2>/dev/null || { cat "$home/stderr" >&2; exit 1; }
  sleep 0.1  # polling the web interface, bounded by the loop
done
[[ -n "$settled" ]] || { echo "pellgate did not finish starting" >&2; exit 1; }

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
start=$(date +%s.%N)
sleep "$window"
after=$(ticks)
end=$(date +%s.%N)
awk -v t=$((after - before)) -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN {
  secs = e - s
  printf "pellgate idle: %d ticks (%.2f s CPU) in %.1f s = %.2f%% of one CPU\n", t, t / hz, secs, 100 * t / hz / secs
}'
