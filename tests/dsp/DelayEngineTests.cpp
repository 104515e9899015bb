#include "support/AllocationCounter.h"
#include "support/EngineRig.h"
#include "support/ReferenceComparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <malloc.h>
#include <utility>
#include <vector>

// The engine on its own, fed control snapshots in the parameters' units. What the processor adds (tempo,
// tail, buses, parameters) is tested in tests/plugin.

namespace
{
    using namespace TestSignals;

    /** Sets up a clock probe: wet only, no feedback, so the output tells the delay sample by sample. */
    void makeDelayProbe (EngineRig& rig)
    {
        rig.controls.mix = 1.0f;
        rig.controls.feedback = 0.0f;
    }
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Impulse responses with settled parameters

TEST (DelayEngineImpulse, EchoesAtMultiplesOfTheDelayAndSilenceElsewhere)
{
    struct Case
    {
        double rate;
        float timeMs, feedback, mix, gainDb;
        int channels;
    };
    const Case cases[] = {
        { 48000.0, 500.0f, 0.5f, 0.5f, 0.0f, 2 },      { 48000.0, 500.0f, 0.95f, 0.0f, 0.0f, 1 },
        { 48000.0, 500.0f, 0.95f, 1.0f, -6.0f, 2 },    { 48000.0, 500.0f, 0.95f, 0.5f, 0.0f, 1 },
        { 48000.0, 250.0f, 0.3f, 0.7f, 4.5f, 1 },      { 44100.0, 2000.0f, 0.5f, 0.5f, 0.0f, 1 },
        { 44100.0, 2000.0f, 0.95f, 0.25f, -12.0f, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message()
                      << c.rate << " Hz, " << c.timeMs << " ms, feedback " << c.feedback << ", mix " << c.mix
                      << ", " << c.gainDb << " dB, " << c.channels << " ch");
        EngineRig rig;
        rig.controls.delayTimeMs = c.timeMs;
        rig.controls.feedback = c.feedback;
        rig.controls.mix = c.mix;
        rig.controls.outputGainDb = c.gainDb;
        rig.prepare (c.channels, c.rate);

        const auto f = rig.controls.feedback;
        const auto m = rig.controls.mix;
        const auto g = rig.linearGain();
        const auto delay = rig.controls.delayTimeMs * 0.001f * (float) c.rate;
        ASSERT_EQ (delay, std::floor (delay)) << "the case needs a whole-sample delay";
        const auto d = (size_t) delay;

        const int echoes = 3;
        const auto outputs =
            rig.run (std::vector<Signal> ((size_t) c.channels, impulse ((int) d * echoes + 100)));

        for (const auto& out : outputs)
        {
            EXPECT_FLOAT_EQ (out[0], g * std::cos (m * halfPi));
            for (int k = 1; k <= echoes; ++k)
                EXPECT_NEAR (out[(size_t) k * d], g * std::sin (m * halfPi) * std::pow (f, (float) (k - 1)),
                             1e-6f)
                    << "echo " << k;

            size_t strays = 0;
            for (size_t n = 1; n < out.size(); ++n)
                if (n % d != 0 && out[n] != 0.0f)
                    ++strays;
            EXPECT_EQ (strays, 0u);
        }
        if (c.channels == 2)
        {
            EXPECT_EQ (outputs[0], outputs[1]);
        }
    }
}

TEST (DelayEngineImpulse, FullMixLeavesTheDryPathInvertedAndAbout147DbDown)
{
    EngineRig rig;
    rig.controls.mix = 1.0f;
    rig.prepare (1, rate48k);

    const auto out = rig.runMono (impulse (16));
    EXPECT_LT (out[0], 0.0f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (std::abs (out[0]), -400.0f), -147.2f, 0.1f);
}

TEST (DelayEngineImpulse, MixZeroHidesEchoesThatAreStillInTheLines)
{
    EngineRig rig;
    rig.controls.mix = 0.0f;
    rig.controls.feedback = 0.5f;
    rig.prepare (1, rate48k);

    const auto hidden = rig.runMono (impulse (24000));
    for (size_t n = 1; n < hidden.size(); ++n)
        ASSERT_EQ (hidden[n], 0.0f) << n;

    rig.controls.mix = 1.0f;
    const auto revealed = rig.runMono (Signal (24000 + 10, 0.0f));
    // the first echo is due at 24 000, the second at 48 000 = 24 000 into this run, after the mix ramp
    EXPECT_NEAR (revealed[24000], 0.5f, 1e-6f);
}

TEST (DelayEngineImpulse, TwoSecondsAt44k1ReadsTheOldestSampleOfTheLine)
{
    EngineRig rig;
    rig.controls.delayTimeMs = 2000.0f;
    rig.controls.mix = 1.0f;
    rig.prepare (1, 44100.0);

    const auto out = rig.runMono (impulse (88201));
    EXPECT_EQ (out[88199], 0.0f);
    EXPECT_FLOAT_EQ (out[88200], 1.0f);
}

// ---------------------------------------------------------------------------------------------------------
// Smoothing ramps

TEST (DelayEngineRamps, AGainChangeGlidesOverTwentyMillisecondsWhateverTheChannelCount)
{
    struct Case
    {
        double rate;
        int channels, blockSize;
    };
    const Case cases[] = { { 48000.0, 1, 512 },
                           { 48000.0, 2, 512 },
                           { 44100.0, 1, 64 },
                           { 44100.0, 2, 1000 },
                           { 96000.0, 2, 128 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message()
                      << c.rate << " Hz, " << c.channels << " ch, blocks of " << c.blockSize);
        EngineRig rig;
        rig.blockSize = c.blockSize;
        rig.controls.mix = 0.0f;
        rig.prepare (c.channels, c.rate);
        const auto before = rig.linearGain();

        rig.controls.outputGainDb = -6.0f;
        const auto after = rig.linearGain();
        const auto steps = (int) std::floor (0.02 * c.rate);
        // Rounding builds up over the ramp; a quarter of a step still tells one frame from the next.
        const auto quarterStep = std::abs (after - before) / (float) steps / 4.0f;
        const auto outputs =
            rig.run (std::vector<Signal> ((size_t) c.channels, Signal ((size_t) steps * 2, 1.0f)));

        for (const auto& out : outputs)
        {
            for (int n = 0; n < steps - 1; ++n)
                ASSERT_NEAR (out[(size_t) n], before + (after - before) * (float) (n + 1) / (float) steps,
                             quarterStep)
                    << "frame " << n;
            EXPECT_NE (out[(size_t) steps - 2], after);
            for (int n = steps - 1; n < 2 * steps; ++n)
                ASSERT_EQ (out[(size_t) n], after) << "frame " << n;
        }
        if (c.channels == 2)
        {
            EXPECT_EQ (outputs[0], outputs[1]);
        }
    }
}

TEST (DelayEngineRamps, IdenticalStereoInputsStayIdenticalWhileEverythingRamps)
{
    EngineRig rig;
    rig.blockSize = 300;
    rig.prepare (2, rate48k);

    const auto input = noise (6000, 7);
    auto outputs = rig.run ({ input, input });
    EXPECT_EQ (outputs[0], outputs[1]);

    rig.controls.delayTimeMs = 37.3f;
    rig.controls.feedback = 0.9f;
    rig.controls.mix = 0.8f;
    rig.controls.outputGainDb = 3.0f;
    outputs = rig.run ({ input, input });
    EXPECT_EQ (outputs[0], outputs[1]);
}

TEST (DelayEngineRamps, ADelayTimeChangeGlidesTheReadPositionInsteadOfJumping)
{
    EngineRig rig;
    makeDelayProbe (rig);
    rig.controls.delayTimeMs = 100.0f;
    rig.prepare (1, rate48k);
    EXPECT_NEAR (rig.traceDelay (10000).back(), 4800.0, 0.05);

    rig.controls.delayTimeMs = 150.0f;
    const auto trace = rig.traceDelay (20000);
    for (int k = 0; k < ramp48k; ++k)
        ASSERT_NEAR (trace[(size_t) k], 4800.0 + 2400.0 * (k + 1) / ramp48k, 2400.0 / ramp48k / 4.0) << k;
    EXPECT_NEAR (trace.back(), 7200.0, 0.05);
}

TEST (DelayEngineRamps, AnEmptyBlockStillSetsTheTargets)
{
    EngineRig rig;
    rig.controls.mix = 0.0f;
    rig.prepare (1, rate48k);

    // Half-way down a ramp, an empty block aims at 0 dB; back at -6 dB the ramp must restart in full.
    rig.controls.outputGainDb = -6.0f;
    const auto half = rig.runMono (Signal (ramp48k / 2, 1.0f));
    rig.controls.outputGainDb = 0.0f;
    rig.runEmptyBlock();
    rig.controls.outputGainDb = -6.0f;
    const auto out = rig.runMono (Signal (ramp48k * 2, 1.0f));

    const auto target = rig.linearGain();
    EXPECT_NE (out[ramp48k / 2], target) << "the ramp ran on instead of restarting";
    EXPECT_NE (out[ramp48k - 2], target);
    EXPECT_EQ (out[ramp48k - 1], target);
    EXPECT_NEAR (out[0], half.back() + (target - half.back()) / ramp48k, 1e-6f);
}

TEST (DelayEngineRamps, ATargetWithinRoundingOfTheLastOneDoesNotRestartTheRamp)
{
    EngineRig rig;
    rig.controls.mix = 0.0f;
    rig.prepare (1, rate48k);

    // The lines are still empty, so the output is the dry path alone: cos (mix * pi/2).
    rig.controls.mix = 0.5f;
    rig.runMono (Signal (ramp48k / 2, 1.0f));
    rig.controls.mix =
        std::nextafter (0.5f, 1.0f); // what a round trip through a host's normalised value can do
    const auto out = rig.runMono (Signal (ramp48k, 1.0f));

    const auto settled = std::cos (0.5f * halfPi);
    EXPECT_NE (out[ramp48k / 2 - 2], settled);
    EXPECT_EQ (out[ramp48k / 2 - 1], settled) << "the first ramp ends on time";
    EXPECT_EQ (out.back(), settled);
}

// ---------------------------------------------------------------------------------------------------------
// Lifecycle and odd configurations

TEST (DelayEngineLifecycle, ABlockBeforePrepareHasNoDelayAndJumpsToTheTargets)
{
    EngineRig rig;
    rig.controls.mix = 0.3f;
    rig.controls.outputGainDb = -4.0f;

    const auto input = noise (700, 3);
    const auto outputs = rig.run ({ input, input });
    const auto g = rig.linearGain();
    const auto dry = std::cos (rig.controls.mix * halfPi);
    for (const auto& out : outputs)
        for (size_t n = 0; n < input.size(); ++n)
            ASSERT_FLOAT_EQ (out[n], g * (input[n] * dry)) << n;
}

TEST (DelayEngineLifecycle, ReleaseSilencesTheLinesAndKeepsTheirLength)
{
    EngineRig rig;
    rig.controls.delayTimeMs = 2000.0f;
    rig.controls.mix = 1.0f;
    rig.controls.feedback = 0.9f;
    rig.prepare (2, rate48k);
    rig.run ({ noise (150000, 1), noise (150000, 2) });

    rig.engine.release();
    const auto outputs = rig.run ({ impulse (96001), impulse (96001) });
    for (const auto& out : outputs)
    {
        for (size_t n = 1; n < 96000; ++n)
            ASSERT_EQ (out[n], 0.0f) << n;
        EXPECT_FLOAT_EQ (out[96000], 1.0f) << "the longest delay is still 96 000 samples";
    }
}

TEST (DelayEngineLifecycle, PrepareAgainDiscardsTheLines)
{
    EngineRig rig;
    rig.controls.mix = 1.0f;
    rig.prepare (2, rate48k);
    rig.run ({ noise (30000, 1), noise (30000, 2) });

    rig.prepare (1, 44100.0);
    const auto out = rig.runMono (impulse (22051));
    for (size_t n = 1; n < 22050; ++n)
        ASSERT_EQ (out[n], 0.0f) << n;
    EXPECT_FLOAT_EQ (out[22050], 1.0f);
}

// Hosts such as Ardour deactivate and reactivate a plug-in on their audio thread (at the start of an export),
// which prepares it again at the same rate and layout.
TEST (DelayEngineLifecycle, PrepareAgainAtTheSameRateAndLayoutSilencesTheLinesWithoutTheHeap)
{
    if (!AllocationCounter::available())
        GTEST_SKIP() << "the sanitizer's runtime owns the allocator";

    EngineRig rig;
    rig.controls.mix = 1.0f;
    rig.prepare (2, rate48k);
    rig.run ({ noise (30000, 1), noise (30000, 2) });

    AllocationCounter::Counts counts;
    {
        AllocationCounter::ScopedCount count;
        rig.prepare (2, rate48k);
        counts = count.counts();
    }
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.deallocations, 0u);

    const auto outputs = rig.run ({ impulse (24001), impulse (24001) });
    for (const auto& out : outputs)
    {
        for (size_t n = 1; n < 24000; ++n)
            ASSERT_EQ (out[n], 0.0f) << n;
        EXPECT_FLOAT_EQ (out[24000], 1.0f);
    }
}

TEST (DelayEngineLifecycle, RatesThatAreNotPositiveGiveOneSampleLinesAndNoSmoothing)
{
    for (const auto rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (rate);
        EngineRig rig;
        rig.controls.feedback = 0.5f;
        rig.prepare (1, rate);
        const auto f = rig.controls.feedback;
        const auto wet = std::sin (rig.controls.mix * halfPi);

        const auto out = rig.runMono (impulse (6));
        EXPECT_FLOAT_EQ (out[0], std::cos (rig.controls.mix * halfPi));
        for (int k = 1; k < 6; ++k)
            EXPECT_FLOAT_EQ (out[(size_t) k], wet * std::pow (f, (float) (k - 1))) << "one-sample echo " << k;

        rig.controls.mix = 0.0f;
        rig.controls.outputGainDb = -6.0f;
        const auto jumped = rig.runMono (Signal (4, 1.0f));
        EXPECT_EQ (jumped[0], rig.linearGain()) << "no ramp at rate 0";
    }
}

TEST (DelayEngineLifecycle, OutputsBeyondTheInputsAreSilent)
{
    EngineRig rig;
    rig.prepare (1, rate48k, 2);

    const auto input = impulse (24001);
    const auto outputs = rig.run ({ input, noise (24001, 9) });
    EXPECT_EQ (outputs[1], Signal (24001, 0.0f));
    EXPECT_FLOAT_EQ (outputs[0][24000], std::sin (0.5f * halfPi)) << "the input channel still echoes";
}

TEST (DelayEngineLifecycle, SilenceStaysFreeOfDenormalsAndNaN)
{
    EngineRig rig;
    rig.controls.delayTimeMs = 1.0f;
    rig.controls.feedback = 0.95f;
    rig.prepare (1, rate48k);

    // Feedback 0.95 every 48 samples takes a unit impulse below the smallest normal float in about 80 000
    // samples; flush-to-zero must take it straight to zero from there.
    const auto out = rig.runMono (impulse (200000));
    for (size_t n = 0; n < out.size(); ++n)
        ASSERT_TRUE (std::fpclassify (out[n]) != FP_SUBNORMAL && std::isfinite (out[n])) << n;
    EXPECT_EQ (out.back(), 0.0f);
}

// ---------------------------------------------------------------------------------------------------------
// Ping-pong routing

namespace
{
    /** Runs stretches of a signal, with an action (a change of the controls) before each stretch. */
    std::vector<Signal>
    runInStretches (EngineRig& rig, const std::vector<Signal>& input,
                    const std::vector<std::pair<size_t, std::function<void()>>>& stretches)
    {
        auto output = input;
        for (size_t i = 0; i < stretches.size(); ++i)
        {
            const auto from = stretches[i].first;
            const auto to = i + 1 < stretches.size() ? stretches[i + 1].first : input[0].size();
            stretches[i].second();
            std::vector<Signal> piece;
            for (const auto& channel : input)
                piece.emplace_back (channel.begin() + (long) from, channel.begin() + (long) to);
            const auto processed = rig.run (piece);
            for (size_t c = 0; c < input.size(); ++c)
                std::copy (processed[c].begin(), processed[c].end(), output[c].begin() + (long) from);
        }
        return output;
    }

    float largestStep (const Signal& s, size_t from, size_t to)
    {
        auto largest = 0.0f;
        for (auto n = from + 1; n < to; ++n)
            largest = std::max (largest, std::abs (s[n] - s[n - 1]));
        return largest;
    }
} // namespace

TEST (DelayEnginePingPong, EchoesAlternateLeftAndRightStartingOnTheLeft)
{
    struct Case
    {
        const char* impulseIn; // "left", "right" or "both"
        double rate;
        float timeMs, feedback, mix, gainDb;
    };
    const Case cases[] = {
        { "left", 48000.0, 500.0f, 0.5f, 0.5f, 0.0f },  { "right", 48000.0, 500.0f, 0.5f, 0.5f, 0.0f },
        { "both", 48000.0, 500.0f, 0.5f, 0.5f, 0.0f },  { "left", 44100.0, 100.0f, 0.95f, 1.0f, -6.0f },
        { "right", 48000.0, 250.0f, 0.3f, 0.7f, 4.5f }, { "both", 44100.0, 2000.0f, 0.8f, 0.25f, -12.0f },
        { "left", 48000.0, 500.0f, 0.0f, 0.5f, 0.0f },  { "right", 48000.0, 100.0f, 0.0f, 1.0f, 0.0f },
        { "both", 96000.0, 50.0f, 0.0f, 0.6f, 3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message()
                      << "impulse in " << c.impulseIn << ", " << c.rate << " Hz, " << c.timeMs
                      << " ms, feedback " << c.feedback << ", mix " << c.mix << ", " << c.gainDb << " dB");
        EngineRig rig;
        rig.controls.pingPong = true;
        rig.controls.delayTimeMs = c.timeMs;
        rig.controls.feedback = c.feedback;
        rig.controls.mix = c.mix;
        rig.controls.outputGainDb = c.gainDb;
        rig.prepare (2, c.rate);

        const auto f = rig.controls.feedback;
        const auto m = rig.controls.mix;
        const auto g = rig.linearGain();
        const auto delay = rig.controls.delayTimeMs * 0.001f * (float) c.rate;
        ASSERT_EQ (delay, std::floor (delay)) << "the case needs a whole-sample delay";
        const auto d = (size_t) delay;

        const auto impulseLeft = juce::String (c.impulseIn) != "right";
        const auto impulseRight = juce::String (c.impulseIn) != "left";
        const int echoes = 5;
        const auto length = (int) d * echoes + 100;
        const auto silence = Signal ((size_t) length, 0.0f);
        const auto outputs =
            rig.run ({ impulseLeft ? impulse (length) : silence, impulseRight ? impulse (length) : silence });

        const auto mid = ((impulseLeft ? 1.0f : 0.0f) + (impulseRight ? 1.0f : 0.0f)) / 2.0f;
        const bool impulseOn[] = { impulseLeft, impulseRight };
        for (size_t side = 0; side < 2; ++side)
        {
            SCOPED_TRACE (side == 0 ? "left" : "right");
            const auto& out = outputs[side];
            EXPECT_FLOAT_EQ (out[0], impulseOn[side] ? g * std::cos (m * halfPi) : 0.0f) << "the dry path";
            for (int k = 1; k <= echoes; ++k)
            {
                const auto onThisSide = (k % 2 == 1) == (side == 0);
                const auto echo = g * std::sin (m * halfPi) * mid * std::pow (f, (float) (k - 1));
                EXPECT_NEAR (out[(size_t) k * d], onThisSide ? echo : 0.0f, 1e-6f) << "echo " << k;
            }
            size_t strays = 0;
            for (size_t n = 1; n < out.size(); ++n)
                if (n % d != 0 && out[n] != 0.0f)
                    ++strays;
            EXPECT_EQ (strays, 0u);
        }
    }
}

TEST (DelayEnginePingPong, TogglingMidTailMovesTheEchoesWithoutLosingAny)
{
    EngineRig rig;
    rig.controls.feedback = 0.5f;
    rig.prepare (2, rate48k);
    const size_t d = 24000; // 500 ms; each glide (960 samples) ends long before the next echo
    const auto f = rig.controls.feedback;
    const auto wet = std::sin (rig.controls.mix * halfPi);

    // Left only, switched on after the first echo and off again after the fourth.
    const auto length = (int) (8 * d);
    const auto outputs = runInStretches (rig, { impulse (length), Signal ((size_t) length, 0.0f) },
                                         { { 0, [] {} },
                                           { 3 * d / 2, [&] { rig.controls.pingPong = true; } },
                                           { 9 * d / 2, [&] { rig.controls.pingPong = false; } } });

    // Stereo until the second echo has left the left line; from there each repeat crosses to the other
    // side, until switching off leaves the tail circulating on the side it has reached.
    const char* sides = "LLRLRRR";
    for (size_t k = 1; k <= 7; ++k)
    {
        const auto side = sides[k - 1] == 'L' ? 0u : 1u;
        const auto expected = wet * std::pow (f, (float) (k - 1));
        EXPECT_NEAR (outputs[side][k * d], expected, 1e-6f) << "echo " << k << " on " << sides[k - 1];
        EXPECT_EQ (outputs[1 - side][k * d], 0.0f) << "echo " << k << " on the other side";
    }
    for (size_t side = 0; side < 2; ++side)
    {
        size_t strays = 0;
        for (size_t n = 1; n < outputs[side].size(); ++n)
            if (n % d != 0 && outputs[side][n] != 0.0f)
                ++strays;
        EXPECT_EQ (strays, 0u) << "side " << side;
    }
}

TEST (DelayEnginePingPong, ATogglesLargestStepIsNoBiggerThanTheSignalsOwn)
{
    // Two tones of different pitch, so the two routings put quite different signals into the lines; a
    // switch without a glide would write a step of about the signal's size into them.
    const auto length = 48000;
    const std::vector<Signal> input { sine (length, 110.0, rate48k, 0.5f),
                                      sine (length, 165.0, rate48k, 0.5f) };
    const size_t toggleAt = 20000;
    const size_t window = 3000; // the glide and the echoes of it, 10 ms apart, for the next 60 ms

    const auto run = [&] (bool from, bool to)
    {
        EngineRig rig;
        rig.controls.delayTimeMs = 10.0f;
        rig.controls.feedback = 0.6f;
        rig.controls.mix = 1.0f;
        rig.controls.pingPong = from;
        rig.prepare (2, rate48k);
        return runInStretches (rig, input,
                               { { 0, [] {} }, { toggleAt, [&] { rig.controls.pingPong = to; } } });
    };
    const auto largestStepAfterToggle = [&] (const std::vector<Signal>& outputs)
    {
        return std::max (largestStep (outputs[0], toggleAt, toggleAt + window),
                         largestStep (outputs[1], toggleAt, toggleAt + window));
    };

    const auto steadyOff = largestStepAfterToggle (run (false, false));
    const auto steadyOn = largestStepAfterToggle (run (true, true));
    const auto switchedOn = largestStepAfterToggle (run (false, true));
    const auto switchedOff = largestStepAfterToggle (run (true, false));
    std::cout << "largest steps: steady off " << steadyOff << ", steady on " << steadyOn << ", switched on "
              << switchedOn << ", switched off " << switchedOff << "\n";

    // While the routings trade places the lines briefly carry a little more than either steady state, so
    // allow half as much again; a switch without a glide comes out well over ten times as big here.
    const auto ownSteps = std::max (steadyOff, steadyOn);
    EXPECT_LE (switchedOn, 1.5f * ownSteps);
    EXPECT_LE (switchedOff, 1.5f * ownSteps);
}

// ---------------------------------------------------------------------------------------------------------
// The engine against the plain frame-by-frame reference

namespace
{
    /** Moves one control somewhere in a range a little wider than its parameter's, so the engine's own
        limits (one sample up to the line's length, feedback up to 0.95) are met as well as the line's ends.
     */
    void moveRandomControl (DelayControls& controls, juce::Random& random, bool withPingPong)
    {
        // Often an end, otherwise anywhere; the power crowds the delay times towards the short ones, where
        // the read position sits next to the write position, as the delay time parameter's skew does.
        const auto pick = [&random] (float low, float high, float power)
        {
            const auto choice = random.nextInt (4);
            if (choice < 2)
                return choice == 0 ? low : high;
            return low + (high - low) * std::pow (random.nextFloat(), power);
        };
        switch (random.nextInt (withPingPong ? 5 : 4))
        {
            case 0:
                controls.delayTimeMs = pick (0.0f, 2100.0f, 3.0f);
                break;
            case 1:
                controls.feedback = pick (-0.1f, 1.0f, 1.0f);
                break;
            case 2:
                controls.mix = pick (0.0f, 1.0f, 1.0f);
                break;
            case 3:
                controls.outputGainDb = pick (-12.0f, 6.0f, 1.0f);
                break;
            default:
                controls.pingPong = !controls.pingPong;
                break;
        }
    }

    /** The engine fed a snapshot per block as the processor feeds it, without tempo or parameters. */
    struct EnginePath
    {
        void prepare (const ReferenceComparison::Case& c)
        {
            rig.controls.pingPong = c.startsWithPingPong();
            rig.prepare (c.inputs, c.rate, c.outputs);
            rig.engine.useInstructionSet (instructionSet);
        }

        void automate (juce::Random& random, const ReferenceComparison::Case& c)
        {
            // Bursts of moves, with and without ramps still running, between settled stretches.
            if (random.nextInt (8) == 0)
                for (int moves = 1 + random.nextInt (3); moves > 0; --moves)
                    moveRandomControl (rig.controls, random, c.togglesPingPong());
        }

        reference::Controls controls() const
        {
            reference::Controls controls;
            controls.delayTimeMs = rig.controls.delayTimeMs;
            controls.feedback = rig.controls.feedback;
            controls.mix = rig.controls.mix;
            controls.outputGainDb = rig.controls.outputGainDb;
            controls.pingPong = rig.controls.pingPong;
            return controls;
        }

        void process (float* const* channels, int numInputs, int numOutputs, int numSamples)
        {
            rig.engine.process (channels, numInputs, numOutputs, numSamples, rig.controls);
        }

        InstructionSet instructionSet;
        EngineRig rig;
    };
} // namespace

// Once for every instruction set the settled runs are compiled for and this processor runs. The processor's
// path, tempo included, runs the same cases in tests/plugin.
TEST (DelayEngineExactness, MatchesTheFrameByFrameReferenceBitForBitUnderRandomControls)
{
    for (const auto set : { InstructionSet::portable, InstructionSet::avx2 })
    {
        if (!RunKernels::canRun (set))
        {
            std::cout << RunKernels::nameOf (set) << " loops: not run by this processor\n";
            continue;
        }
        SCOPED_TRACE (RunKernels::nameOf (set));
        for (const auto& c : ReferenceComparison::cases())
        {
            EnginePath path { set, {} };
            ReferenceComparison::expectMatchesTheReference (c, path);
            ASSERT_EQ (path.rig.engine.instructionSetInUse(), set);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Realtime safety and memory

TEST (DelayEngineRealtime, ProcessNeverTouchesTheHeap)
{
    EngineRig rig;
    rig.prepare (2, rate48k);

    std::vector<Signal> channels (2, Signal (512));
    float* pointers[] = { channels[0].data(), channels[1].data() };
    juce::Random random (11);

    AllocationCounter::Counts total;
    for (int block = 0; block < 500; ++block)
    {
        moveRandomControl (rig.controls, random, true);
        if (block == 250)
            rig.engine.release();

        // Odd sizes and empty blocks too.
        const auto numSamples = block % 17 == 0 ? 0 : 1 + random.nextInt (512);
        for (auto& channel : channels)
            for (int n = 0; n < numSamples; ++n)
                channel[(size_t) n] = random.nextFloat() * 2.0f - 1.0f;

        AllocationCounter::ScopedCount count;
        rig.engine.process (pointers, 2, 2, numSamples, rig.controls);
        const auto counts = count.counts();
        total.allocations += counts.allocations;
        total.deallocations += counts.deallocations;
    }
    EXPECT_EQ (total.allocations, 0u);
    EXPECT_EQ (total.deallocations, 0u);
}

TEST (DelayEngineMemory, TheLinesHoldTwoSecondsAndOneSampleEachAndNothingMore)
{
#if VELK_SANITIZED
    GTEST_SKIP() << "the sanitizer's runtime owns malloc, so the C library's heap statistics stay empty";
#endif
    struct Case
    {
        int channels;
        double rate;
        size_t samplesPerLine;
    };
    const Case cases[] = {
        { 2, 48000.0, 96001 }, { 1, 48000.0, 96001 }, { 2, 44100.0, 88201 }, { 2, 192000.0, 384001 }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " ch at " << c.rate << " Hz");
        DelayEngine engine;

        // The heap in use, counting the large blocks glibc maps separately.
        const auto heapInUse = []
        {
            const auto info = mallinfo2();
            return (long long) (info.uordblks + info.hblkhd);
        };
        const auto lineBytes = (long long) ((size_t) c.channels * c.samplesPerLine * sizeof (float));
        const auto slack = 16384LL; // page rounding of the mapped blocks and the allocator's bookkeeping
        for (int preparation = 0; preparation < 2; ++preparation)
        {
            const auto before = heapInUse();
            engine.prepare (c.rate, c.channels, DelayControls());
            const auto grown = heapInUse() - before;
            if (preparation == 0)
            {
                EXPECT_GE (grown, lineBytes);
                EXPECT_LE (grown, lineBytes + slack);
            }
            else
            {
                EXPECT_LE (std::abs (grown), slack) << "preparing again replaces the lines";
            }
        }
    }
}
