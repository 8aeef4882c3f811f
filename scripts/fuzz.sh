#!/usr/bin/env bash
# Coverage-guided fuzzing of every reader with libFuzzer (clang 16, AddressSanitizer and
# UndefinedBehaviorSanitizer), each target for SECONDS (default 20) on a scratch copy of its seed corpus.
# A crash leaves its input in build-fuzz/crashes/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
# clang 16 implements what libstdc++ 12's <expected> needs but announces an older concepts level.
flags="-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L"
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRANMOR_FUZZ=ON \
  -DRANMOR_VIEWER=ON -DRANMOR_BENCH=OFF "-DCMAKE_CXX_FLAGS=$flags" \
  -DRANMOR_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
targets="$(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//') fuzz_viewer_readers"
cmake --build build-fuzz -j"$(nproc)" --target $targets
mkdir -p build-fuzz/crashes
failed=0
for t in $targets; do
  name=${t#fuzz_}
  work=build-fuzz/corpus-$name seeds=tests/fuzz/corpus/$name bin=build-fuzz/tests/fuzz/$t
  if [ "$t" = fuzz_viewer_readers ]; then seeds=viewer/tests/fuzz/corpus bin=build-fuzz/viewer/$t; fi
  rm -rf "$work" && mkdir -p "$work" && cp "$seeds"/* "$work"/ 2>/dev/null || true
  if "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
       -artifact_prefix=build-fuzz/crashes/$name- "$work" >build-fuzz/$t.log 2>&1; then
    echo "fuzz $name: $(grep -E '^Done|^#[0-9]+.*DONE' build-fuzz/$t.log | tail -n 1)"
  else
    echo "fuzz $name: FAILED (see build-fuzz/$t.log)"; tail -n 30 build-fuzz/$t.log; failed=$((failed + 1))
  fi
done
[ "$failed" -eq 0 ]
