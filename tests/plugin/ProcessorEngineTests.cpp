#include "support/AllocationCounter.h"
#include "support/ProcessorRig.h"
#include "support/ReferenceComparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

// What the processor adds to the engine: the delay time from the host's tempo, the tail it reports, how its
// buses reach the engine, and all of it together against the reference and on the audio thread's heap. The
// engine's own behaviour is tested on the engine, in tests/dsp.

namespace
{
    using namespace TestSignals;

    /** Sets up a clock probe: wet only, no feedback, so the output tells the delay sample by sample. */
    void makeDelayProbe (ProcessorRig& rig)
    {
        rig.set (ParameterIds::mix, 1.0f);
        rig.set (ParameterIds::feedback, 0.0f);
    }
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Delay time from the host tempo

namespace
{
    /** The settled delay in milliseconds after the first block has glided to the block's target. */
    double settledDelayMs (ProcessorRig& rig)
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

        ProcessorRig rig (processor);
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
    ProcessorRig rig (processor);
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
    ProcessorRig rig (processor);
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
    ProcessorRig rig (processor);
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
    using Action = std::function<void (ProcessorRig&, TempoPlayHead&)>;
    struct Change
    {
        const char* what;
        double fromMs, toMs;
        Action before, after;
    };
    const Action beatsMode = [] (ProcessorRig& r, TempoPlayHead&) { r.set (ParameterIds::delayMode, 1.0f); };
    const Change changes[] = {
        { "tempo 120 -> 60", 500.0, 1000.0, beatsMode,
          [] (ProcessorRig&, TempoPlayHead& p) { p.bpm = 60.0; } },
        { "ms 300 -> beats 1/4", 300.0, 500.0,
          [] (ProcessorRig& r, TempoPlayHead&) { r.set (ParameterIds::delayTime, 300.0f); }, beatsMode },
        { "beats 1/4 -> ms 300", 500.0, 300.0,
          [] (ProcessorRig& r, TempoPlayHead&)
          {
              r.set (ParameterIds::delayTime, 300.0f);
              r.set (ParameterIds::delayMode, 1.0f);
          },
          [] (ProcessorRig& r, TempoPlayHead&) { r.set (ParameterIds::delayMode, 0.0f); } },
        { "division 1/4 -> 1/8", 500.0, 250.0, beatsMode,
          [] (ProcessorRig& r, TempoPlayHead&) { r.set (ParameterIds::delayBeats, 3.0f); } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        BrevaneAudioProcessor processor;
        TempoPlayHead playHead;
        playHead.bpm = 120.0;
        processor.setPlayHead (&playHead);
        ProcessorRig rig (processor);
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
// Buses

// The engine clears outputs it has no input for; this is the processor handing it a host's uneven layout.
TEST (ProcessorBuses, OutputsBeyondTheInputsAreSilent)
{
    AnyLayoutProcessor processor;
    ProcessorRig rig (processor);
    rig.prepare (1, rate48k, 2);
    ASSERT_EQ (processor.getTotalNumInputChannels(), 1);
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 2);

    const auto input = impulse (24001);
    const auto outputs = rig.run ({ input, noise (24001, 9) });
    EXPECT_EQ (outputs[1], Signal (24001, 0.0f));
    EXPECT_FLOAT_EQ (outputs[0][24000], std::sin (0.5f * halfPi)) << "the input channel still echoes";
}

// ---------------------------------------------------------------------------------------------------------
// What the host is told, and the audio thread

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
    ProcessorRig rig (processor);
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
// The processor against the plain frame-by-frame reference, tempo included

namespace
{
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

    /** The processor as a host drives it: parameter automation, and a play head whose tempo comes and goes.
     */
    struct ProcessorPath
    {
        void prepare (const ReferenceComparison::Case& c)
        {
            processor.setPlayHead (&playHead);
            rig.set (ParameterIds::pingPong, c.startsWithPingPong() ? 1.0f : 0.0f);
            rig.prepare (c.inputs, c.rate, c.outputs);
        }

        void automate (juce::Random& random, const ReferenceComparison::Case& c)
        {
            // Bursts of moves, with and without ramps still running, between settled stretches.
            if (random.nextInt (8) == 0)
                for (int moves = 1 + random.nextInt (3); moves > 0; --moves)
                    moveRandomParameter (processor, random, c.togglesPingPong());
            if (random.nextInt (20) == 0)
            {
                const auto choice = random.nextInt (4);
                playHead.hasPosition = choice != 0;
                playHead.bpm =
                    choice == 1 ? std::nullopt : std::optional<double> (30.0 + random.nextInt (200));
            }
        }

        reference::Controls controls() const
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

        // The host's buffer has a channel for every output; the processor decides which of them are inputs.
        void process (float* const* channels, int, int numOutputs, int numSamples)
        {
            rig.processBlock (channels, numOutputs, numSamples);
        }

        AnyLayoutProcessor processor;
        TempoPlayHead playHead;
        ProcessorRig rig { processor };
    };
} // namespace

// What a host does when it deactivates and reactivates the plug-in on its audio thread (Ardour at the start
// of an export): nothing has changed, so nothing may be allocated or freed.
TEST (DelayEngineRealtime, ReactivationAtTheSameRateAndLayoutNeverTouchesTheHeap)
{
    if (!AllocationCounter::available())
        GTEST_SKIP() << "the sanitizer's runtime owns the allocator";

    BrevaneAudioProcessor processor;
    ProcessorRig rig (processor);
    rig.prepare (2, 48000.0);
    rig.run ({ noise (20000, 1), noise (20000, 2) });

    AllocationCounter::Counts counts;
    {
        AllocationCounter::ScopedCount count;
        processor.releaseResources();
        processor.prepareToPlay (48000.0, rig.blockSize);
        counts = count.counts();
    }
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.deallocations, 0u);
}

TEST (DelayEngineExactness, MatchesTheFrameByFrameReferenceBitForBitUnderRandomAutomation)
{
    for (const auto& c : ReferenceComparison::cases())
    {
        ProcessorPath path;
        ReferenceComparison::expectMatchesTheReference (c, path);
    }
}
