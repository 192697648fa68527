#!/usr/bin/env bash
# Stores the outputs of every golden run (tests/golden/MANIFEST) as the new
# expected outputs. Run it only when a change of the outputs is intended, and
# review the diff it leaves (git diff tests/golden) like any other change.
#   tests/golden/regenerate.sh [BUILD-DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" -j2 --target aqx2d golden_test_golden
AQX2D_GOLDEN_REGENERATE=1 "$build/golden_test_golden" --gtest_filter='Runs/Golden.*' --gtest_brief=1
git status --short tests/golden
