#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** What velk-render reads from outside: audio files and presets. Both come from users, so both are also
    fed to a fuzzer (tests/fuzz/RenderInputFuzzer.cpp) through exactly these functions. */
namespace RenderInputs
{
    /** A reader for a WAV, AIFF or FLAC file (chosen by its extension) with a positive rate, a length that is
        not negative and 8, 16, 24 or 32-bit samples, whose chunks other than the audio fit in the file; or
        nullptr. */
    std::unique_ptr<juce::AudioFormatReader> openAudio (const juce::File& file);

    /** The same for a stream, trying each of the formats in turn. */
    std::unique_ptr<juce::AudioFormatReader> openAudio (std::unique_ptr<juce::InputStream> stream);

    /** Loads a .vstpreset image, or a raw state block as the plug-in saves it, into the hosted plug-in
        through the VST3 host code; false if the image's chunk list points outside it or the host code
        refuses it. */
    bool loadPreset (juce::AudioPluginInstance& instance, const juce::MemoryBlock& data);

    /** The hosted plug-in's .vstpreset image (its state and its controller's), or an empty block. */
    juce::MemoryBlock presetOf (juce::AudioPluginInstance& instance);
} // namespace RenderInputs
