# The state fuzzer needs clang's libFuzzer while the main tree uses g++, so it gets a second build tree
# of the same sources, configured and built as part of this build and run by CTest for a bounded number
# of inputs. ccache keeps rebuilds of that tree cheap.
option (VELK_BUILD_FUZZER "Build and run the state fuzzer (needs clang and libclang-rt-14-dev)" ON)

if (NOT VELK_BUILD_FUZZER)
    return()
endif()

find_program (VELK_CLANG NAMES clang clang-14)
find_program (VELK_CLANGXX NAMES clang++ clang++-14)

if (NOT VELK_CLANG OR NOT VELK_CLANGXX)
    message (WARNING "clang not found: the state fuzzer is not built (run scripts/setup.sh)")
    return()
endif()

set (VELK_FUZZ_RUNS 15000 CACHE STRING "Inputs the StateFuzzer test feeds to the state loading")

set (velk_fuzz_flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1")
set (velk_fuzz_dir "${CMAKE_BINARY_DIR}/fuzz")

include (ExternalProject)
ExternalProject_Add (velk_fuzz_tree
    SOURCE_DIR "${CMAKE_SOURCE_DIR}"
    BINARY_DIR "${velk_fuzz_dir}"
    CMAKE_GENERATOR "${CMAKE_GENERATOR}"
    CMAKE_CACHE_ARGS
        -DCMAKE_C_COMPILER:FILEPATH=${VELK_CLANG}
        -DCMAKE_CXX_COMPILER:FILEPATH=${VELK_CLANGXX}
        # A configuration of its own: neither JUCE's -O3/LTO for Release nor its debug assertions.
        -DCMAKE_BUILD_TYPE:STRING=Fuzz
        -DCMAKE_C_FLAGS:STRING=${velk_fuzz_flags}
        -DCMAKE_CXX_FLAGS:STRING=${velk_fuzz_flags}
        -DVELK_BUILD_TESTS:BOOL=OFF
        -DVELK_BUILD_BENCHMARKS:BOOL=OFF
        -DVELK_BUILD_TOOLS:BOOL=OFF
        -DVELK_BUILD_SNAPSHOT:BOOL=OFF
        -DVELK_FUZZER_TREE:BOOL=ON
    # juce_core uses __DATE__/__TIME__, which makes ccache miss on it every time; the fuzzer never asks
    # for its compilation date.
    BUILD_COMMAND ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros
                  ${CMAKE_COMMAND} --build "${velk_fuzz_dir}" --target velk_state_fuzzer velk_picture_fuzzer velk_render_input_fuzzer
                  velk_vst3_door_fuzzer velk_lv2_door_fuzzer -j 2
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    # Build it last, so that its two jobs do not compete with the main tree's.
    DEPENDS velk_unit_tests velk_host_tests)

# Each run starts from the committed seeds in a scratch corpus, with a fixed seed, so runs are repeatable;
# an input that breaks an invariant is written beside that corpus (crash-*).
add_test (NAME StateFuzzer
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$2\" -runs=${VELK_FUZZ_RUNS} -seed=1 -max_len=4096 -timeout=10 -dict=\"$3\" -print_final_stats=1 -artifact_prefix=\"$1/\" \"$1\" \"$4\""
            fuzz "${velk_fuzz_dir}/state-corpus" "${velk_fuzz_dir}/tests/fuzz/velk_state_fuzzer"
            "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/state.dict" "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/state-corpus")
set_tests_properties (StateFuzzer PROPERTIES
    LABELS fuzz
    TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# Arbitrary bytes as "knob.png", the same way: a scratch corpus seeded with the test pictures, the shipped
# artwork and what long campaigns (scripts/fuzz.sh) kept, a fixed seed and a bounded number of inputs.
set (VELK_PICTURE_FUZZ_RUNS 3000 CACHE STRING "Inputs the PictureFuzzer test feeds to the picture loading")
add_test (NAME PictureFuzzer
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$2\" -runs=${VELK_PICTURE_FUZZ_RUNS} -seed=1 -max_len=65536 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=\"$1/\" \"$1\" \"$3\" \"$4\" \"$5\""
            fuzz "${velk_fuzz_dir}/picture-corpus" "${velk_fuzz_dir}/tests/fuzz/velk_picture_fuzzer"
            "${CMAKE_CURRENT_SOURCE_DIR}/data/images" "${CMAKE_SOURCE_DIR}/Resources"
            "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/picture-corpus")
set_tests_properties (PictureFuzzer PROPERTIES
    LABELS fuzz
    TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# Arbitrary bytes as velk-render's audio files and presets: seeded with small WAV, AIFF and FLAC files and the
# factory presets, a fixed seed and a bounded number of inputs (and time: libFuzzer's choices follow how long
# inputs take, so on a loaded machine a run can wander into slow ones).
set (VELK_RENDER_FUZZ_RUNS 20000 CACHE STRING "Inputs the RenderInputFuzzer test feeds to the renderer's readers")
add_test (NAME RenderInputFuzzer
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && VELK_HOSTED_PLUGIN=\"$6\" exec \"$2\" -runs=${VELK_RENDER_FUZZ_RUNS} -max_total_time=120 -seed=1 -max_len=16384 -timeout=30 -dict=\"$3\" -print_final_stats=1 -artifact_prefix=\"$1/\" \"$1\" \"$4\" \"$5\""
            fuzz "${velk_fuzz_dir}/render-corpus" "${velk_fuzz_dir}/tests/fuzz/velk_render_input_fuzzer"
            "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/render.dict" "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/render-corpus"
            "${CMAKE_SOURCE_DIR}/presets" "$<TARGET_FILE:VelkDelay_VST3>")
set_tests_properties (RenderInputFuzzer PROPERTIES
    LABELS fuzz
    TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# The same state inputs through the doors hosts use: the VST3 client's IComponent::setState and controller,
# and the LV2 client's restore(). Seeded with their own corpora (the factory presets of both formats, written
# by fuzz/make_door_seeds.py, and what campaigns kept) and the state corpus; a fixed seed, a bounded number
# of inputs and time.
set (VELK_DOOR_FUZZ_RUNS 6000 CACHE STRING "Inputs each door fuzzer test feeds to its format's client")
foreach (format IN ITEMS Vst3 Lv2)
    string (TOLOWER "${format}" door)
    add_test (NAME ${format}DoorFuzzer
        COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && exec \"$2\" -runs=${VELK_DOOR_FUZZ_RUNS} -max_total_time=150 -seed=1 -max_len=65536 -timeout=10 -rss_limit_mb=2048 -dict=\"$3\" -print_final_stats=1 -artifact_prefix=\"$1/\" \"$1\" \"$4\" \"$5\""
                fuzz "${velk_fuzz_dir}/${door}-door-corpus" "${velk_fuzz_dir}/tests/fuzz/velk_${door}_door_fuzzer"
                "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/state.dict" "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${door}-door-corpus"
                "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/state-corpus")
    set_tests_properties (${format}DoorFuzzer PROPERTIES
        LABELS fuzz
        TIMEOUT 300
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endforeach()
