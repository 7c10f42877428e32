#!/usr/bin/env bash
# A shared search on this computer: one work server and two clients, each in
# its own temporary folder, talking over loopback. The server hands out the
# ranges of two fresh work files (Resta type 1, known, and type 0, searched);
# the clients compute them and report their done lines. Once every entry is
# done (or after 60 seconds) all are stopped and the result is checked:
# every entry done by exactly one of the clients' users, each done line once
# in WORKDONE.TXT, no result left unsent in a client's LOG.TXT. The share of
# each client is printed, and the ratio of the largest to the smallest.
#
#   bash tools/netdemo.sh [build dir]      (default: build)
#
# The environment may change the demo: ISOPOW_DEMO_CLIENTS (how many, default
# 2, at most 8), ISOPOW_DEMO_TYPES (the Resta types of the work files,
# default "1 0"), ISOPOW_DEMO_ENTRIES (entries of each, default 8),
# ISOPOW_DEMO_RANGES (the clients' Ranges, default 4), ISOPOW_DEMO_SECONDS
# (the time allowed, default 60), ISOPOW_DEMO_RELAY_MS (when set, the clients
# reach the server through tools/netrelay.py, which holds what it passes that
# many milliseconds each way) and ISOPOW_DEMO_FAIR=1 (fail when a client's
# share is more than twice another's). Four clients behind a 50 ms link:
#
#   ISOPOW_DEMO_CLIENTS=4 ISOPOW_DEMO_TYPES=1 ISOPOW_DEMO_ENTRIES=600 \
#     ISOPOW_DEMO_RELAY_MS=50 ISOPOW_DEMO_SECONDS=600 ISOPOW_DEMO_FAIR=1 bash tools/netdemo.sh
#
# Exits 0 when nothing is missing, else 1 with what is missing. The folders
# are removed at the end unless ISOPOW_KEEP=1.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$(cd "$build" 2>/dev/null && pwd)/isopow
if [ ! -x "$program" ]; then
  echo "netdemo: no program at $build/isopow: build first (bash tools/build.sh)" >&2
  exit 2
fi
limit=${ISOPOW_DEMO_SECONDS:-60}
read -r -a types <<<"${ISOPOW_DEMO_TYPES:-1 0}"
entries=${ISOPOW_DEMO_ENTRIES:-8}
ranges=${ISOPOW_DEMO_RANGES:-4}
relay_ms=${ISOPOW_DEMO_RELAY_MS:-}
names=(alice bob carol dave erin frank grace heidi)
count=${ISOPOW_DEMO_CLIENTS:-2}
if ! [[ "$count" =~ ^[1-8]$ ]]; then
  echo "netdemo: ISOPOW_DEMO_CLIENTS must be 1 to 8" >&2
  exit 2
fi
clients=("${names[@]:0:$count}")

top=$(mktemp -d "${TMPDIR:-/tmp}/isopow-netdemo.XXXXXX")
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  pids=()
}
finish() {
  stop_all
  if [ "${ISOPOW_KEEP:-0}" = 1 ]; then echo "netdemo: folders kept in $top"; else rm -rf "$top"; fi
}
trap finish EXIT
trap 'exit 130' INT TERM

# Each run gets a private home so that no setting of yours is read or written.
run() {  # run FOLDER: the program on the console in FOLDER, in the background
  HOME="$top/home" XDG_CONFIG_HOME="$top/home/config" XDG_RUNTIME_DIR="$top/home/runtime" \
    "$program" --console -w "$1" >"$1.out" 2>&1 &
  pids+=($!)
}
mkdir -p "$top/home/config" "$top/home/runtime"
chmod 700 "$top/home/runtime"

free_port() {
  if command -v python3 >/dev/null; then
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
  else
    echo $((20000 + RANDOM % 40000))
  fi
}

ini() { local line; for line in "$@"; do printf '%s\r\n' "$line"; done; }

server="$top/server"
mkdir -p "$server"
for t in "${types[@]}"; do
  "$program" --make-work-file "$t" "$entries" -w "$server" >/dev/null || exit 1
done

# The server, on a port found free; another program may take it first, so a
# bind failure is retried with a new port.
port=
for attempt in 1 2 3 4 5; do
  try=$(free_port)
  ini Server=1 ServerPort="$try" AutoInstall=1 CpuType=2 CpuSpeed=100 UserName=server >"$server/ISOPOW.INI"
  run "$server"
  for _ in $(seq 100); do
    grep -q "Server: local IP address is" "$server.out" 2>/dev/null && port=$try
    grep -q "Server: bind failed" "$server.out" 2>/dev/null && break
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] && break
  stop_all
done
if [ -z "$port" ]; then
  echo "netdemo: the server did not start listening:" >&2
  cat "$server.out" >&2
  exit 1
fi
echo "Server listening on 127.0.0.1 port $port in $server"

# The clients' way to the server: directly, or through the relay.
target=$port
if [ -n "$relay_ms" ]; then
  python3 tools/netrelay.py --to "127.0.0.1:$port" --delay "$relay_ms" --seconds $((limit + 60)) >"$top/relay.out" 2>&1 &
  pids+=($!)
  target=
  for _ in $(seq 100); do
    target=$(sed -n 's/^relay listening on 127.0.0.1 port \([0-9]*\)$/\1/p' "$top/relay.out" 2>/dev/null)
    [ -n "$target" ] && break
    sleep 0.1
  done
  if [ -z "$target" ]; then
    echo "netdemo: the relay did not start:" >&2
    cat "$top/relay.out" >&2
    exit 1
  fi
  echo "Relay holding $relay_ms ms each way on 127.0.0.1 port $target"
fi

for name in "${clients[@]}"; do
  mkdir -p "$top/$name"
  ini Dialup=2 WorkPower=0 Ranges="$ranges" ServerName=127.0.0.1 ServerPort="$target" \
    AutoInstall=1 CpuType=2 CpuSpeed=100 UserName="$name" >"$top/$name/ISOPOW.INI"
  run "$top/$name"
done

# User fields of a work file's entries, one a line (unsigned).
users_of() { od -A n -v -t u4 -j 68 -w8 "$1" | awk '{ print $1 }'; }
done_bit=2147483648
all_done() {
  local t u
  for t in "${types[@]}"; do
    for u in $(users_of "$server/RESTA$t"); do [ "$u" -ge "$done_bit" ] || return 1; done
  done
}
outboxes_empty() {
  local name
  for name in "${clients[@]}"; do [ ! -s "$top/$name/LOG.TXT" ] || return 1; done
}

started=$SECONDS
until all_done && outboxes_empty; do
  if [ $((SECONDS - started)) -ge "$limit" ]; then break; fi
  sleep 0.2
done
elapsed=$((SECONDS - started))
stop_all

# The summary, and what is missing.
missing=()
declare -A share=()
echo "Done in about $elapsed s:"
for t in "${types[@]}"; do
  declare -A per_user=()
  free=0 reserved=0 i=0
  for u in $(users_of "$server/RESTA$t"); do
    if [ "$u" -ge "$done_bit" ]; then
      n=$((u - done_bit))
      per_user[$n]=$((${per_user[$n]:-0} + 1))
      share[$n]=$((${share[$n]:-0} + 1))
      # The done line of this entry, once, from the user who holds it.
      lines=$(grep -c ", [0-9]*: Resta$t $i done in " "$server/WORKDONE.TXT" 2>/dev/null)
      mine=$(grep -c ", $n: Resta$t $i done in " "$server/WORKDONE.TXT" 2>/dev/null)
      [ "$lines" = 1 ] && [ "$mine" = 1 ] ||
        missing+=("RESTA$t entry $i: $lines done lines in WORKDONE.TXT, $mine of its user $n")
      [ "$n" -ge 1 ] && [ "$n" -le "$count" ] ||
        missing+=("RESTA$t entry $i: done by user $n, not by one of the $count clients")
    elif [ "$u" = 0 ]; then
      free=$((free + 1)); missing+=("RESTA$t entry $i: still free")
    else
      reserved=$((reserved + 1)); missing+=("RESTA$t entry $i: reserved by user $u, not done")
    fi
    i=$((i + 1))
  done
  text=
  for n in $(printf '%s\n' "${!per_user[@]}" | sort -n); do text+=" user $n: ${per_user[$n]},"; done
  echo "  RESTA$t: $i entries;${text:- none done,} $free free, $reserved reserved"
  unset per_user
done

workdone=$(grep -c . "$server/WORKDONE.TXT" 2>/dev/null)
expected=$((${#types[@]} * entries))
echo "  WORKDONE.TXT: ${workdone:-0} lines ($expected ranges)"
[ "${workdone:-0}" = "$expected" ] || missing+=("WORKDONE.TXT holds ${workdone:-0} lines, not $expected")
dupes=$(sed 's/^[^,]*, //' "$server/WORKDONE.TXT" 2>/dev/null | sort | uniq -d)
[ -z "$dupes" ] || missing+=("lines sent twice: $dupes")

size=$(stat -c %s "$server/USERS.DAT" 2>/dev/null || echo 0)
records=$((size / 512))
users=$((records > 0 ? records - 1 : 0))
echo "  USERS.DAT: $users users"
for ((n = 1; n < records; n++)); do
  seconds=$(od -A n -t d4 -j $((512 * n + 4)) -N 4 "$server/USERS.DAT" | tr -d ' ')
  name=$(dd if="$server/USERS.DAT" bs=1 skip=$((512 * n + 16)) count=127 2>/dev/null | tr -d '\0')
  echo "    user $n ($name): $seconds seconds"
done
[ "$users" = "$count" ] || missing+=("USERS.DAT holds $users users, not $count")

# Each client's share of the ranges done, and how far apart they are.
least= most=0
for ((n = 1; n <= count; n++)); do
  got=${share[$n]:-0}
  [ -z "$least" ] || [ "$got" -lt "$least" ] && least=$got
  [ "$got" -gt "$most" ] && most=$got
done
text=
for ((n = 1; n <= count; n++)); do text+=" user $n: ${share[$n]:-0},"; done
if [ "${least:-0}" -gt 0 ]; then
  echo "  shares:${text%,}; largest / smallest = $(awk "BEGIN { printf \"%.2f\", $most / $least }")"
else
  echo "  shares:${text%,}; a client did none"
fi
if [ "${ISOPOW_DEMO_FAIR:-0}" = 1 ] && [ "$count" -gt 1 ] && { [ "${least:-0}" = 0 ] || [ "$most" -gt $((2 * least)) ]; }; then
  missing+=("the shares are more than a factor 2 apart:${text%,}")
fi
for name in "${clients[@]}"; do
  [ ! -s "$top/$name/LOG.TXT" ] || missing+=("$name has results not sent: $(tr '\r\n' '  ' <"$top/$name/LOG.TXT")")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "netdemo: FAILED, missing:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  ISOPOW_KEEP=1
  exit 1
fi
echo "netdemo: every range done once, nothing lost"
