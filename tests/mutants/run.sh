#!/usr/bin/env bash
# Takes each rule of the pass out in turn (mutants.txt), builds the module
# without it and runs the scenarios named for the rule: every one of them
# must fail, or the rule is held by nothing but luck.
#
#   run.sh SOURCE_DIR CORE_LIBRARY SCENARIO_RUNNER [--survey]
#
# --survey runs every scenario on every mutant and prints which fail, to
# choose the scenarios for a new rule. Needs a C++ compiler ($CXX, or c++).
set -euo pipefail
source_dir=${1:?usage: run.sh SOURCE_DIR CORE_LIBRARY SCENARIO_RUNNER [--survey]}
core=${2:?}
runner=${3:?}
survey=${4:-}
cxx=${CXX:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

killed=0 survived=0 broken=0
while IFS= read -r line; do
  rule=$(echo "${line%% | *}" | sed 's/ *$//')
  rest=${line#* | }
  scenarios=${rest##* | }
  substitution=${rest% | *}
  # The substitution goes to whichever of the pass's sources holds it.
  rm -rf "$work/movelist" && cp -r "$source_dir/movelist" "$work/movelist"
  matched=0
  for file in "$work"/movelist/*.cpp; do
    if SUB="$substitution" perl -0pe 'BEGIN { $n = 0 } $n += eval "\$_ =~ $ENV{SUB}"; END { exit($n ? 0 : 3) }' \
        "$file" > "$file.mutant"; then
      mv "$file.mutant" "$file"
      matched=$((matched + 1))
    else
      rm -f "$file.mutant"
    fi
  done
  if [ "$matched" -ne 1 ]; then
    echo "BROKEN $rule: the substitution matches $matched of the pass's sources, not one"
    broken=$((broken + 1))
    continue
  fi
  module="$work/SETUP.so"
  if ! "$cxx" -std=c++20 -O1 -fPIC -shared -fno-exceptions -fno-rtti -I"$work" -I"$source_dir" \
      "$source_dir/setup/setup.cpp" "$work"/movelist/*.cpp "$core" -o "$module" 2> "$work/build.log"; then
    echo "BROKEN $rule: the mutant does not build"
    sed 's/^/  /' "$work/build.log" | head -5
    broken=$((broken + 1))
    continue
  fi
  if [ "$survey" = "--survey" ]; then
    failing=$({ "$runner" --module "$module" "$source_dir"/scenarios/*.scn 2>&1 || true; } | sed -n 's/^FAIL //p' | tr '\n' ' ')
    echo "$rule: ${failing:-nothing fails}"
    continue
  fi
  # Killed means the scenario's own expectations failed: a crash of the
  # mutant is an overrun the scenario did not see.
  survivors=""
  for name in $scenarios; do
    "$runner" --module "$module" "$source_dir/scenarios/$name.scn" > "$work/run.log" 2>&1 || true
    grep -q "^FAIL $name\$" "$work/run.log" || survivors="$survivors $name"
  done
  if [ -n "$survivors" ]; then
    echo "SURVIVED $rule: passes without the rule:$survivors"
    survived=$((survived + 1))
  else
    echo "KILLED $rule ($scenarios)"
    killed=$((killed + 1))
  fi
done < <(grep -v '^#' "$source_dir/tests/mutants/mutants.txt" | grep -v '^ *$')

echo "$killed rules held, $survived survived, $broken broken"
[ "$survived" -eq 0 ] && [ "$broken" -eq 0 ]
