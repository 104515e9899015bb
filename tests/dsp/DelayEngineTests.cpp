#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "reference/ReferenceDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <malloc.h>
#include <optional>
#include <utility>
#include <vector>

namespace
{
    constexpr float halfPi = 1.5707964f;
    constexpr double rate48k = 48000.0;
    constexpr int ramp48k = 960; // floor (0.02 * 48000)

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

    using Signal = std::vector<float>;

    /** Drives a processor the way a host does: layout, rate, prepare, then blocks of audio. */
    struct Rig
    {
        explicit Rig (BrevaneAudioProcessor& p)
            : processor (p)
        {
        }

        void set (const char* id, float realValue)
        {
            auto* parameter = processor.apvts.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
        }

        float value (const char* id) const { return processor.apvts.getRawParameterValue (id)->load(); }

        void prepare (int inputs, double sampleRate, int outputs = -1)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
            layout.outputBuses.add (
                juce::AudioChannelSet::canonicalChannelSet (outputs < 0 ? inputs : outputs));
            ASSERT_TRUE (processor.setBusesLayout (layout));
            processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);
        }

        /** Runs every channel's input through the processor in blocks and returns the outputs. */
        std::vector<Signal> run (std::vector<Signal> channels)
        {
            const auto total = channels.empty() ? 0 : (int) channels[0].size();
            juce::MidiBuffer midi;
            for (int start = 0; start < total; start += blockSize)
            {
                const auto length = juce::jmin (blockSize, total - start);
                juce::AudioBuffer<float> buffer ((int) channels.size(), length);
                for (size_t c = 0; c < channels.size(); ++c)
                    buffer.copyFrom ((int) c, 0, channels[c].data() + start, length);
                processor.processBlock (buffer, midi);
                for (size_t c = 0; c < channels.size(); ++c)
                    std::copy (buffer.getReadPointer ((int) c), buffer.getReadPointer ((int) c) + length,
                               channels[c].begin() + start);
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

        /** Runs the next stretch of a signal whose value is its own running index (continuous across calls).
            With mix 1 and no feedback, each output is the index minus the delay at that index, so the result
            is the delay in samples, index by index. */
        std::vector<double> traceDelay (int length)
        {
            Signal probe ((size_t) length);
            for (size_t n = 0; n < probe.size(); ++n)
                probe[n] = (float) (clockStart + (int) n);
            const auto out = runMono (probe);

            std::vector<double> delays (out.size());
            for (size_t n = 0; n < out.size(); ++n)
                delays[n] = (double) (clockStart + (int) n) - (double) out[n];
            clockStart += length;
            return delays;
        }

        BrevaneAudioProcessor& processor;
        int blockSize = 512;
        int clockStart = 0;
    };

    Signal impulse (int length)
    {
        Signal s ((size_t) length, 0.0f);
        s[0] = 1.0f;
        return s;
    }

    Signal noise (int length, int seed)
    {
        juce::Random random (seed);
        Signal s ((size_t) length);
        for (auto& x : s)
            x = random.nextFloat() * 2.0f - 1.0f;
        return s;
    }

    /** Sets up a clock probe: wet only, no feedback, so the output tells the delay sample by sample. */
    void makeDelayProbe (Rig& rig)
    {
        rig.set (ParameterIds::mix, 1.0f);
        rig.set (ParameterIds::feedback, 0.0f);
    }

    float expectedGainOf (Rig& rig)
    {
        return juce::Decibels::decibelsToGain (rig.value (ParameterIds::outputGain));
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
        BrevaneAudioProcessor processor;
        Rig rig (processor);
        rig.set (ParameterIds::delayTime, c.timeMs);
        rig.set (ParameterIds::feedback, c.feedback);
        rig.set (ParameterIds::mix, c.mix);
        rig.set (ParameterIds::outputGain, c.gainDb);
        rig.prepare (c.channels, c.rate);

        const auto f = rig.value (ParameterIds::feedback);
        const auto m = rig.value (ParameterIds::mix);
        const auto g = expectedGainOf (rig);
        const auto delay = rig.value (ParameterIds::delayTime) * 0.001f * (float) c.rate;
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
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.set (ParameterIds::mix, 1.0f);
    rig.prepare (1, rate48k);

    const auto out = rig.runMono (impulse (16));
    EXPECT_LT (out[0], 0.0f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (std::abs (out[0]), -400.0f), -147.2f, 0.1f);
}

TEST (DelayEngineImpulse, MixZeroHidesEchoesThatAreStillInTheLines)
{
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.set (ParameterIds::mix, 0.0f);
    rig.set (ParameterIds::feedback, 0.5f);
    rig.prepare (1, rate48k);

    const auto hidden = rig.runMono (impulse (24000));
    for (size_t n = 1; n < hidden.size(); ++n)
        ASSERT_EQ (hidden[n], 0.0f) << n;

    rig.set (ParameterIds::mix, 1.0f);
    const auto revealed = rig.runMono (Signal (24000 + 10, 0.0f));
    // the first echo is due at 24 000, the second at 48 000 = 24 000 into this run, after the mix ramp
    EXPECT_NEAR (revealed[24000], 0.5f, 1e-6f);
}

TEST (DelayEngineImpulse, TwoSecondsAt44k1ReadsTheOldestSampleOfTheLine)
{
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.set (ParameterIds::delayTime, 2000.0f);
    rig.set (ParameterIds::mix, 1.0f);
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
        BrevaneAudioProcessor processor;
        Rig rig (processor);
        rig.blockSize = c.blockSize;
        rig.set (ParameterIds::mix, 0.0f);
        rig.prepare (c.channels, c.rate);
        const auto before = expectedGainOf (rig);

        rig.set (ParameterIds::outputGain, -6.0f);
        const auto after = expectedGainOf (rig);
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
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.blockSize = 300;
    rig.prepare (2, rate48k);

    const auto input = noise (6000, 7);
    auto outputs = rig.run ({ input, input });
    EXPECT_EQ (outputs[0], outputs[1]);

    rig.set (ParameterIds::delayTime, 37.3f);
    rig.set (ParameterIds::feedback, 0.9f);
    rig.set (ParameterIds::mix, 0.8f);
    rig.set (ParameterIds::outputGain, 3.0f);
    outputs = rig.run ({ input, input });
    EXPECT_EQ (outputs[0], outputs[1]);
}

TEST (DelayEngineRamps, ADelayTimeChangeGlidesTheReadPositionInsteadOfJumping)
{
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    makeDelayProbe (rig);
    rig.set (ParameterIds::delayTime, 100.0f);
    rig.prepare (1, rate48k);
    EXPECT_NEAR (rig.traceDelay (10000).back(), 4800.0, 0.05);

    rig.set (ParameterIds::delayTime, 150.0f);
    const auto trace = rig.traceDelay (20000);
    for (int k = 0; k < ramp48k; ++k)
        ASSERT_NEAR (trace[(size_t) k], 4800.0 + 2400.0 * (k + 1) / ramp48k, 2400.0 / ramp48k / 4.0) << k;
    EXPECT_NEAR (trace.back(), 7200.0, 0.05);
}

TEST (DelayEngineRamps, AnEmptyBlockStillSetsTheTargets)
{
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.set (ParameterIds::mix, 0.0f);
    rig.prepare (1, rate48k);

    // Half-way down a ramp, an empty block aims at 0 dB; back at -6 dB the ramp must restart in full.
    rig.set (ParameterIds::outputGain, -6.0f);
    const auto half = rig.runMono (Signal (ramp48k / 2, 1.0f));
    rig.set (ParameterIds::outputGain, 0.0f);
    rig.runEmptyBlock();
    rig.set (ParameterIds::outputGain, -6.0f);
    const auto out = rig.runMono (Signal (ramp48k * 2, 1.0f));

    const auto target = expectedGainOf (rig);
    EXPECT_NE (out[ramp48k / 2], target) << "the ramp ran on instead of restarting";
    EXPECT_NE (out[ramp48k - 2], target);
    EXPECT_EQ (out[ramp48k - 1], target);
    EXPECT_NEAR (out[0], half.back() + (target - half.back()) / ramp48k, 1e-6f);
}

TEST (DelayEngineRamps, ATargetWithinRoundingOfTheLastOneDoesNotRestartTheRamp)
{
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.set (ParameterIds::mix, 0.0f);
    rig.prepare (1, rate48k);

    // The lines are still empty, so the output is the dry path alone: cos (mix * pi/2).
    auto* mix = processor.apvts.getRawParameterValue (ParameterIds::mix);
    mix->store (0.5f);
    rig.runMono (Signal (ramp48k / 2, 1.0f));
    mix->store (std::nextafter (0.5f, 1.0f)); // what a round trip through a host's normalised value can do
    const auto out = rig.runMono (Signal (ramp48k, 1.0f));

    const auto settled = std::cos (0.5f * halfPi);
    EXPECT_NE (out[ramp48k / 2 - 2], settled);
    EXPECT_EQ (out[ramp48k / 2 - 1], settled) << "the first ramp ends on time";
    EXPECT_EQ (out.back(), settled);
}

// ---------------------------------------------------------------------------------------------------------
// Delay time from the host tempo

namespace
{
    /** The settled delay in milliseconds after the first block has glided to the block's target. */
    double settledDelayMs (Rig& rig)
    {
        return rig.traceDelay (100000 + ramp48k).back() / rate48k * 1000.0;
    }
} // namespace

TEST (DelayEngineTempo, BeatDivisionsFollowTheHostTempo)
{
    const auto noTempo = std::optional<double>();
    struct Case
    {
        std::optional<double> bpm;
        bool hasPosition;
        const char* division;
        double expectedMs;
    };
    const Case cases[] = {
        { 120.0, true, "1/4", 500.0 },
        { 120.0, true, "1/1", 2000.0 },
        { 100.0, true, "1/1", 2000.0 }, // 2400 ms, held
        { 90.0, true, "1/2 .", 2000.0 },
        { 60.0, true, "1/2 T", 1333.0 }, // the triplet lengths are 1.333, 0.667 and 0.333 beats
        { 60.0, true, "1/4 T", 667.0 },
        { 60.0, true, "1/8 T", 333.0 },
        { 140.0, true, "1/16", 60000.0 / 140.0 / 4.0 },
        { 80.0, true, "1/4 .", 1125.0 },
        { noTempo, true, "1/8 .", 375.0 },
        { noTempo, false, "1/8 .", 375.0 },
        { 0.0, true, "1/4", 2000.0 },
        { -120.0, true, "1/4", 1.0 },
        { 1.0e6, true, "1/16", 1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.bpm ? juce::String (*c.bpm) : juce::String ("no tempo"))
                                         << " BPM, " << c.division << (c.hasPosition ? "" : ", no position"));
        BrevaneAudioProcessor processor;
        TempoPlayHead playHead;
        playHead.bpm = c.bpm;
        playHead.hasPosition = c.hasPosition;
        processor.setPlayHead (&playHead);

        Rig rig (processor);
        makeDelayProbe (rig);
        rig.set (ParameterIds::delayMode, 1.0f);
        auto* beats = processor.apvts.getParameter (ParameterIds::delayBeats);
        beats->setValueNotifyingHost (beats->getValueForText (c.division));
        ASSERT_EQ (beats->getCurrentValueAsText(), c.division);
        rig.prepare (1, rate48k);

        EXPECT_NEAR (settledDelayMs (rig), c.expectedMs, 0.002);
    }
}

TEST (DelayEngineTempo, WithoutAPlayHeadBeatsRunAt120Bpm)
{
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    makeDelayProbe (rig);
    rig.set (ParameterIds::delayMode, 1.0f);
    rig.set (ParameterIds::delayBeats, 7.0f); // "1/8 ."
    rig.prepare (1, rate48k);
    EXPECT_NEAR (settledDelayMs (rig), 375.0, 0.002);
}

TEST (DelayEngineTempo, MillisecondsModeIgnoresTempoAndDivision)
{
    BrevaneAudioProcessor processor;
    TempoPlayHead playHead;
    playHead.bpm = 77.0;
    processor.setPlayHead (&playHead);
    Rig rig (processor);
    makeDelayProbe (rig);
    rig.set (ParameterIds::delayTime, 300.0f);
    rig.set (ParameterIds::delayBeats, 0.0f);
    rig.prepare (1, rate48k);
    EXPECT_NEAR (settledDelayMs (rig), 300.0, 0.002);
}

TEST (DelayEngineTempo, TheLastReportedTempoIsKept)
{
    BrevaneAudioProcessor processor;
    TempoPlayHead playHead;
    playHead.bpm = 60.0;
    processor.setPlayHead (&playHead);
    Rig rig (processor);
    makeDelayProbe (rig);
    rig.set (ParameterIds::delayMode, 1.0f);
    rig.prepare (1, rate48k);
    rig.runEmptyBlock(); // an empty block still picks up the tempo

    playHead.bpm.reset();
    EXPECT_NEAR (settledDelayMs (rig), 1000.0, 0.002);

    processor.setPlayHead (nullptr);
    processor.releaseResources();
    processor.prepareToPlay (rate48k, 512);
    EXPECT_NEAR (settledDelayMs (rig), 1000.0, 0.002);
}

TEST (DelayEngineTempo, ChangesOfTempoModeAndDivisionGlideOverOneRamp)
{
    using Action = std::function<void (Rig&, TempoPlayHead&)>;
    struct Change
    {
        const char* what;
        double fromMs, toMs;
        Action before, after;
    };
    const Action beatsMode = [] (Rig& r, TempoPlayHead&) { r.set (ParameterIds::delayMode, 1.0f); };
    const Change changes[] = {
        { "tempo 120 -> 60", 500.0, 1000.0, beatsMode, [] (Rig&, TempoPlayHead& p) { p.bpm = 60.0; } },
        { "ms 300 -> beats 1/4", 300.0, 500.0,
          [] (Rig& r, TempoPlayHead&) { r.set (ParameterIds::delayTime, 300.0f); }, beatsMode },
        { "beats 1/4 -> ms 300", 500.0, 300.0,
          [] (Rig& r, TempoPlayHead&)
          {
              r.set (ParameterIds::delayTime, 300.0f);
              r.set (ParameterIds::delayMode, 1.0f);
          },
          [] (Rig& r, TempoPlayHead&) { r.set (ParameterIds::delayMode, 0.0f); } },
        { "division 1/4 -> 1/8", 500.0, 250.0, beatsMode,
          [] (Rig& r, TempoPlayHead&) { r.set (ParameterIds::delayBeats, 3.0f); } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        BrevaneAudioProcessor processor;
        TempoPlayHead playHead;
        playHead.bpm = 120.0;
        processor.setPlayHead (&playHead);
        Rig rig (processor);
        makeDelayProbe (rig);
        change.before (rig, playHead);
        rig.prepare (1, rate48k);
        ASSERT_NEAR (settledDelayMs (rig), change.fromMs, 0.002);

        change.after (rig, playHead);
        rig.blockSize = 128;
        const auto trace = rig.traceDelay (3 * ramp48k);
        const auto from = change.fromMs * 48.0, to = change.toMs * 48.0;
        const auto quarterStep = std::abs (to - from) / ramp48k / 4.0;
        for (int k = 0; k < ramp48k; ++k)
            ASSERT_NEAR (trace[(size_t) k], from + (to - from) * (k + 1) / ramp48k, quarterStep)
                << "frame " << k;
        EXPECT_NEAR (trace.back(), to, 0.1);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Lifecycle and odd configurations

TEST (DelayEngineLifecycle, ABlockBeforePrepareHasNoDelayAndJumpsToTheTargets)
{
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.set (ParameterIds::mix, 0.3f);
    rig.set (ParameterIds::outputGain, -4.0f);

    const auto input = noise (700, 3);
    const auto outputs = rig.run ({ input, input });
    const auto g = expectedGainOf (rig);
    const auto dry = std::cos (rig.value (ParameterIds::mix) * halfPi);
    for (const auto& out : outputs)
        for (size_t n = 0; n < input.size(); ++n)
            ASSERT_FLOAT_EQ (out[n], g * (input[n] * dry)) << n;
}

TEST (DelayEngineLifecycle, ReleaseSilencesTheLinesAndKeepsTheirLength)
{
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.set (ParameterIds::delayTime, 2000.0f);
    rig.set (ParameterIds::mix, 1.0f);
    rig.set (ParameterIds::feedback, 0.9f);
    rig.prepare (2, rate48k);
    rig.run ({ noise (150000, 1), noise (150000, 2) });

    processor.releaseResources();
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
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.set (ParameterIds::mix, 1.0f);
    rig.prepare (2, rate48k);
    rig.run ({ noise (30000, 1), noise (30000, 2) });

    rig.prepare (1, 44100.0);
    const auto out = rig.runMono (impulse (22051));
    for (size_t n = 1; n < 22050; ++n)
        ASSERT_EQ (out[n], 0.0f) << n;
    EXPECT_FLOAT_EQ (out[22050], 1.0f);
}

TEST (DelayEngineLifecycle, RatesThatAreNotPositiveGiveOneSampleLinesAndNoSmoothing)
{
    for (const auto rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (rate);
        BrevaneAudioProcessor processor;
        Rig rig (processor);
        rig.set (ParameterIds::feedback, 0.5f);
        rig.prepare (1, rate);
        const auto f = rig.value (ParameterIds::feedback);
        const auto wet = std::sin (rig.value (ParameterIds::mix) * halfPi);

        const auto out = rig.runMono (impulse (6));
        EXPECT_FLOAT_EQ (out[0], std::cos (rig.value (ParameterIds::mix) * halfPi));
        for (int k = 1; k < 6; ++k)
            EXPECT_FLOAT_EQ (out[(size_t) k], wet * std::pow (f, (float) (k - 1))) << "one-sample echo " << k;

        rig.set (ParameterIds::mix, 0.0f);
        rig.set (ParameterIds::outputGain, -6.0f);
        const auto jumped = rig.runMono (Signal (4, 1.0f));
        EXPECT_EQ (jumped[0], expectedGainOf (rig)) << "no ramp at rate 0";
    }
}

TEST (DelayEngineLifecycle, OutputsBeyondTheInputsAreSilent)
{
    AnyLayoutProcessor processor;
    Rig rig (processor);
    rig.prepare (1, rate48k, 2);
    ASSERT_EQ (processor.getTotalNumInputChannels(), 1);
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 2);

    const auto input = impulse (24001);
    const auto outputs = rig.run ({ input, noise (24001, 9) });
    EXPECT_EQ (outputs[1], Signal (24001, 0.0f));
    EXPECT_FLOAT_EQ (outputs[0][24000], std::sin (0.5f * halfPi)) << "the input channel still echoes";
}

TEST (DelayEngineLifecycle, SilenceStaysFreeOfDenormalsAndNaN)
{
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.set (ParameterIds::delayTime, 1.0f);
    rig.set (ParameterIds::feedback, 0.95f);
    rig.prepare (1, rate48k);

    // Feedback 0.95 every 48 samples takes a unit impulse below the smallest normal float in about 80 000
    // samples; flush-to-zero must take it straight to zero from there.
    const auto out = rig.runMono (impulse (200000));
    for (size_t n = 0; n < out.size(); ++n)
        ASSERT_TRUE (std::fpclassify (out[n]) != FP_SUBNORMAL && std::isfinite (out[n])) << n;
    EXPECT_EQ (out.back(), 0.0f);
}

TEST (DelayEngineDescription, TheTailIsInfinite)
{
    BrevaneAudioProcessor processor;
    EXPECT_EQ (processor.getTailLengthSeconds(), std::numeric_limits<double>::infinity());
}

TEST (DelayEngineRealtime, ProcessBlockNeverTouchesTheHeap)
{
    BrevaneAudioProcessor processor;
    TempoPlayHead playHead;
    processor.setPlayHead (&playHead);
    Rig rig (processor);
    rig.prepare (2, rate48k);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (11);
    const char* automated[] = { ParameterIds::delayMode, ParameterIds::delayBeats, ParameterIds::delayTime,
                                ParameterIds::feedback,  ParameterIds::mix,        ParameterIds::outputGain,
                                ParameterIds::pingPong };

    AllocationCounter::Counts total;
    for (int block = 0; block < 500; ++block)
    {
        auto* parameter = processor.apvts.getParameter (automated[block % 7]);
        parameter->setValueNotifyingHost (random.nextFloat());
        playHead.bpm = block % 50 < 40 ? std::optional<double> (40.0 + block % 7 * 30.0) : std::nullopt;
        playHead.hasPosition = block % 100 < 90;
        if (block == 250)
            processor.releaseResources();

        // Odd sizes and empty blocks too, all within the prepared block size.
        buffer.setSize (2, block % 17 == 0 ? 0 : 1 + random.nextInt (512), false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                buffer.setSample (c, n, random.nextFloat() * 2.0f - 1.0f);

        AllocationCounter::ScopedCount count;
        processor.processBlock (buffer, midi);
        const auto counts = count.counts();
        total.allocations += counts.allocations;
        total.deallocations += counts.deallocations;
    }
    EXPECT_EQ (total.allocations, 0u);
    EXPECT_EQ (total.deallocations, 0u);
}

// ---------------------------------------------------------------------------------------------------------
// Ping-pong routing

namespace
{
    /** Index of the first sample whose bits differ, or -1. */
    long firstDifference (const Signal& a, const Signal& b)
    {
        for (size_t n = 0; n < std::min (a.size(), b.size()); ++n)
            if (std::memcmp (&a[n], &b[n], sizeof (float)) != 0)
                return (long) n;
        return a.size() == b.size() ? -1 : (long) std::min (a.size(), b.size());
    }

    /** Runs stretches of a signal, with an action (a parameter change) before each stretch. */
    std::vector<Signal>
    runInStretches (Rig& rig, const std::vector<Signal>& input,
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

    Signal sine (int length, double hz, double rate, float amplitude)
    {
        Signal s ((size_t) length);
        for (size_t n = 0; n < s.size(); ++n)
            s[n] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) n / rate);
        return s;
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
        BrevaneAudioProcessor processor;
        Rig rig (processor);
        rig.set (ParameterIds::pingPong, 1.0f);
        rig.set (ParameterIds::delayTime, c.timeMs);
        rig.set (ParameterIds::feedback, c.feedback);
        rig.set (ParameterIds::mix, c.mix);
        rig.set (ParameterIds::outputGain, c.gainDb);
        rig.prepare (2, c.rate);

        const auto f = rig.value (ParameterIds::feedback);
        const auto m = rig.value (ParameterIds::mix);
        const auto g = expectedGainOf (rig);
        const auto delay = rig.value (ParameterIds::delayTime) * 0.001f * (float) c.rate;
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
    BrevaneAudioProcessor processor;
    Rig rig (processor);
    rig.set (ParameterIds::feedback, 0.5f);
    rig.prepare (2, rate48k);
    const size_t d = 24000; // 500 ms; each glide (960 samples) ends long before the next echo
    const auto f = rig.value (ParameterIds::feedback);
    const auto wet = std::sin (rig.value (ParameterIds::mix) * halfPi);

    // Left only, switched on after the first echo and off again after the fourth.
    const auto length = (int) (8 * d);
    const auto outputs = runInStretches (rig, { impulse (length), Signal ((size_t) length, 0.0f) },
                                         { { 0, [] {} },
                                           { 3 * d / 2, [&] { rig.set (ParameterIds::pingPong, 1.0f); } },
                                           { 9 * d / 2, [&] { rig.set (ParameterIds::pingPong, 0.0f); } } });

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
        BrevaneAudioProcessor processor;
        Rig rig (processor);
        rig.set (ParameterIds::delayTime, 10.0f);
        rig.set (ParameterIds::feedback, 0.6f);
        rig.set (ParameterIds::mix, 1.0f);
        rig.set (ParameterIds::pingPong, from ? 1.0f : 0.0f);
        rig.prepare (2, rate48k);
        return runInStretches (
            rig, input,
            { { 0, [] {} }, { toggleAt, [&] { rig.set (ParameterIds::pingPong, to ? 1.0f : 0.0f); } } });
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
    reference::Controls controlsOf (const Rig& rig, const TempoPlayHead& playHead)
    {
        reference::Controls controls;
        controls.delayTimeMs = rig.value (ParameterIds::delayTime);
        controls.beatsMode = rig.value (ParameterIds::delayMode) > 0.5f;
        controls.beatDivision = rig.value (ParameterIds::delayBeats);
        controls.feedback = rig.value (ParameterIds::feedback);
        controls.mix = rig.value (ParameterIds::mix);
        controls.outputGainDb = rig.value (ParameterIds::outputGain);
        controls.pingPong = rig.value (ParameterIds::pingPong) >= 0.5f;
        if (playHead.hasPosition)
            controls.hostBpm = playHead.bpm;
        return controls;
    }

    /** Moves one parameter somewhere in its range: often to an end, where the settled runs meet the line's
        ends (the shortest and longest delays), otherwise anywhere. */
    void moveRandomParameter (BrevaneAudioProcessor& processor, juce::Random& random, bool withPingPong)
    {
        std::vector<const char*> ids { ParameterIds::delayTime, ParameterIds::feedback,
                                       ParameterIds::mix,       ParameterIds::outputGain,
                                       ParameterIds::delayMode, ParameterIds::delayBeats };
        if (withPingPong)
            ids.push_back (ParameterIds::pingPong);
        auto* parameter = processor.apvts.getParameter (ids[(size_t) random.nextInt ((int) ids.size())]);
        const auto choice = random.nextInt (4);
        parameter->setValueNotifyingHost (choice == 0 ? 0.0f : (choice == 1 ? 1.0f : random.nextFloat()));
    }
} // namespace

TEST (DelayEngineExactness, MatchesTheFrameByFrameReferenceBitForBitUnderRandomAutomation)
{
    struct Case
    {
        int inputs, outputs;
        double rate;
        int largestBlock, seed;
        const char* pingPong; // "off", "on" or "toggling"
    };
    const Case cases[] = {
        { 1, 1, 48000.0, 1024, 1, "toggling" }, { 2, 2, 48000.0, 512, 2, "off" },
        { 2, 2, 48000.0, 512, 3, "on" },        { 2, 2, 44100.0, 2048, 4, "toggling" },
        { 2, 2, 96000.0, 333, 5, "toggling" },  { 1, 2, 44100.0, 256, 6, "toggling" },
        { 2, 2, 22050.0, 64, 7, "toggling" },   { 2, 2, 192000.0, 4096, 8, "on" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message()
                      << c.inputs << " in, " << c.outputs << " out, " << c.rate << " Hz, blocks up to "
                      << c.largestBlock << ", ping-pong " << c.pingPong);
        AnyLayoutProcessor processor;
        TempoPlayHead playHead;
        processor.setPlayHead (&playHead);
        Rig rig (processor);
        rig.set (ParameterIds::pingPong, juce::String (c.pingPong) == "on" ? 1.0f : 0.0f);
        rig.prepare (c.inputs, c.rate, c.outputs);
        reference::ReferenceDelay reference;
        reference.prepare (c.rate, c.inputs, controlsOf (rig, playHead));

        // Long enough to wrap the lines several times, so runs meet every end of the line.
        const auto total = (int) (c.rate * 9.0);
        std::vector<Signal> input;
        for (int ch = 0; ch < c.outputs; ++ch)
            input.push_back (noise (total, c.seed * 10 + ch));
        auto expected = input;
        auto actual = input;

        juce::Random random (c.seed);
        for (int start = 0; start < total;)
        {
            // Bursts of moves, with and without ramps still running, between settled stretches.
            if (random.nextInt (8) == 0)
                for (int moves = 1 + random.nextInt (3); moves > 0; --moves)
                    moveRandomParameter (processor, random, juce::String (c.pingPong) == "toggling");
            if (random.nextInt (20) == 0)
            {
                const auto choice = random.nextInt (4);
                playHead.hasPosition = choice != 0;
                playHead.bpm =
                    choice == 1 ? std::nullopt : std::optional<double> (30.0 + random.nextInt (200));
            }

            const auto count =
                std::min (total - start,
                          random.nextInt (8) == 0 ? random.nextInt (3) : random.nextInt (c.largestBlock + 1));
            std::vector<float*> expectedPointers;
            for (auto& channel : expected)
                expectedPointers.push_back (channel.data() + start);
            reference.process (expectedPointers.data(), c.inputs, c.outputs, count,
                               controlsOf (rig, playHead));

            juce::AudioBuffer<float> buffer (c.outputs, count);
            for (int ch = 0; ch < c.outputs; ++ch)
                buffer.copyFrom (ch, 0, actual[(size_t) ch].data() + start, count);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < c.outputs; ++ch)
                std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + count,
                           actual[(size_t) ch].begin() + start);
            start += count;
        }

        for (size_t ch = 0; ch < actual.size(); ++ch)
            EXPECT_EQ (firstDifference (actual[ch], expected[ch]), -1) << "channel " << ch;
    }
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
        BrevaneAudioProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (c.channels));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (c.channels));
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.setRateAndBufferSizeDetails (c.rate, 512);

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
            processor.prepareToPlay (c.rate, 512);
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
