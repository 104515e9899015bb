#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

/** Reads the state, preset and settings files users hand the plug-in, the app and velk-render: files of a
    known largest size, which must never make the reader block, grow without bound or throw. */
namespace BoundedFileReader
{
    /** The whole file at path if it is a regular file of at most maxBytes; otherwise nothing, and whyNot
        says why: "not a regular file", "larger than 66 600 bytes", "missing" or "unreadable (reason)".

        "-", "/dev/stdin" and "/dev/fd/N" name a stream the program was handed (standard input, or a
        shell's process substitution): it is read to its end, as long as it stays within maxBytes. A named
        pipe or a device anywhere else is refused without being waited on. */
    std::optional<juce::MemoryBlock> read (const juce::String& path, std::size_t maxBytes,
                                           juce::String& whyNot);

    /** "larger than 66 600 bytes": the words used for a file over maxBytes. */
    juce::String largerThan (std::size_t maxBytes);
} // namespace BoundedFileReader
