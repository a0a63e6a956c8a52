# Sourced by the benchmark scripts once they have set $root and $build:
# bench_build TARGET... builds them in $build, configuring a Release build
# there if it has none.
bench_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
    echo "warning: $build is not a Release build; the times will not mean much" >&2
  fi
  cmake --build "$build" -j"${PELMORA_JOBS:-$(nproc)}" --target "$@" >/dev/null
}
