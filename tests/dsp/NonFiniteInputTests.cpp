/*
 * Feeds a stereo echo engine seeded noise twice, once clean and once with a stretch of NaN or
 * infinite samples written into one or both channels. It then compares the two outputs channel by
 * channel. Output before the burst must match the clean run bit for bit. From one line length
 * after the burst to the end, output must be finite and not all zero. With left-only bursts and
 * ping-pong off, the right channel must match the clean run throughout.
 */
#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    using namespace TestSignals;

    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    // Lines hold ceil(2 * rate) + 1 samples.
    constexpr size_t lineLength = 96001;

    /** A stereo engine with long, loud echoes: what keeps a poisoned line audible for longest. */
    void prepareForEchoes (EngineRig& rig, bool pingPong)
    {
        rig.blockSize = blockSize;
        rig.controls.delayTimeMs = 250.0f;
        rig.controls.feedback = 0.95f;
        rig.controls.mix = 1.0f; // echoes only
        rig.controls.pingPong = pingPong;
        rig.prepare (2, rate);
    }

    std::vector<Signal> stereoNoise (size_t length)
    {
        // The fixed seed makes every case get the same noise. The two channels are successive
        // draws from one generator, so left and right differ.
        juce::Random random (17);
        auto left = noise ((int) length, random, 0.5f);
        return { left, noise ((int) length, random, 0.5f) };
    }

    bool sameBits (float a, float b)
    {
        return std::memcmp (&a, &b, sizeof (float)) == 0;
    }
} // namespace

// An upstream plug-in sends NaN or infinity for a while; once its input is finite again our output must be
// too (at the latest a line length later), and nothing before the burst may differ from a clean run.
TEST (NonFiniteInput, EchoesRecoverAfterABurstAndCleanInputIsUntouched)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<float> burstValues; // cycled through the burst
        size_t burstLength;
        bool leftOnly;
        bool pingPong;
    };
    const Case cases[] = {
        { "one NaN", { nan }, 1, true, false },
        { "+inf for a block", { inf }, blockSize, false, false },
        { "-inf on the left", { -inf }, 1000, true, false },
        { "NaN, +inf and -inf, longer than a line", { nan, inf, -inf }, lineLength + 5000, false, false },
        { "mixed, ping-pong on", { nan, -inf, inf }, 3000, true, true },
    };

    // The burst starts well into the input, so the engine has echoes running before it and the
    // untouched prefix is long enough to compare.
    const size_t burstStart = 30000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // An input of burstEnd plus two line lengths leaves one line length for recovery and a
        // second line length of output that is checked.
        const auto burstEnd = burstStart + c.burstLength;
        auto input = stereoNoise (burstEnd + 2 * lineLength);

        // The clean and hit rigs are separate and prepared identically, so the burst is the only
        // difference between the two runs.
        EngineRig clean;
        prepareForEchoes (clean, c.pingPong);
        const auto reference = clean.run (input);

        // Values are picked by sample index modulo the list size. With three values and burstStart
        // 30000, the burst opens with the first value, NaN.
        for (size_t n = burstStart; n < burstEnd; ++n)
            for (size_t channel = 0; channel < (c.leftOnly ? 1u : 2u); ++channel)
                input[channel][n] = c.burstValues[n % c.burstValues.size()];

        EngineRig hit;
        prepareForEchoes (hit, c.pingPong);
        const auto output = hit.run (input);

        for (size_t channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE (channel == 0 ? "left" : "right");
            size_t differingBefore = 0, nonFiniteAfter = 0;
            double energyAfter = 0.0;
            for (size_t n = 0; n < burstStart; ++n)
                differingBefore += sameBits (output[channel][n], reference[channel][n]) ? 0 : 1;
            for (size_t n = burstEnd + lineLength; n < output[channel].size(); ++n)
            {
                nonFiniteAfter += std::isfinite (output[channel][n]) ? 0 : 1;
                energyAfter += std::abs ((double) output[channel][n]);
            }
            EXPECT_EQ (differingBefore, 0u);
            EXPECT_EQ (nonFiniteAfter, 0u);
            // A muted output would pass the finiteness check, so a nonzero sum of magnitudes is
            // required as well.
            EXPECT_GT (energyAfter, 0.0) << "the echoes of the input after the burst are heard";
        }

        // With ping-pong on, the right channel is not expected to match the clean run, so the
        // check applies only to left-only bursts without it.
        if (c.leftOnly && !c.pingPong)
        {
            size_t rightDiffers = 0;
            for (size_t n = 0; n < output[1].size(); ++n)
                rightDiffers += sameBits (output[1][n], reference[1][n]) ? 0 : 1;
            EXPECT_EQ (rightDiffers, 0u) << "the untouched channel keeps its own line";
        }
    }
}
