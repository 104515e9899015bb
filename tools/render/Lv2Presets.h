#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** LV2 presets made from the state the plug-in saves, in the form JUCE's LV2 client restores: one Turtle
    file per preset in a preset bundle, listed by the bundle's manifest so that LV2 hosts find them without
    opening every file. */
namespace Lv2Presets
{
    /** The component state inside a .vstpreset image (its "Comp" chunk), or an empty block. */
    juce::MemoryBlock componentStateOf (const juce::MemoryBlock& presetImage);

    /** The plug-in's own state block from a state its VST3 client saved: the client appends a trailer of
        its own (eight zero bytes, its private data, that data's size, "JUCEPrivateData") that the LV2
        client neither writes nor expects. A block without the trailer comes back unchanged. */
    juce::MemoryBlock withoutVst3ClientTrailer (const juce::MemoryBlock& componentState);

    /** The preset's file name in the bundle: the label in lower case, runs of anything but letters and
        digits as one hyphen ("Ping-Pong Wide" gives "ping-pong-wide.ttl"). */
    juce::String fileNameFor (const juce::String& label);

    /** The preset's URI: the plug-in's URI, "/presets/" and the file name without its extension. */
    juce::String presetUriFor (const juce::String& pluginUri, const juce::String& label);

    /** Writes the preset into the bundle folder (created if missing) and lists it in the bundle's
        manifest.ttl, replacing an earlier preset of the same label; false if a file cannot be written, or
        if the bundle's manifest is not a regular file of at most maxManifestBytes (whyNot then says so). */
    bool writeToBundle (const juce::File& bundle, const juce::String& pluginUri, const juce::String& label,
                        const juce::MemoryBlock& state, juce::String& whyNot);

    /** A manifest listing thousands of presets stays far below this. */
    constexpr std::size_t maxManifestBytes = 1024 * 1024;
} // namespace Lv2Presets
