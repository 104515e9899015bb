// libFuzzer target: arbitrary bytes given to velk-render as users give it files: as an audio file (the
// WAV, AIFF and FLAC readers' headers and samples) and as a preset (a .vstpreset image or a raw state block,
// through the VST3 host code into the built plug-in). Whatever the bytes, each is read or refused without
// crashing, leaking or reading out of bounds, and the plug-in's parameters stay valid.

#include "RenderInputs.h"
#include "support/MessagePump.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
    constexpr int blockSize = 512;
    constexpr int blocksFromTheStart = 8;

    [[noreturn]] void fail (const juce::String& what)
    {
        std::fprintf (stderr, "Render input invariant broken: %s\n", what.toRawUTF8());
        std::abort();
    }

    /** The plug-in the presets load into: the bundle (or its module) named by VELK_HOSTED_PLUGIN. */
    std::unique_ptr<juce::AudioPluginInstance> openBuiltPlugin()
    {
        const auto* path = std::getenv ("VELK_HOSTED_PLUGIN");
        if (path == nullptr)
            fail ("set VELK_HOSTED_PLUGIN to the built VelkDelay.vst3");

        auto bundle = juce::File (path);
        while (!bundle.hasFileExtension ("vst3") && bundle != bundle.getParentDirectory())
            bundle = bundle.getParentDirectory();

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
            fail ("no plug-in in " + bundle.getFullPathName());

        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], 48000.0, blockSize, error);
        if (instance == nullptr)
            fail ("cannot open " + bundle.getFullPathName() + ": " + error);
        return instance;
    }

    // Made once and kept for the whole run (reachable, so not a leak): the runtime's message manager and the
    // hosted plug-in that presets load into.
    juce::ScopedJuceInitialiser_GUI* runtime = nullptr;
    juce::AudioPluginInstance* plugin = nullptr;

    /** Reads like the renderer: blocks from the start, here a bounded number of them, and one at the end the
        header claims. */
    void readLikeTheRenderer (juce::AudioFormatReader& reader)
    {
        // The renderer refuses anything but mono and stereo before reading.
        if (reader.numChannels < 1 || reader.numChannels > 2)
            return;

        juce::AudioBuffer<float> block (2, blockSize);
        const auto readBlockAt = [&] (juce::int64 position)
        {
            const auto numSamples =
                (int) juce::jmin<juce::int64> (blockSize, reader.lengthInSamples - position);
            if (numSamples > 0)
                reader.read (&block, 0, numSamples, position, true, true);
        };

        for (int i = 0; i < blocksFromTheStart; ++i)
            readBlockAt ((juce::int64) i * blockSize);
        readBlockAt (juce::jmax<juce::int64> (0, reader.lengthInSamples - blockSize));
    }

    void checkParameters()
    {
        for (auto* parameter : plugin->getParameters())
        {
            const auto value = parameter->getValue();
            if (!std::isfinite (value) || value < 0.0f || value > 1.0f)
                fail (parameter->getName (64) + " = " + juce::String (value));
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    runtime = new juce::ScopedJuceInitialiser_GUI();
    plugin = openBuiltPlugin().release();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (auto reader = RenderInputs::openAudio (std::make_unique<juce::MemoryInputStream> (data, size, false)))
        readLikeTheRenderer (*reader);

    RenderInputs::loadPreset (*plugin, juce::MemoryBlock (data, size));
    checkParameters();

    // Loading posts parameter updates to the message thread; a host would deliver them, and left queued they
    // pile up from input to input.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
    return 0;
}
