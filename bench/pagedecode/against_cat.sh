#!/usr/bin/env bash
# pagedecode against cat on one generated log: cat, --jsonl -j1, --jsonl (all cores), --count.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: bench/pagedecode/against_cat.sh [--hours H] [--runs N] [--bin DIR] [--log FILE] [--keep]
Generates H hours of mixed traffic with pktgen (default 64, about 300 MB; 220 hours make
about 1 GB), reads it once so that it is in the page cache, then times each command N times
(default 3) and prints the best time of each and its ratio to cat's:
  cat LOG > /dev/null
  pagedecode --jsonl -j1 LOG > /dev/null
  pagedecode --jsonl LOG > /dev/null      (as many processes as this shell may use)
  pagedecode --count LOG
Run it under taskset to count fewer cores: taskset -c 0,1 bench/pagedecode/against_cat.sh
  --bin DIR   where pktgen and pagedecode are (default build/default/bin, else build/ci/bin)
  --log FILE  use this log instead of generating one (kept)
  --keep      keep the generated log (its name is printed)
USAGE
}

hours=64 runs=3 bin="" log="" keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --hours) hours=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --log) log=$2; keep=1; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "against_cat.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "$bin" ]; then
  for d in "$root/build/default/bin" "$root/build/ci/bin"; do
    [ -x "$d/pagedecode" ] && [ -x "$d/pktgen" ] && { bin=$d; break; }
  done
fi
[ -n "$bin" ] && [ -x "$bin/pagedecode" ] || { echo "against_cat.sh: no pagedecode built (see --bin)" >&2; exit 1; }

if [ -z "$log" ]; then
  log=$(mktemp "${TMPDIR:-/tmp}/against_cat.XXXXXX.pkt")
  [ "$keep" = 1 ] || trap 'rm -f "$log"' EXIT
  "$bin/pktgen" --traffic "$hours" --seed 1 -q -o "$log"
fi
cat "$log" > /dev/null

# The best of `runs` wall-clock times of a command, in seconds.
best() {
  local best_ns="" start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then best_ns=$((end - start)); fi
  done
  echo "$best_ns"
}

cores=$(nproc)
bytes=$(stat -c %s "$log")
printf 'log %s: %d MB, %d records; %d cores available; load %s\n' "$log" $((bytes / 1000000)) $((bytes / 4)) \
  "$cores" "$(cut -d' ' -f1-3 /proc/loadavg)"
cat_ns=$(best sh -c 'cat "$1" > /dev/null' - "$log")
j1_ns=$(best sh -c '"$1" --jsonl -j1 "$2" > /dev/null' - "$bin/pagedecode" "$log")
jn_ns=$(best sh -c '"$1" --jsonl "$2" > /dev/null' - "$bin/pagedecode" "$log")
count_ns=$(best sh -c '"$1" --count "$2" > /dev/null' - "$bin/pagedecode" "$log")
line() { awk -v name="$1" -v ns="$2" -v cat="$cat_ns" 'BEGIN { printf "%-34s %9.3f s  %7.1f x cat\n", name, ns / 1e9, ns / cat }'; }
line "cat" "$cat_ns"
line "pagedecode --jsonl -j1" "$j1_ns"
line "pagedecode --jsonl (-j$cores)" "$jn_ns"
line "pagedecode --count (-j$cores)" "$count_ns"
awk -v a="$j1_ns" -v b="$jn_ns" 'BEGIN { printf "parallel --jsonl is %.1f times as fast as -j1\n", a / b }'
