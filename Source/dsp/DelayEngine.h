#pragma once

#include "dsp/RunKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/** What the engine is told once per block, in the parameters' own units. */
struct DelayControls
{
    float delayTimeMs = 500.0f; // in beats mode, the note length at the host tempo
    float feedback = 0.5f;
    float mix = 0.5f; // 0 dry only, 1 echoes only, equal power between
    float outputGainDb = 0.0f;
    bool pingPong = false;
};

/** The delay itself: one line of up to two seconds per input channel, fed back into itself (or, for
    ping-pong, the first two lines into each other), an equal-power dry/wet mix and an output gain. Every
    control glides to its new value over 20 ms.

    Plain C++ over raw channel pointers: no host, bus or parameter types. process() never allocates, locks
    or blocks; prepare() and release() allocate and free. */
class DelayEngine
{
public:
    /** Sizes the lines for this rate (two seconds and one sample each), silences them and starts every
        control at rest at the given values. Preparing again at the same rate and line count touches no heap.
     */
    void prepare (double sampleRate, int numLines, const DelayControls& initial);

    /** Silences the lines and rewinds them, keeping their memory. */
    void release();

    /** One block in place. The first numInputs channels carry audio; the channels from numInputs up to
        numOutputs are cleared. */
    void process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                  const DelayControls& controls);

    /** The loops that carry settled runs: by default the widest the processor runs. Tests force each in
        turn; one the processor cannot run leaves the portable loops. */
    void useInstructionSet (InstructionSet set);
    InstructionSet instructionSetInUse() const { return instructionSet; }

    /** The smoothed controls of one sample frame; every channel of the frame uses the same ones. */
    struct Frame
    {
        float delaySamples, feedback, dryWeight, wetWeight, gain;
    };

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** The result of a costly function for the last input it was computed for (inputs compared bit for
        bit, so that -0 and +0 stay apart); settled blocks then skip the sine, cosine and power. */
    struct LastResult
    {
        /** Whether this holds the result for the input; if not, it takes the input and wants the result. */
        bool isCurrentFor (float input);

        std::uint32_t inputBits = 0;
        bool known = false;
        float first = 0.0f, second = 0.0f;
    };

    void aimRampsAt (const DelayControls& controls);
    float cachedLinearGainOf (float decibels);
    Frame nextFrame();
    bool hasLine (int channel) const { return channel < (int) lines.size() && lineLength > 0; }

    void processOwnLines (float* const* channels, int numChannels, int numSamples);
    void processPingPong (float* const* channels, int numChannels, int numSamples);
    /** The channels from firstChannel on, each through its own line, once every ramp rests. */
    void settledOwnLines (float* const* channels, int firstChannel, int numChannels, int start, int count,
                          const Frame& frame);
    /** Reads the channel's own line and feeds it its input plus the fed-back echo; returns the echo. */
    float throughOwnLine (int channel, float input, const Frame& frame);

    std::vector<std::vector<float>> lines;
    std::vector<int> writePositions;
    int lineLength = 0;
    float sampleRate = 0.0f;

    Ramp delayTime { 500.0f }, feedback { 0.5f }, mix { 0.5f }, outputGain { 1.0f };
    /** 0 routes each channel into its own line, 1 is ping-pong; glides between them on a toggle. */
    Ramp pingPong { 0.0f };

    LastResult mixWeights, outputGainFactor;

    InstructionSet instructionSet = RunKernels::best();
    const RunKernels::Table* kernels = &RunKernels::tableFor (instructionSet);
};
