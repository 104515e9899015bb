#pragma once

#include "dsp/LinearRamp.h"
#include "dsp/RunKernels.h"

#include <array>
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

    While a control glides, a block goes in stretches: the ramps are stepped for the whole stretch first, then
    each line reads all of its echoes and then writes (when no frame would read what the stretch writes).
    Once every control rests, the rest of the block goes in runs whose read positions advance with the write
    position (ReadPosition), in vector loops picked for the processor (RunKernels). Either way the output is
    bit for bit what the plain frame-by-frame loop gives.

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
    float longestDelay() const;
    Frame nextFrame();
    bool hasLine (int channel) const { return channel < (int) lines.size() && lineLength > 0; }

    void processOwnLines (float* const* channels, int numChannels, int numSamples);
    void processPingPong (float* const* channels, int numChannels, int numSamples);
    /** The channels from firstChannel on, each through its own line, once every ramp rests. */
    void settledOwnLines (float* const* channels, int firstChannel, int numChannels, int start, int count,
                          const Frame& frame);

    /** The controls of every frame of a stretch in which some ramp moves, stepped before any line is
        touched: the loops over the lines then read them from arrays instead of stepping the ramps for
        every channel. */
    static constexpr int stretchCapacity = 256;
    struct Stretch
    {
        int count = 0;
        float shortestDelay = 0.0f;
        std::array<float, stretchCapacity> delaySamples, feedback, dryWeight, wetWeight, gain, blend;

        Frame frameAt (int k) const
        {
            return { delaySamples[k], feedback[k], dryWeight[k], wetWeight[k], gain[k] };
        }
    };

    /** Where each frame of a stretch reads a line that is written from one index on, and what it reads. */
    struct StretchReads
    {
        std::array<int, stretchCapacity> index, nextIndex;
        std::array<float, stretchCapacity> fraction, echo;
    };

    /** Steps the ramps over up to wanted frames, as long as any of them moves (the switch's only with
        ping-pong), into the stretch; returns how many. */
    int stepRamps (int wanted, bool withPingPong);
    void mixWeightsInto (Stretch& frames, int count, bool mixMoves);
    /** The mix angle's cosine (first) and sine (second), computed only when the mix differs from the last
        one the weights were computed for. */
    static void updateMixWeights (LastResult& weights, float mix);
    /** Whether count frames of the stretch can all read their line before any of them writes it: none
        reads a sample that the stretch itself writes. */
    bool readsPrecedeWrites (int count) const;
    void locateReads (StretchReads& reads, int write, int first, int count) const;
    void readEchoes (StretchReads& reads, const float* line, int count) const;
    /** The stretch's frames from first on, once their echoes are read: each line's input and each output. */
    static void writeOwnStretch (float* __restrict lineAtWrite, float* __restrict samples,
                                 const float* __restrict echo, const Stretch& frames, int first, int count);
    static void writePingPongStretch (float* __restrict leftAtWrite, float* __restrict rightAtWrite,
                                      float* __restrict left, float* __restrict right,
                                      const float* __restrict leftEcho, const float* __restrict rightEcho,
                                      const Stretch& frames, int first, int count);
    void ownLineStretch (int channel, float* samples);
    void pingPongStretch (float* left, float* right);

    std::vector<std::vector<float>> lines;
    std::vector<int> writePositions;
    int lineLength = 0;
    float sampleRate = 0.0f;

    LinearRamp delayTime { 500.0f }, feedback { 0.5f }, mix { 0.5f }, outputGain { 1.0f };
    /** 0 routes each channel into its own line, 1 is ping-pong; glides between them on a toggle. */
    LinearRamp pingPong { 0.0f };

    LastResult mixWeights, outputGainFactor;

    Stretch stretch;
    StretchReads leftReads, rightReads;

    InstructionSet instructionSet = RunKernels::best();
    const RunKernels::Table* kernels = &RunKernels::tableFor (instructionSet);
};
