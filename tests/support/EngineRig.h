#pragma once

#include "dsp/DelayEngine.h"
#include "support/Signals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <utility>
#include <vector>

/** Drives the delay engine on its own: one control snapshot, the channel counts a host's buses would give
    it, then blocks of audio processed in place. */
struct EngineRig
{
    using Signal = TestSignals::Signal;

    /** Prepares the engine with a line per input, starting at rest at the present controls. */
    void prepare (int inputs, double sampleRate, int outputs = -1)
    {
        numInputs = inputs;
        numOutputs = outputs < 0 ? inputs : outputs;
        engine.prepare (sampleRate, inputs, controls);
    }

    /** Runs every channel's input through the engine in blocks and returns the outputs. Channels past the
        given ones are not there to process, as with a host's buffer that has fewer. */
    std::vector<Signal> run (std::vector<Signal> channels)
    {
        const auto total = channels.empty() ? 0 : (int) channels[0].size();
        const auto count = (int) channels.size();
        std::vector<float*> pointers (channels.size());
        for (int start = 0; start < total; start += blockSize)
        {
            for (size_t c = 0; c < channels.size(); ++c)
                pointers[c] = channels[c].data() + start;
            engine.process (pointers.data(), juce::jmin (numInputs, count), juce::jmin (numOutputs, count),
                            juce::jmin (blockSize, total - start), controls);
        }
        return channels;
    }

    Signal runMono (Signal input) { return run ({ std::move (input) })[0]; }

    void runEmptyBlock()
    {
        std::vector<float> nothing (1);
        std::vector<float*> pointers ((size_t) juce::jmax (numInputs, numOutputs, 1), nothing.data());
        engine.process (pointers.data(), numInputs, numOutputs, 0, controls);
    }

    /** The delay in samples, frame by frame, over the next stretch of a running clock (see DelayClock). */
    std::vector<double> traceDelay (int length) { return clock.trace (*this, length); }

    /** The gain the engine settles on for the present output gain. */
    float linearGain() const { return juce::Decibels::decibelsToGain (controls.outputGainDb); }

    DelayEngine engine;
    DelayControls controls;
    // A stereo track until prepare() says otherwise, as the processor's default buses are.
    int numInputs = 2, numOutputs = 2;
    int blockSize = 512;
    TestSignals::DelayClock clock;
};
