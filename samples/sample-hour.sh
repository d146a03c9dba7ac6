#!/usr/bin/env bash
# Makes samples/sample-hour.pkt again: one hour of paging traffic for four sources.
# 1920 frames: alphanumeric, numeric, short and binary messages, addresses alone,
# long texts in fragments over later frames, group calls through temporary
# addresses, and 8 message words in a thousand damaged. The same seed gives the
# same log, so the committed file and a fresh one are byte for byte equal.
# Usage: samples/sample-hour.sh [PKTGEN]   (default: build/default/bin/pktgen)
set -euo pipefail
cd "$(dirname "$0")/.."
pktgen=${1:-build/default/bin/pktgen}
"$pktgen" --traffic 1 --sources 4 --seed 2026 --damage 8 -o samples/sample-hour.pkt
