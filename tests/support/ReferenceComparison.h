#pragma once

#include "reference/ReferenceDelay.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

/** Runs a path to the delay (the processor, or the engine alone) and the frame-by-frame reference side by
    side over the same noise and the same automation, and expects the same output bit for bit. */
namespace ReferenceComparison
{
    struct Case
    {
        int inputs, outputs;
        double rate;
        int largestBlock, seed;
        const char* pingPong; // "off", "on" or "toggling"

        bool startsWithPingPong() const { return juce::String (pingPong) == "on"; }
        bool togglesPingPong() const { return juce::String (pingPong) == "toggling"; }
    };

    /** Mono, stereo and more outputs than inputs; rates from 22.05 to 192 kHz; block sizes that divide
        nothing evenly. */
    inline const std::vector<Case>& cases()
    {
        static const std::vector<Case> all {
            { 1, 1, 48000.0, 1024, 1, "toggling" }, { 2, 2, 48000.0, 512, 2, "off" },
            { 2, 2, 48000.0, 512, 3, "on" },        { 2, 2, 44100.0, 2048, 4, "toggling" },
            { 2, 2, 96000.0, 333, 5, "toggling" },  { 1, 2, 44100.0, 256, 6, "toggling" },
            { 2, 2, 22050.0, 64, 7, "toggling" },   { 2, 2, 192000.0, 4096, 8, "on" },
        };
        return all;
    }

    /** The path must offer:
        - prepare (const Case&): prepares it for the case;
        - automate (juce::Random&, const Case&): whatever changes before the next block;
        - controls(): what the reference is to be told for the next block;
        - process (float* const* channels, int numInputs, int numOutputs, int numSamples): one block in place.
     */
    template <typename Path> void expectMatchesTheReference (const Case& c, Path& path)
    {
        SCOPED_TRACE (testing::Message()
                      << c.inputs << " in, " << c.outputs << " out, " << c.rate << " Hz, blocks up to "
                      << c.largestBlock << ", ping-pong " << c.pingPong);
        path.prepare (c);
        reference::ReferenceDelay reference;
        reference.prepare (c.rate, c.inputs, path.controls());

        // Long enough to wrap the lines several times, so runs meet every end of the line.
        const auto total = (int) (c.rate * 9.0);
        std::vector<TestSignals::Signal> input;
        for (int ch = 0; ch < c.outputs; ++ch)
            input.push_back (TestSignals::noise (total, c.seed * 10 + ch));
        auto expected = input;
        auto actual = input;

        juce::Random random (c.seed);
        for (int start = 0; start < total;)
        {
            path.automate (random, c);

            const auto count =
                std::min (total - start,
                          random.nextInt (8) == 0 ? random.nextInt (3) : random.nextInt (c.largestBlock + 1));
            std::vector<float*> expectedPointers, actualPointers;
            for (auto& channel : expected)
                expectedPointers.push_back (channel.data() + start);
            for (auto& channel : actual)
                actualPointers.push_back (channel.data() + start);
            reference.process (expectedPointers.data(), c.inputs, c.outputs, count, path.controls());
            path.process (actualPointers.data(), c.inputs, c.outputs, count);
            start += count;
        }

        for (size_t ch = 0; ch < actual.size(); ++ch)
            EXPECT_EQ (TestSignals::firstDifference (actual[ch], expected[ch]), -1) << "channel " << ch;
    }
} // namespace ReferenceComparison
