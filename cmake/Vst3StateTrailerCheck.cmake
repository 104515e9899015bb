# JUCE 7.0.5's VST3 client appends a trailer to every saved state (8 zero bytes, its private data, the private
# data's size as a 64-bit integer, "JUCEPrivateData") and, on loading, trusts that size field: a project or
# preset with a larger number there makes it read far outside the state it was given, inside the host's
# process. This compiles the client with a check in front of that read: a trailer whose size does not fit in
# the state, or that is larger than a private section ever is, makes the whole state count as refused, like
# any other malformed block. Where the client's source no longer has the unchecked read, it is compiled as
# it is.

set (velk_client_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set (velk_unchecked_read "privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);")
file (READ "${velk_client_dir}/VST3/juce_VST3_Wrapper.cpp" velk_wrapper)
string (FIND "${velk_wrapper}" "${velk_unchecked_read}" velk_read_at)

if (velk_read_at GREATER -1)
    # The private section holds the Bypass switch as a value tree of a few dozen bytes; the limit also bounds
    # how deep a crafted value tree there can make the reader recurse.
    string (REPLACE "${velk_unchecked_read}"
        "${velk_unchecked_read} if (privateDataSize > 1024 || privateDataSize + jucePrivDataIdentifierSize + 2 * sizeof (uint64) > size) return;"
        velk_wrapper "${velk_wrapper}")

    set (velk_patched_dir "${CMAKE_BINARY_DIR}/juce_vst3_client")
    file (WRITE "${velk_patched_dir}/VST3/juce_VST3_Wrapper.cpp.new" "${velk_wrapper}")
    configure_file ("${velk_patched_dir}/VST3/juce_VST3_Wrapper.cpp.new" "${velk_patched_dir}/VST3/juce_VST3_Wrapper.cpp"
        COPYONLY)
    configure_file ("${velk_client_dir}/juce_audio_plugin_client_VST3.cpp"
        "${velk_patched_dir}/juce_audio_plugin_client_VST3.cpp" COPYONLY)

    get_target_property (velk_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list (TRANSFORM velk_client_sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$"
        "${velk_patched_dir}/juce_audio_plugin_client_VST3.cpp")
    set_property (TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${velk_client_sources})
    # The copy's own relative includes ("../utility/…") resolve from the original folder.
    target_include_directories (juce_audio_plugin_client_VST3 INTERFACE "${velk_client_dir}/VST3")
else()
    message (STATUS "JUCE's VST3 client checks its state trailer itself; compiled unchanged")
endif()
