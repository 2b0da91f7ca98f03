#!/usr/bin/env bash
# Runs the README's study block as written, in a scratch folder that sees the
# sources' examples/ and scripts/ and the build as build/release.
# Usage: readme-test.sh SOURCE_DIR BUILD_DIR SCRATCH
set -euo pipefail
source_dir=$1 build_dir=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch/build" "$scratch/scripts"
ln -s "$source_dir/examples" "$scratch/examples"
ln -s "$build_dir" "$scratch/build/release"
# The build exists already: the block's first line only needs to succeed.
printf '#!/bin/sh\nexit 0\n' > "$scratch/scripts/run-example" && chmod +x "$scratch/scripts/run-example"
block=$(awk '/<!-- study:/ {found = 1; next} found && /^```sh/ {inside = 1; next} inside && /^```/ {exit} inside {print}' \
  "$source_dir/README.md")
[ -n "$block" ] || { echo "no study block in README.md" >&2; exit 1; }
cd "$scratch"
bash -euo pipefail -c "$block"
# Every run done, and the figure drawn.
[ -s out/study/slowdown.png ] || { echo "no figure" >&2; exit 1; }
runs=$(awk -F, 'NR > 1 && $0 ~ /,done,/' out/study/sweep.csv | wc -l)
[ "$runs" -eq 9 ] || { echo "expected 9 runs done, got $runs" >&2; exit 1; }
echo "the README's study ran as written: 9 runs, out/study/slowdown.png"
