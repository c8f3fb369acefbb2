#!/usr/bin/env bash
# The most data held unwritten in memory (dirty and under writeback, above what it was before)
# while one 2 GiB map file is downloaded onto a slow USB stick: the engine
# (tovek-download) against `curl -o` writing the same file. The stick is a FAT32 file system on a
# loop device whose image lies on the tests' fault file system, which takes data no faster than
# RATE bytes a second (FAT32, or ext4 where the kernel has no vfat). Needs root (loop devices, mounts, /dev/fuse) and a build with the tests:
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
  umount -l "$work/below" 2>/dev/null
  kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
pids=()
trap cleanup EXIT
mkdir -p "$work"/{data,below,slow,stick}
# The stick's image is kept in memory (tmpfs pages are not dirty pages), so that what is measured
# is the stick's own unwritten data, not the image's on the disk below.
mount -t tmpfs -o size=$((size * 2)) tovek-bench-below "$work/below"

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
# FAT32 as on a real stick; ext4 where the kernel has no vfat (what is measured is the page cache).
if grep -qw vfat /proc/filesystems; then
  mkfs.fat -F 32 "$loop" >/dev/null
  kind=vfat
else
  mkfs.ext4 -q "$loop"
  kind=ext4
fi
printf 'slow %s' "$rate" >"$work/slow/.fault"
mount -t "$kind" "$loop" "$work/stick"

# The stick's own dirty and written-back pages where debugfs tells them per device; otherwise the
# whole machine's, which other programs writing meanwhile add to.
mountpoint -q /sys/kernel/debug || mount -t debugfs none /sys/kernel/debug 2>/dev/null || true
bdi=/sys/kernel/debug/bdi/$((0x$(stat -c %t "$loop"))):$((0x$(stat -c %T "$loop")))/stats
if [[ -r $bdi ]]; then
  source="the stick's device"
  unwritten_kib() { awk '/^Bdi(Writeback|Reclaimable):/ { sum += $2 } END { print sum }' "$bdi"; }
else
  source="the whole machine"
  unwritten_kib() { awk '/^(Dirty|Writeback):/ { sum += $2 } END { print sum }' /proc/meminfo; }
fi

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
echo "unwritten data at most ($source), $((size >> 20)) MiB onto a $kind stick taking $((rate >> 20)) MiB/s:"
echo "  engine (tovek-download, whole map set): $engine"
echo "  curl -o (the large file alone):          $peer"
