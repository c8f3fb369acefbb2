#!/usr/bin/env bash
# The most data held unwritten in memory (Dirty + Writeback of /proc/meminfo, above what it was
# before) while one 2 GiB map file is downloaded onto a slow USB stick: the engine
# (tovek-download) against `curl -o` writing the same file. The stick is a FAT32 file system on a
# loop device whose image lies on the tests' fault file system, which takes data no faster than
# RATE bytes a second. Needs root (loop devices, mounts, /dev/fuse) and a build with the tests:
#   bench/unwritten_bench.sh BUILD_DIR [RATE] [SIZE]
set -euo pipefail
build=$(realpath "${1:?usage: bench/unwritten_bench.sh BUILD_DIR [RATE] [SIZE]}")
rate=${2:-41943040}
size=${3:-2147483648}
work=$(mktemp -d)
loop=""
cleanup() {
  set +e
  umount "$work/stick" 2>/dev/null
  [[ -n $loop ]] && losetup -d "$loop"
  umount -l "$work/slow" 2>/dev/null
  kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
pids=()
trap cleanup EXIT
mkdir -p "$work"/{data,below,slow,stick}

"$build/tools/tovek-demo-service" --data "$work/data" --port 0 --large-size "$size" >"$work/demo.out" 2>&1 &
pids+=($!)
"$build/tests/tovek-faultfs" "$work/below" "$work/slow" 2>"$work/faultfs.log" &
pids+=($!)
for _ in $(seq 3000); do
  grep -q "127.0.0.1:" "$work/demo.out" 2>/dev/null && mountpoint -q "$work/slow" && break
  sleep 0.1
done
base=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/demo.out" | head -1)
truncate -s $((size + (size / 2))) "$work/slow/stick.img"
loop=$(losetup --find --show "$work/slow/stick.img")
mkfs.fat -F 32 "$loop" >/dev/null
printf 'slow %s' "$rate" >"$work/slow/.fault"
mount -t vfat "$loop" "$work/stick"

unwritten_kib() { awk '/^(Dirty|Writeback):/ { sum += $2 } END { print sum }' /proc/meminfo; }

# Runs the command while sampling; prints the largest rise of unwritten data in MiB and the seconds.
measure() {
  local before peak now start
  sync
  before=$(unwritten_kib)
  peak=$before
  start=$(date +%s.%N)
  "$@" >"$work/run.out" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    now=$(unwritten_kib)
    ((now > peak)) && peak=$now
    sleep 0.1
  done
  wait "$pid"
  sync -f "$work/stick/"
  printf '%d MiB in %.1f s' $(((peak - before) / 1024)) "$(echo "$(date +%s.%N) - $start" | bc)"
}

large="$base/files/map/2024.05/NAVI/MAP/KOREA.MAP"
mkdir -p "$work/stick/engine"
engine=$(measure "$build/tools/tovek-download" --manifest "$work/data/files/map/2024.05/data.json" \
  --dest "$work/stick/engine" --host "$base/files" --src map --ver 2024.05)
tail -1 "$work/run.out"
rm -rf "$work/stick/engine"
sync -f "$work/stick/"
peer=$(measure curl -s -o "$work/stick/KOREA.MAP" "$large")
echo "unwritten data at most, $((size >> 20)) MiB onto a stick taking $((rate >> 20)) MiB/s:"
echo "  engine (tovek-download, whole map set): $engine"
echo "  curl -o (the large file alone):          $peer"
