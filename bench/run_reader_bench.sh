#!/bin/sh
# Builds and runs the reader benchmark: the project's free-format reader
# against a gfortran -O2 list-directed read of the same mesh file.
# Usage: bench/run_reader_bench.sh [build-directory]
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target bench_reader
mkdir -p "$build/fortran"
gfortran -O2 -J "$build/fortran" -o "$build/fortran/fortran_read" "$src/bench/fortran_read.f90"
AQX2D_FORTRAN_READ="$build/fortran/fortran_read" "$build/bench_reader"
