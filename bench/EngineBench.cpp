// Cost of the delay engine's processBlock, stereo at 48 kHz in 512-sample blocks.
//
// Each benchmark reports "realtime": seconds of audio processed per second of CPU time (so 100 means the
// engine runs a hundred times faster than real time on one core). The reference benchmark, a plain gain
// over the same buffer, runs in the same process so the engine's figures can be read as ratios against it
// rather than as absolute times on whatever machine this runs on.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;

void reportRealtimeFactor (benchmark::State& state)
{
    const auto audioSecondsPerBlock = blockSize / sampleRate;
    state.counters["realtime"] =
        benchmark::Counter ((double)state.iterations() * audioSecondsPerBlock, benchmark::Counter::kIsRate);
}

juce::AudioBuffer<float> noiseBuffer()
{
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::Random random (1);
    for (int c = 0; c < numChannels; ++c)
        for (int n = 0; n < blockSize; ++n)
            buffer.setSample (c, n, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

/** A prepared stereo processor with the given values written straight into its parameters. */
struct PreparedEngine
{
    explicit PreparedEngine (bool pingPong = false)
    {
        write (ParameterIds::pingPong, pingPong ? 1.0f : 0.0f); // before preparing, so it starts settled
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void write (const char* id, float value) { processor.apvts.getRawParameterValue (id)->store (value); }

    BrevaneAudioProcessor processor;
};

void ReferenceGain (benchmark::State& state)
{
    auto buffer = noiseBuffer();
    for (auto _ : state)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto* samples = buffer.getWritePointer (c);
            for (int n = 0; n < blockSize; ++n)
                samples[n] *= 0.999f;
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    reportRealtimeFactor (state);
}

void ProcessBlockSettled (benchmark::State& state)
{
    PreparedEngine engine (state.range (0) != 0);
    auto input = noiseBuffer();
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        engine.processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealtimeFactor (state);
}

void ProcessBlockAllRamping (benchmark::State& state)
{
    PreparedEngine engine;
    auto input = noiseBuffer();
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    bool flip = false;
    for (auto _ : state)
    {
        // A ramp lasts 960 samples, nearly two blocks: new targets every block keep all four moving.
        flip = !flip;
        engine.write (ParameterIds::delayTime, flip ? 520.0f : 500.0f);
        engine.write (ParameterIds::feedback, flip ? 0.6f : 0.5f);
        engine.write (ParameterIds::mix, flip ? 0.6f : 0.5f);
        engine.write (ParameterIds::outputGain, flip ? -1.0f : 0.0f);

        buffer.makeCopyOf (input, true);
        engine.processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealtimeFactor (state);
}

void ProcessBlockPingPongGliding (benchmark::State& state)
{
    PreparedEngine engine;
    auto input = noiseBuffer();
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    bool on = false;
    for (auto _ : state)
    {
        // Flipping the switch every block keeps its 960-sample glide running all the time.
        on = !on;
        engine.write (ParameterIds::pingPong, on ? 1.0f : 0.0f);

        buffer.makeCopyOf (input, true);
        engine.processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealtimeFactor (state);
}
} // namespace

BENCHMARK (ReferenceGain);
// Argument: ping-pong off (0) or on (1).
BENCHMARK (ProcessBlockSettled)->ArgName ("pingPong")->Arg (0)->Arg (1);
BENCHMARK (ProcessBlockAllRamping);
BENCHMARK (ProcessBlockPingPongGliding);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
