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
# Start-up is over once both engines have made their first pass. The worker
# runs the dispatcher (first spool check on its second pass) and then the
# import, and both write the one status line: the import's text replaces
# "Checking for faxmail" in the same pass, so that text is never seen. The
# import's "Checking for Import" comes on that second pass, right after the
# dispatcher's check; the status that follows it ("Import in N Seconds")
# means the pass is over. The web page's long poll sees every change.
python3 - "$web_port" "$XDG_CONFIG_HOME/pellgate/web-secret" "$pid" <<'PY' || { cat "$home/stderr" >&2; exit 1; }
import json, os, sys, time, urllib.request
port, secret_file, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
deadline = time.monotonic() + 60
def state(version):
    secret = open(secret_file).read().strip()
    query = "?version=%d&wait=1" % version if version else ""
    request = urllib.request.Request("http://127.0.0.1:%s/api/state%s" % (port, query),
                                     headers={"Authorization": "Bearer " + secret})
    return json.load(urllib.request.urlopen(request, timeout=35))
version, checked = 0, False
while time.monotonic() < deadline:
    os.kill(pid, 0)  # raises once pellgate has ended
    try:
        current = state(version)
    except OSError:  # not listening yet, or no secret yet
        time.sleep(0.1)  # bounded by the deadline
        continue
    version = current["version"]
    checked = checked or current["status"] == "Checking for Import"
    if checked and current["status"].startswith("Import in "):
        sys.exit(0)
sys.exit("pellgate did not finish its first pass")
PY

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
