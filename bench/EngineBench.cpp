// clang-format off
// Cost of the delay engine at 48 kHz in 512-sample blocks, side by side with what it is measured against:
//
//   Engine       the plug-in's processBlock
//   Reference    the same algorithm frame by frame (tests/reference), whose output the engine matches exactly
//   DelayLine    the same delay built from juce::dsp::DelayLine with linear interpolation
//   CopyBound    each block copied into a two-second line and back out of it: the least any delay must do
//
// Every contender first refills its block from the same noise (a host hands over a fresh buffer every
// block); HarnessRefill times that refill alone. Each benchmark reports "realtime": seconds of audio per
// second of CPU time on one core. bench/ratios.py turns a JSON run into the ratios.
//
// Scenarios (argument "scenario"): 0 settled, 1 only the delay time gliding, 2 every ramp running, 3 (ping-pong
// only) the ping-pong switch toggled every block. New targets every block keep a 960-sample ramp running for as
// long as the benchmark runs. EngineInstructionSet times the engine class alone in the settled stereo case with
// each instruction set its run loops are compiled for.
// clang-format on

#include "dsp/DelayEngine.h"
#include "plugin/PluginProcessor.h"
#include "reference/ReferenceDelay.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <cstring>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr float halfPi = 1.5707964f;

    enum Scenario
    {
        settled,
        delayGliding,
        allRamping,
        switchToggling
    };

    struct Targets
    {
        float delayTimeMs = 500.0f, feedback = 0.5f, mix = 0.5f, gainDb = 0.0f;
        bool pingPong = false;
    };

    Targets targetsFor (int scenario, long block, bool pingPong)
    {
        const auto flip = block % 2 == 1;
        Targets targets;
        targets.pingPong = pingPong;
        if (scenario == delayGliding || scenario == allRamping)
            targets.delayTimeMs = flip ? 520.0f : 500.0f;
        if (scenario == allRamping)
        {
            targets.feedback = flip ? 0.6f : 0.5f;
            targets.mix = flip ? 0.6f : 0.5f;
            targets.gainDb = flip ? -1.0f : 0.0f;
        }
        if (scenario == switchToggling)
            targets.pingPong = !flip;
        return targets;
    }

    void reportRealtimeFactor (benchmark::State& state)
    {
        state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                         benchmark::Counter::kIsRate);
    }

    /** The noise every contender starts each block from, and the block it works in. */
    struct Blocks
    {
        explicit Blocks (int channels)
            : input (channels, blockSize)
            , work (channels, blockSize)
        {
            juce::Random random (1);
            for (int c = 0; c < channels; ++c)
                for (int n = 0; n < blockSize; ++n)
                    input.setSample (c, n, random.nextFloat() * 2.0f - 1.0f);
        }

        void refill()
        {
            for (int c = 0; c < work.getNumChannels(); ++c)
                std::memcpy (work.getWritePointer (c), input.getReadPointer (c), sizeof (float) * blockSize);
        }

        juce::AudioBuffer<float> input, work;
    };

    int channelsOf (const benchmark::State& state)
    {
        return (int) state.range (0);
    }

    void HarnessRefill (benchmark::State& state)
    {
        Blocks blocks (channelsOf (state));
        for (auto _ : state)
        {
            blocks.refill();
            benchmark::DoNotOptimize (blocks.work.getWritePointer (0));
            benchmark::ClobberMemory();
        }
        reportRealtimeFactor (state);
    }

    /** Each channel's block copied into a line of the engine's length and back out from two seconds earlier.
     */
    void CopyBound (benchmark::State& state)
    {
        const auto channels = channelsOf (state);
        Blocks blocks (channels);
        const int length = 96001;
        std::vector<std::vector<float>> lines ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
        int write = 0;
        const auto copySpan = [length] (float* destination, int destinationStart, const float* source,
                                        int sourceStart, bool intoLine)
        {
            // Splits at the line's end, as any ring buffer must.
            const auto lineStart = intoLine ? destinationStart : sourceStart;
            const auto first = std::min (blockSize, length - lineStart);
            std::memcpy (destination + destinationStart, source + sourceStart,
                         sizeof (float) * (size_t) first);
            if (first < blockSize)
            {
                if (intoLine)
                    std::memcpy (destination, source + sourceStart + first,
                                 sizeof (float) * (size_t) (blockSize - first));
                else
                    std::memcpy (destination + destinationStart + first, source,
                                 sizeof (float) * (size_t) (blockSize - first));
            }
        };
        for (auto _ : state)
        {
            blocks.refill();
            const auto read = (write + 1) % length; // the oldest samples
            for (int c = 0; c < channels; ++c)
            {
                auto* io = blocks.work.getWritePointer (c);
                copySpan (lines[(size_t) c].data(), write, io, 0, true);
                copySpan (io, 0, lines[(size_t) c].data(), read, false);
            }
            write = (write + blockSize) % length;
            benchmark::DoNotOptimize (blocks.work.getWritePointer (0));
            benchmark::ClobberMemory();
        }
        reportRealtimeFactor (state);
    }

    /** A prepared processor with the given values written straight into its parameters. */
    struct PreparedEngine
    {
        PreparedEngine (int channels, bool pingPongOn)
        {
            // Before preparing, so it starts settled.
            write (ParameterIds::pingPong, pingPongOn ? 1.0f : 0.0f);
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
            layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
            processor.setBusesLayout (layout);
            processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);
        }

        void write (const char* id, float value) { processor.apvts.getRawParameterValue (id)->store (value); }

        // As a host's automation would, without looking the parameters up by name every block: that lookup
        // would cost more than a settled block of the engine.
        void aimAt (const Targets& targets)
        {
            delayTime.store (targets.delayTimeMs);
            feedback.store (targets.feedback);
            mix.store (targets.mix);
            outputGain.store (targets.gainDb);
            pingPong.store (targets.pingPong ? 1.0f : 0.0f);
        }

        BrevaneAudioProcessor processor;
        std::atomic<float>& delayTime = *processor.apvts.getRawParameterValue (ParameterIds::delayTime);
        std::atomic<float>& feedback = *processor.apvts.getRawParameterValue (ParameterIds::feedback);
        std::atomic<float>& mix = *processor.apvts.getRawParameterValue (ParameterIds::mix);
        std::atomic<float>& outputGain = *processor.apvts.getRawParameterValue (ParameterIds::outputGain);
        std::atomic<float>& pingPong = *processor.apvts.getRawParameterValue (ParameterIds::pingPong);
    };

    void runEngine (benchmark::State& state, bool pingPong)
    {
        const auto scenario = (int) state.range (1);
        Blocks blocks (channelsOf (state));
        PreparedEngine engine (channelsOf (state), pingPong);
        juce::MidiBuffer midi;
        long block = 0;
        for (auto _ : state)
        {
            engine.aimAt (targetsFor (scenario, ++block, pingPong));
            blocks.refill();
            engine.processor.processBlock (blocks.work, midi);
            benchmark::DoNotOptimize (blocks.work.getWritePointer (0));
        }
        reportRealtimeFactor (state);
    }

    void runReference (benchmark::State& state, bool pingPong)
    {
        const auto scenario = (int) state.range (1);
        const auto channels = channelsOf (state);
        Blocks blocks (channels);
        reference::Controls controls;
        controls.pingPong = pingPong;
        reference::ReferenceDelay delay;
        delay.prepare (sampleRate, channels, controls);
        long block = 0;
        for (auto _ : state)
        {
            const auto targets = targetsFor (scenario, ++block, pingPong);
            controls.delayTimeMs = targets.delayTimeMs;
            controls.feedback = targets.feedback;
            controls.mix = targets.mix;
            controls.outputGainDb = targets.gainDb;
            controls.pingPong = targets.pingPong;
            blocks.refill();
            delay.process (blocks.work.getArrayOfWritePointers(), channels, channels, blockSize, controls);
            benchmark::DoNotOptimize (blocks.work.getWritePointer (0));
        }
        reportRealtimeFactor (state);
    }

    void Engine (benchmark::State& state)
    {
        runEngine (state, false);
    }

    void EnginePingPong (benchmark::State& state)
    {
        runEngine (state, true);
    }

    void Reference (benchmark::State& state)
    {
        runReference (state, false);
    }

    void ReferencePingPong (benchmark::State& state)
    {
        runReference (state, true);
    }

    /** The same delay as a developer would build it from JUCE's delay line: the same ramps, the same
        fractional delay, the sine and cosine of the mix angle only while the mix moves, and for ping-pong the
        two lines cross-fed, both routings blended by the switch's ramp while it is on or gliding. */
    class DelayLineEquivalent
    {
    public:
        DelayLineEquivalent (int channels, bool pingPongOn)
            : line (96000)
        {
            line.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) channels });
            for (auto* ramp : { &time, &feedback, &mix, &gain, &pingPong })
                ramp->reset (sampleRate, 0.02);
            time.setCurrentAndTargetValue (500.0f);
            feedback.setCurrentAndTargetValue (0.5f);
            mix.setCurrentAndTargetValue (0.5f);
            gain.setCurrentAndTargetValue (1.0f);
            pingPong.setCurrentAndTargetValue (pingPongOn ? 1.0f : 0.0f);
        }

        void process (juce::AudioBuffer<float>& buffer, const Targets& targets)
        {
            time.setTargetValue (targets.delayTimeMs);
            feedback.setTargetValue (targets.feedback);
            mix.setTargetValue (targets.mix);
            gain.setTargetValue (juce::Decibels::decibelsToGain (targets.gainDb));
            pingPong.setTargetValue (targets.pingPong ? 1.0f : 0.0f);

            const auto crossFed = buffer.getNumChannels() >= 2 &&
                                  (pingPong.isSmoothing() || pingPong.getCurrentValue() != 0.0f);
            auto* const* channels = buffer.getArrayOfWritePointers();
            for (int n = 0; n < buffer.getNumSamples(); ++n)
            {
                const auto delaySamples =
                    juce::jlimit (1.0f, 96000.0f, time.getNextValue() * 0.001f * (float) sampleRate);
                const auto f = juce::jlimit (0.0f, 0.95f, feedback.getNextValue());
                if (mix.isSmoothing() || n == 0)
                {
                    const auto m = mix.getNextValue();
                    dry = std::cos (m * halfPi);
                    wet = std::sin (m * halfPi);
                }
                const auto g = gain.getNextValue();

                if (crossFed)
                {
                    const auto p = pingPong.getNextValue();
                    const auto xLeft = channels[0][n], xRight = channels[1][n];
                    const auto yLeft = line.popSample (0, delaySamples);
                    const auto yRight = line.popSample (1, delaySamples);
                    line.pushSample (0, (xLeft + yLeft * f) * (1.0f - p) +
                                            ((xLeft + xRight) * 0.5f + yRight * f) * p);
                    line.pushSample (1, (xRight + yRight * f) * (1.0f - p) + yLeft * f * p);
                    channels[0][n] = g * (xLeft * dry + yLeft * wet);
                    channels[1][n] = g * (xRight * dry + yRight * wet);
                    continue;
                }
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                {
                    const auto x = channels[c][n];
                    const auto y = line.popSample (c, delaySamples);
                    line.pushSample (c, x + y * f);
                    channels[c][n] = g * (x * dry + y * wet);
                }
            }
        }

    private:
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> time, feedback, mix, gain, pingPong;
        float dry = 1.0f, wet = 0.0f;
    };

    void runDelayLine (benchmark::State& state, bool pingPong)
    {
        const auto scenario = (int) state.range (1);
        Blocks blocks (channelsOf (state));
        DelayLineEquivalent delay (channelsOf (state), pingPong);
        long block = 0;
        for (auto _ : state)
        {
            const auto targets = targetsFor (scenario, ++block, pingPong);
            blocks.refill();
            delay.process (blocks.work, targets);
            benchmark::DoNotOptimize (blocks.work.getWritePointer (0));
        }
        reportRealtimeFactor (state);
    }

    void DelayLine (benchmark::State& state)
    {
        runDelayLine (state, false);
    }

    void DelayLinePingPong (benchmark::State& state)
    {
        runDelayLine (state, true);
    }

    /** The engine class alone, settled stereo, with the run loops of one instruction set (argument "isa":
        0 portable, 1 AVX2); skipped where the processor lacks it. */
    void EngineInstructionSet (benchmark::State& state)
    {
        const auto set = state.range (0) == 0 ? InstructionSet::portable : InstructionSet::avx2;
        if (!RunKernels::canRun (set))
        {
            state.SkipWithError ("this processor lacks the instruction set");
            return;
        }
        Blocks blocks (2);
        DelayEngine engine;
        const DelayControls controls;
        engine.prepare (sampleRate, 2, controls);
        engine.useInstructionSet (set);
        for (auto _ : state)
        {
            blocks.refill();
            engine.process (blocks.work.getArrayOfWritePointers(), 2, 2, blockSize, controls);
            benchmark::DoNotOptimize (blocks.work.getWritePointer (0));
        }
        reportRealtimeFactor (state);
    }

    void scenarios (benchmark::internal::Benchmark* benchmark)
    {
        benchmark->ArgNames ({ "channels", "scenario" });
        for (const auto channels : { 2, 1 })
            for (const auto scenario : { settled, delayGliding, allRamping })
                benchmark->Args ({ channels, scenario });
    }

    void pingPongScenarios (benchmark::internal::Benchmark* benchmark)
    {
        benchmark->ArgNames ({ "channels", "scenario" });
        for (const auto scenario : { settled, delayGliding, allRamping, switchToggling })
            benchmark->Args ({ 2, scenario });
    }
} // namespace

BENCHMARK (HarnessRefill)->ArgName ("channels")->Arg (2)->Arg (1);
BENCHMARK (CopyBound)->ArgName ("channels")->Arg (2)->Arg (1);
BENCHMARK (Engine)->Apply (scenarios);
BENCHMARK (Reference)->Apply (scenarios);
BENCHMARK (DelayLine)->Apply (scenarios);
BENCHMARK (EnginePingPong)->Apply (pingPongScenarios);
BENCHMARK (ReferencePingPong)->Apply (pingPongScenarios);
BENCHMARK (DelayLinePingPong)->Apply (pingPongScenarios);
BENCHMARK (EngineInstructionSet)->ArgName ("isa")->Arg (0)->Arg (1);
