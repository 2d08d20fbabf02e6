#!/usr/bin/env bash
# fleet.sh - setupsim fleet on a generated fleet of device images of the
# demo's size, held to its bound: at most 1.3 times one dry run in memory
# times the images over the cores, and no more memory than --jobs runs.
#
#   bench/fleet.sh [BUILD_DIR] [IMAGES]     (default build/perf, 1000 images)
#
# The images are copies of demo/device (generated into BUILD_DIR, never
# committed); the package is demo/package. Prints the unit (fleet_once: one
# dry run in memory, in one process), the fleet's wall time with --jobs at
# the number of cores, the bound, and peak memory of the fleet and of one
# dry run. The unit is the mean of one dry run in memory on each image, one
# after another in one process (bench/fleet_once.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/perf}
images=${2:-1000}
cores=$(nproc)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target fleet_once setupsim setup_module >/dev/null
setupsim=$build/sim/setupsim
module=$build/SETUP.so

fleet=$build/fleet-bench/devices
if [ "$(ls "$fleet" 2>/dev/null | wc -l)" -ne "$images" ]; then
  rm -rf "$build/fleet-bench"
  mkdir -p "$fleet"
  for i in $(seq -w 1 "$images"); do cp -r demo/device "$fleet/device-$i"; done
fi

echo "== $images images of demo/device, package demo/package, $cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
# The unit: each image's dry run in memory, one after another in one process
# (the same images the fleet reads, so both read them from the same caches).
"$build/bench/fleet_once" demo/package "$module" "$fleet"/* | tee "$build/fleet-bench/once.txt"
unit=$(sed -E 's/.*total ([0-9.]+) ms over ([0-9]+) runs.*/\1/' "$build/fleet-bench/once.txt")
unit=$(echo "$unit / $images" | bc -l)

best=""
for rep in 1 2 3; do
  start=$(date +%s.%N)
  /usr/bin/time -f "%M %U %S" -o "$build/fleet-bench/rss-$rep.txt" \
    "$setupsim" fleet --package demo/package --devices "$fleet" --module "$module" --jobs "$cores" \
    >"$build/fleet-bench/table.txt" || [ $? -eq 1 ]
  end=$(date +%s.%N)
  wall=$(echo "$end - $start" | bc -l)
  read -r rss user sys <"$build/fleet-bench/rss-$rep.txt"
  cpu=$(echo "($user + $sys) * 1000 / $images" | bc -l)
  echo "fleet of $images, --jobs $cores, run $rep: $(printf '%.2f' "$wall") s wall, $(printf '%.3f' "$cpu") ms CPU a device (parent and workers), peak RSS $rss KiB"
  if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc -l)" -eq 1 ]; then best=$wall; fi
done
bound=$(echo "1.3 * $unit * $images / $cores / 1000" | bc -l)
echo "(CPU a device against the unit is what the load of a shared machine leaves alone)"
echo "best of 3: $(printf '%.2f' "$best") s; bound 1.3 x $(printf '%.3f' "$unit") ms x $images / $cores = $(printf '%.2f' "$bound") s: $( [ "$(echo "$best <= $bound" | bc -l)" -eq 1 ] && echo met || echo missed)"
tail -1 "$build/fleet-bench/table.txt"

# Memory: a fleet of one image (one child, one dry run in memory) against
# the fleet of all: /usr/bin/time's peak is the largest of the parent and
# its children, and at most --jobs children live at once.
rm -rf "$build/fleet-bench/one" && mkdir -p "$build/fleet-bench/one"
cp -r demo/device "$build/fleet-bench/one/device"
/usr/bin/time -f "%M" -o "$build/fleet-bench/rss-one.txt" \
  "$setupsim" fleet --package demo/package --devices "$build/fleet-bench/one" --module "$module" --jobs 1 >/dev/null
echo "a fleet of one image: peak RSS $(cat "$build/fleet-bench/rss-one.txt") KiB"
