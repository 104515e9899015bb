#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The settings hosts keep in projects and presets: the parameter tree as single-line XML in the
    framework's binary wrapper (the magic "VC2!", the text length as a little-endian 32-bit integer, the
    text and a terminating zero byte). The tree's root is "Brevane", the name saved projects carry. */
namespace StatePersistence
{
    /** Replaces destData with the state block of the tree's current values. */
    void save (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destData);

    /** Makes a state block the tree's new state and returns true. A block that is refused (damaged,
        hostile, or another plug-in's) changes nothing and gives false; parameters the block does not name
        keep their current values. Whatever is loaded saves into a block that loads again. */
    bool load (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes);
} // namespace StatePersistence
