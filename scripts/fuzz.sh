# shellcheck shell=bash
# Sourced by scripts/test and scripts/fuzz after scripts/common.sh: the
# libFuzzer targets, built with clang in a tree of their own, and runs of a
# target on its corpus. Each step runs through `phase`, so that Ctrl-C or
# TERM ends it cleanly.

FUZZ_BUILD="$ROOT/build/fuzz"

# the names of the fuzz targets, one per tests/fuzz/*_fuzz.cpp
fuzz_targets() {
    local source
    for source in tests/fuzz/*_fuzz.cpp; do
        [ -e "$source" ] && basename "$source" .cpp
    done
    return 0
}

# build_fuzz_targets <jobs> <target>...: configures the fuzz tree and builds
build_fuzz_targets() {
    local jobs=$1
    shift
    phase env CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVANE_FUZZ=ON &&
        phase cmake --build "$FUZZ_BUILD" -j "$jobs" --target "$@"
}

# run_fuzz_target <name> <seconds> [libFuzzer option]...: runs the target on
# its corpus under build/fuzz (seeded from the committed one, so that a run
# never writes into the tree); its output goes to build/fuzz/<name>.log and a
# crashing input to build/fuzz/<name>-crash-*. Options of the target's own
# (tests/fuzz/<name>.options, one line, such as a longer -max_len for paths
# that only long inputs reach) come first. Prints the outcome; false when
# the target failed.
run_fuzz_target() {
    local name=$1 seconds=$2 corpus="$FUZZ_BUILD/corpus/$1" own=()
    shift 2
    if [ -f "tests/fuzz/$name.options" ]; then
        read -r -a own < "tests/fuzz/$name.options"
    fi
    mkdir -p "$corpus"
    if [ -d "tests/fuzz/corpus/$name" ]; then
        cp -r "tests/fuzz/corpus/$name/." "$corpus/"
    fi
    if ! phase "$FUZZ_BUILD/tests/fuzz/$name" -max_total_time="$seconds" -artifact_prefix="$FUZZ_BUILD/$name-" \
            -print_final_stats=1 "${own[@]}" "$@" "$corpus" > "$FUZZ_BUILD/$name.log" 2>&1; then
        tail -60 "$FUZZ_BUILD/$name.log"
        echo "fuzz: $name FAILED; its log: $FUZZ_BUILD/$name.log" >&2
        return 1
    fi
    echo "fuzz: $name: $(grep -E '^Done|^#[0-9]+: cov' "$FUZZ_BUILD/$name.log" | tail -1)"
}
