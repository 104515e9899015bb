#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

/** Checks on the state data the plug-in format wrappers receive from hosts. The framework's own readers
    trust the sizes and counts they find (a count of two billion is looped over, a size of minus one is
    allocated), so the wrappers run these first and refuse what fails them. */
namespace HostStateChecks
{
    /** The largest text the plug-in loads or saves. */
    constexpr std::size_t maxStateTextBytes = 64 * 1024;

    /** The largest state block: the header, the text and its terminating zero. */
    constexpr std::size_t maxStateBlockBytes = 8 + maxStateTextBytes + 1;

    /** The VST3 client's private section holds the Bypass switch in a few dozen bytes. */
    constexpr std::size_t maxPrivateDataBytes = 1024;

    /** The largest state a host can hand the VST3 client: a block and the client's trailer (eight zero
        bytes, the private section, its size and the 15 characters "JUCEPrivateData"). */
    constexpr std::size_t maxHostStateBytes = maxStateBlockBytes + 8 + maxPrivateDataBytes + 8 + 15;

    /** The largest .vstpreset file: its header (48 bytes), the component's state and the controller's
        (each at most a host state) and the chunk list of two entries (48 bytes). */
    constexpr std::size_t maxPresetFileBytes = 48 + 2 * maxHostStateBytes + 48;

    /** True when the bytes hold a value tree in the framework's binary stream form in which every count
        fits in the bytes that follow it and nesting stays within a few dozen levels, so that the
        framework's reader finishes in time and memory proportional to the bytes. */
    bool isBoundedValueTreeData (const void* data, std::size_t size);

    /** Decodes the framework's base-64 text ("<size>.<characters>", as MemoryBlock::toBase64Encoding
        writes it) in which the LV2 client and the standalone app keep the state. The text ends at the
        first zero byte or after size bytes. Anything but that exact form, or a size over
        maxStateBlockBytes, gives nothing. */
    std::optional<juce::MemoryBlock> decodeBase64State (const char* text, std::size_t size);
} // namespace HostStateChecks

/** A processor that can tell its format wrapper whether it took the last state it was given, so that the
    wrapper can report a refused state to the host and leave its own settings alone. */
class StateLoadOutcome
{
public:
    virtual ~StateLoadOutcome() = default;

    /** True when the last setStateInformation call loaded its block; false when it refused it. */
    virtual bool lastStateWasLoaded() const noexcept = 0;
};
