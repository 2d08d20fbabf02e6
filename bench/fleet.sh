#!/usr/bin/env bash
# fleet.sh - setupsim fleet on a generated fleet of device images of the
# demo's size, held to its bound: at most 1.3 times one dry run in memory
# times the images over the cores, and no more memory than --jobs runs.
#
#   bench/fleet.sh [BUILD_DIR] [IMAGES]     (default build/perf, 1000 images)
#   FLEET_SETUPSIM=path/to/setupsim bench/fleet.sh ...   another build's fleet
#                                           (an earlier one's) against the same unit
#
# The images are copies of demo/device (generated into BUILD_DIR, never
# committed); the package is demo/package. Prints the unit (fleet_once: one
# dry run in memory, in one process), the fleet's wall time with --jobs at
# the number of cores, the bound, and peak memory of the fleet and of one
# dry run. The unit is the mean of one dry run in memory on each image, one
# after another in one process (bench/fleet_once.cpp), timed whole: the
# image's device.json read, the run, and what it held let go, as a fleet's
# worker pays for each device; the run alone (without the device.json and
# the letting go, as the unit was timed before) is printed beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/perf}
images=${2:-1000}
cores=$(nproc)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target fleet_once setupsim setup_module >/dev/null
setupsim=${FLEET_SETUPSIM:-$build/sim/setupsim}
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
# The mean of a run's total over the runs, from fleet_once's line WHAT.
mean() { grep "^$1" "$2" | sed -E 's/.*total ([0-9.]+) ms over ([0-9]+) runs.*/\1 \2/' |
  awk '{ms += $1; runs += $2} END {printf "%.4f", ms / runs}'; }
unit=$(mean "one dry run in memory" "$build/fleet-bench/once.txt")
alone=$(mean "the run alone" "$build/fleet-bench/once.txt")
# The same unit with every core running one at once, each on its share of
# the images: what the cores give side by side, before any fleet. The bound
# holds the fleet to the unit alone; this says how much of 1.3 the machine
# itself takes.
all=("$fleet"/*)
for ((c = 0; c < cores; c++)); do
  "$build/bench/fleet_once" demo/package "$module" "${all[@]:$((c * images / cores)):$((images / cores))}" \
    >"$build/fleet-bench/side-$c.txt" &
done
wait
side=$(mean "one dry run in memory" <(cat "$build/fleet-bench"/side-*.txt))
echo "the unit with $cores at once, one a core: mean $(printf '%.3f' "$side") ms ($(printf '%.2f' "$(echo "$side / $unit" | bc -l)") x the unit alone)"

# Wall and CPU time by the shell's own clock (bash's `time`), so that no
# process of the benchmark's own (date, /usr/bin/time: a few milliseconds
# each to start here) counts as the fleet's; the CPU time is the parent's
# and its workers' together (it waits for them). Peak memory, which needs
# /usr/bin/time, from a fourth run.
TIMEFORMAT='%3R %3U %3S'
best=""
for rep in 1 2 3; do
  { time "$setupsim" fleet --package demo/package --devices "$fleet" --module "$module" --jobs "$cores" \
      >"$build/fleet-bench/table.txt" 2>"$build/fleet-bench/err.txt" || [ $? -eq 1 ]; } 2>"$build/fleet-bench/time-$rep.txt"
  read -r wall user sys <"$build/fleet-bench/time-$rep.txt"
  cpu=$(echo "($user + $sys) * 1000 / $images" | bc -l)
  echo "fleet of $images, --jobs $cores, run $rep: $(printf '%.3f' "$wall") s wall, $(printf '%.3f' "$cpu") ms CPU a device (parent and workers), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc -l)" -eq 1 ]; then best=$wall; fi
done
/usr/bin/time -f "%M" -o "$build/fleet-bench/rss.txt" \
  "$setupsim" fleet --package demo/package --devices "$fleet" --module "$module" --jobs "$cores" >/dev/null || [ $? -eq 1 ]
echo "fleet of $images, --jobs $cores: peak RSS $(cat "$build/fleet-bench/rss.txt") KiB (the parent or a worker, whichever is larger)"
bound=$(echo "1.3 * $unit * $images / $cores / 1000" | bc -l)
echo "(CPU a device against the unit is what the load of a shared machine leaves alone)"
echo "best of 3: $(printf '%.3f' "$best") s; bound 1.3 x $(printf '%.3f' "$unit") ms x $images / $cores = $(printf '%.3f' "$bound") s ($(printf '%.2f' "$(echo "$best / ($unit * $images / $cores / 1000)" | bc -l)") x): $( [ "$(echo "$best <= $bound" | bc -l)" -eq 1 ] && echo met || echo missed)"
echo "the same against the run alone, as this benchmark timed the unit before: $(printf '%.2f' "$(echo "$best / ($alone * $images / $cores / 1000)" | bc -l)") x"
tail -1 "$build/fleet-bench/table.txt"

# Memory: a fleet of one image (one child, one dry run in memory) against
# the fleet of all: /usr/bin/time's peak is the largest of the parent and
# its children, and at most --jobs children live at once.
rm -rf "$build/fleet-bench/one" && mkdir -p "$build/fleet-bench/one"
cp -r demo/device "$build/fleet-bench/one/device"
/usr/bin/time -f "%M" -o "$build/fleet-bench/rss-one.txt" \
  "$setupsim" fleet --package demo/package --devices "$build/fleet-bench/one" --module "$module" --jobs 1 >/dev/null
echo "a fleet of one image: peak RSS $(cat "$build/fleet-bench/rss-one.txt") KiB"

# The cabinet's own setup DLL against the host module: the same fleet, the
# demo package packed with the ARMv4 build as its .999, once run as it
# ships (each worker's loader under qemu-arm-static in its sandbox, a fresh
# image of the DLL's data a device) and once with the host module standing
# in. The bound: at most 2 times.
if [ ! -f build/ce-armv4/SETUP.dll ]; then
  scripts/bootstrap.sh device >/dev/null
  cmake --preset ce-armv4 >/dev/null && cmake --build --preset ce-armv4 >/dev/null 2>&1
fi
"$setupsim" pack demo/package --output "$build/fleet-bench/armv4.cab" --app Zentrova --provider QUORM \
  --setup-dll build/ce-armv4/SETUP.dll --arch strongarm >/dev/null
declare -A bestOf
for hooks in host shipped; do
  bestOf[$hooks]=""
  for rep in 1 2 3; do
    { time "$setupsim" fleet --package "$build/fleet-bench/armv4.cab" --devices "$fleet" --module "$module" \
        --hooks "$hooks" --jobs "$cores" >"$build/fleet-bench/cab-$hooks.txt" || [ $? -eq 1 ]; } \
      2>"$build/fleet-bench/cab-time.txt"
    read -r wall user sys <"$build/fleet-bench/cab-time.txt"
    echo "cabinet fleet of $images, --hooks $hooks, --jobs $cores, run $rep: $(printf '%.3f' "$wall") s wall, $(printf '%.3f' "$(echo "($user + $sys) * 1000 / $images" | bc -l)") ms CPU a device"
    if [ -z "${bestOf[$hooks]}" ] || [ "$(echo "$wall < ${bestOf[$hooks]}" | bc -l)" -eq 1 ]; then bestOf[$hooks]=$wall; fi
  done
done
ratio=$(echo "${bestOf[shipped]} / ${bestOf[host]}" | bc -l)
echo "the shipped ARMv4 .999 against the host module, best of 3 each: ${bestOf[shipped]} s against ${bestOf[host]} s, $(printf '%.2f' "$ratio") x; bound 2 x: $( [ "$(echo "$ratio <= 2" | bc -l)" -eq 1 ] && echo met || echo missed)"
