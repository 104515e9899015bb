#!/usr/bin/env bash
# A long fuzzing campaign on every core: scripts/fuzz.sh [SECONDS] runs the state fuzzer, the picture fuzzer,
# the two door fuzzers (the VST3 and LV2 clients' state entry points) and the private section's check for
# SECONDS each (default 600), starting from the committed corpora, and adds to those corpora the new inputs
# that reach code the committed ones did not (minimised by libFuzzer's merge), for a commit. It stops at the
# first input that crashes, leaks, hangs or breaks an invariant, keeps that input in build-asan/campaign/NAME/
# and exits non-zero. A campaign resumes from what the last one kept. For the state fuzzer and the two door
# fuzzers it also prints which of the places where a load refuses a state the kept corpus reaches. CI replays
# the same corpora and fuzzes at most 60 s per fuzzer through CTest instead.
# VELK_FUZZERS="state" (or "picture", "vst3_door", "lv2_door", "value_tree_check") runs only that one;
# VELK_FUZZ_INPUTS=2000000 runs that many inputs per fuzzer (shared among the cores) instead of SECONDS.
# VELK_JOBS=1 gives each fuzzer one core, so that two campaigns (VELK_FUZZERS) can run side by side once the
# fuzzers are built.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-600}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: scripts/fuzz.sh [SECONDS]   (each fuzzer runs SECONDS on all cores)" >&2
    exit 2
fi

inputs="${VELK_FUZZ_INPUTS:-}"
if [ -n "$inputs" ] && ! [[ "$inputs" =~ ^[0-9]+$ ]]; then
    echo "VELK_FUZZ_INPUTS must be a number of inputs" >&2
    exit 2
fi
# Each of the jobs runs its share of the inputs; a campaign by inputs has no time limit.
if [ -n "$inputs" ]; then
    limit=(-runs=$(((inputs + jobs - 1) / jobs)))
    extent="$inputs inputs"
else
    limit=(-max_total_time="$seconds")
    extent="$seconds s"
fi

"$repo_root/scripts/setup.sh" build test

# The fuzzers are built in the sanitizer tree scripts/test.sh also uses.
configure_asan_tree
cmake --build "$asan_dir" -j "$jobs" --target velk_state_fuzzer velk_picture_fuzzer velk_vst3_door_fuzzer \
    velk_lv2_door_fuzzer velk_value_tree_check_fuzzer
fuzz_bin="$asan_dir/tests/fuzz"
campaign="$asan_dir/campaign"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# run_campaign NAME COMMITTED_CORPUS [LIBFUZZER_OPTION...] -- [EXTRA_SEED_DIR...]
run_campaign() {
    local name="$1" committed="$2"
    shift 2
    local options=() seeds=()
    while [ "$1" != "--" ]; do options+=("$1"); shift; done
    shift
    seeds=("$@")

    local fuzzer="$fuzz_bin/velk_${name}_fuzzer" work="$campaign/$name"
    rm -rf "$work"
    mkdir -p "$work/found" "$work/merged" "$committed"

    echo "== $name fuzzer: $extent on $jobs cores"
    # One long-lived fuzzer per core, sharing the corpus folder; each writes its progress to fuzz-N.log.
    (cd "$work" && "$fuzzer" -jobs="$jobs" -workers="$jobs" "${limit[@]}" -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$work/" "${options[@]}" "$work/found" "$committed" \
        "${seeds[@]}" > "$work/log.txt" 2>&1) || true

    if compgen -G "$work/crash-*" > /dev/null || compgen -G "$work/leak-*" > /dev/null ||
        compgen -G "$work/timeout-*" > /dev/null || compgen -G "$work/oom-*" > /dev/null; then
        echo "$name fuzzer found a failing input: $(ls "$work"/{crash,leak,timeout,oom}-* 2> /dev/null)" >&2
        return 1
    fi

    # Only inputs that add coverage to what the committed corpus and the seeds already reach are kept.
    for dir in "$committed" "${seeds[@]}"; do
        cp -p "$dir"/* "$work/merged/" 2> /dev/null || true
    done
    local before
    before="$(ls "$work/merged")"
    "$fuzzer" -merge=1 "${options[@]}" "$work/merged" "$work/found" > "$work/merge.txt" 2>&1
    local added=0
    for file in "$work/merged"/*; do
        if ! grep -qxF "$(basename "$file")" <<< "$before"; then
            cp "$file" "$committed/"
            added=$((added + 1))
        fi
    done

    # Inputs run and coverage reached, over all the jobs.
    local summary
    summary="$(awk '/^#[0-9]+/ { n = substr($1, 2) + 0; if (n > last[FILENAME]) last[FILENAME] = n }
        / cov: / { for (i = 1; i < NF; ++i) if ($i == "cov:" && $(i + 1) > cov) cov = $(i + 1) }
        END { for (f in last) total += last[f]; printf "%d inputs, coverage %d edges", total, cov }' \
        "$work"/fuzz-*.log)"
    echo "$name: $summary; $added new corpus entries in ${committed#"$repo_root"/}"

    if [ "$name" = state ] || [ "$name" = vst3_door ] || [ "$name" = lv2_door ]; then
        report_refusal_sites "$fuzzer" "$committed" "$work" "${options[@]}"
    fi
}

# Every place where loading a state refuses it: the reasons the XML reader and the loader give LoadRefusal.
refusal_reasons() {
    grep -ohE '(refused(<[^>]*>)? |refuse )\("([^"\\]|\\.)*"' "$repo_root/Source/state/StateXmlParser.cpp" \
        "$repo_root/Source/state/StatePersistence.cpp" | sed -E 's/^[^"]*"//; s/"$//; s/\\"/"/g'
}

# Which refusals the kept corpus reaches: the corpus replayed once, with the fuzzer tallying why each input's
# load was refused (tests/fuzz/RefusalTally.h).
report_refusal_sites() {
    local fuzzer="$1" corpus="$2" work="$3"
    shift 3
    VELK_REFUSAL_TALLY="$work/refusals.txt" "$fuzzer" -runs=0 "$@" "$corpus" > "$work/replay.txt" 2>&1 || true
    local reached=0 total=0 missed=() reason
    while IFS= read -r reason; do
        total=$((total + 1))
        if cut -f2- "$work/refusals.txt" 2> /dev/null | grep -qxF "$reason"; then
            reached=$((reached + 1))
        else
            missed+=("$reason")
        fi
    done < <(refusal_reasons)
    echo "$(basename "$fuzzer"): refusals reached by the kept corpus: $reached of $total"
    sort -rn "$work/refusals.txt" 2> /dev/null | sed 's/^/    /'
    for reason in "${missed[@]}"; do echo "    not reached: $reason"; done
}

status=0
for name in ${VELK_FUZZERS:-state picture vst3_door lv2_door value_tree_check}; do
    case "$name" in
        state)
            run_campaign state "$repo_root/tests/fuzz/state-corpus" \
                -max_len=66000 -dict="$repo_root/tests/fuzz/state.dict" -- || status=1
            ;;
        value_tree_check)
            run_campaign value_tree_check "$repo_root/tests/fuzz/value-tree-corpus" \
                -max_len=1100 -dict="$repo_root/tests/fuzz/value-tree.dict" -- || status=1
            ;;
        picture)
            run_campaign picture "$repo_root/tests/fuzz/picture-corpus" \
                -max_len=65536 -rss_limit_mb=4096 -- "$repo_root/tests/data/images" "$repo_root/Resources" ||
                status=1
            ;;
        vst3_door | lv2_door)
            # Past the largest state each client takes: 66 600 bytes with the VST3 trailer, the base-64 text
            # of a 65 545-byte block for LV2.
            max_len=67000
            [ "$name" = lv2_door ] && max_len=88000
            run_campaign "$name" "$repo_root/tests/fuzz/${name/_/-}-corpus" \
                -max_len="$max_len" -rss_limit_mb=2048 -dict="$repo_root/tests/fuzz/state.dict" -- \
                "$repo_root/tests/fuzz/state-corpus" || status=1
            ;;
        *)
            echo "unknown fuzzer: $name" >&2
            exit 2
            ;;
    esac
done
exit "$status"
