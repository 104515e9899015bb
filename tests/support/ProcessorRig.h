#pragma once

#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

/** A play head that reports a tempo, no tempo, or no position at all. */
struct TempoPlayHead : juce::AudioPlayHead
{
    std::optional<double> bpm;
    bool hasPosition = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition)
            return {};
        PositionInfo info;
        if (bpm.has_value())
            info.setBpm (*bpm);
        return info;
    }
};

/** Accepts any layout, as a host forcing more outputs than inputs would leave it. */
struct AnyLayoutProcessor : BrevaneAudioProcessor
{
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

/** Drives a processor the way a host does: parameters in real units, layout, rate, prepare, then blocks
    of audio. */
struct ProcessorRig
{
    using Signal = TestSignals::Signal;

    explicit ProcessorRig (BrevaneAudioProcessor& p)
        : processor (p)
    {
    }

    /** Sets a parameter in real units as host automation does: through its normalised value, so the value
        snaps to the parameter's steps. */
    static void set (BrevaneAudioProcessor& processor, const juce::String& id, float realValue)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    /** What the processor reads for a parameter, in real units. */
    static float value (const BrevaneAudioProcessor& processor, const juce::String& id)
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    void set (const char* id, float realValue) { set (processor, id, realValue); }
    float value (const char* id) const { return value (processor, id); }

    void prepare (int inputs, double sampleRate, int outputs = -1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs < 0 ? inputs : outputs));
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** One block in place, through a buffer of its own as a host would hand it over. */
    void processBlock (float* const* channels, int numChannels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, channels[c], numSamples);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        for (int c = 0; c < numChannels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + numSamples, channels[c]);
    }

    /** Runs every channel's input through the processor in blocks and returns the outputs. */
    std::vector<Signal> run (std::vector<Signal> channels)
    {
        const auto total = channels.empty() ? 0 : (int) channels[0].size();
        std::vector<float*> pointers (channels.size());
        for (int start = 0; start < total; start += blockSize)
        {
            for (size_t c = 0; c < channels.size(); ++c)
                pointers[c] = channels[c].data() + start;
            processBlock (pointers.data(), (int) channels.size(), juce::jmin (blockSize, total - start));
        }
        return channels;
    }

    Signal runMono (Signal input) { return run ({ std::move (input) })[0]; }

    void runEmptyBlock()
    {
        juce::AudioBuffer<float> empty (processor.getTotalNumInputChannels(), 0);
        juce::MidiBuffer midi;
        processor.processBlock (empty, midi);
    }

    /** The delay in samples, frame by frame, over the next stretch of a running clock (see DelayClock). */
    std::vector<double> traceDelay (int length) { return clock.trace (*this, length); }

    BrevaneAudioProcessor& processor;
    int blockSize = 512;
    TestSignals::DelayClock clock;
};
