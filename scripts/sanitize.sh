#!/usr/bin/env bash
# Builds the test suite with a sanitizer in a folder of its own and runs a selection of it.
#
#   bash scripts/sanitize.sh thread  [gtest filter]   -> build-tsan/
#   bash scripts/sanitize.sh address [gtest filter]   -> build-asan/ (AddressSanitizer + UndefinedBehaviorSanitizer)
#
# The filter defaults to every test. The small plug-ins the hosting tests load are always built; the
# synthesiser's own bundles (and the tests that load them) are left out unless
# LUMIVAREX_SANITIZE_PLUGINS=1. A filter that names a group of which the build has no test fails
# before anything runs. Not part of CI: a sanitized build is slow and large.
# JOBS (default 4) sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-}"
filter="${2:-*}"

case "$kind" in
    thread)
        folder=build-tsan
        flags="-fsanitize=thread"
        ;;
    address)
        folder=build-asan
        flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
        ;;
    *)
        echo "usage: bash scripts/sanitize.sh thread|address [gtest filter]" >&2
        exit 2
        ;;
esac

plugins=OFF
if [[ "${LUMIVAREX_SANITIZE_PLUGINS:-0}" == "1" ]]; then
    plugins=ON
fi

compile_flags="$flags -g -O1 -fno-omit-frame-pointer"
cmake -S . -B "$folder" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$compile_flags" \
    -DCMAKE_CXX_FLAGS="$compile_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
    -DLUMIVAREX_BUILD_BENCH=OFF \
    -DLUMIVAREX_BUILD_PLUGIN="$plugins"
cmake --build "$folder" --target lumivarex_tests -j "${JOBS:-4}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}"

# ThreadSanitizer cannot map its shadow memory with the kernel's full address-space randomisation;
# running without randomisation is the usual way around that.
run=()
if [[ "$kind" == "thread" ]] && command -v setarch > /dev/null; then
    run=(setarch "$(uname -m)" -R)
fi

# A group left out of the build would pass having run nothing.
python3 scripts/check-test-filter.py --program "$folder/tests/lumivarex_tests" --filter "$filter"

"${run[@]}" "$folder/tests/lumivarex_tests" --gtest_filter="$filter"
