#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

// The triplet lengths are the decimals 1.333, 0.667 and 0.333 as single-precision numbers, so a
// triplet is not exactly two thirds of its plain division; saved sessions depend on these values.
const std::array<double, 11> BrevaneAudioProcessor::beatDivisionLengths {
    4.0, 2.0, 1.0, 0.5, 0.25, 3.0, 1.5, 0.75, (double) 1.333f, (double) 0.667f, (double) 0.333f
};

namespace
{
    constexpr double smoothingSeconds = 0.02;
    constexpr float maxFeedback = 0.95f;
    constexpr float halfPi = 1.5707964f;
    constexpr float shortestDelayMs = 1.0f;
    constexpr float longestDelayMs = 2000.0f;
    constexpr double defaultBeatLength = 1.0;

    // Sample rates that are not positive numbers leave one-sample lines instead of a bogus allocation.
    int delayLineLengthFor (double sampleRate)
    {
        if (!(sampleRate > 0.0))
            return 1;
        return (int) std::ceil (2.0 * sampleRate) + 1;
    }

    int smoothingStepsFor (double sampleRate)
    {
        if (!(sampleRate > 0.0))
            return 0;
        return (int) std::floor (smoothingSeconds * sampleRate);
    }

    // A new target that is this close to the present one must not restart a running ramp, whichever
    // JUCE version's own comparison sits inside SmoothedValue.
    bool isSameTarget (float a, float b)
    {
        if (!std::isfinite (a) || !std::isfinite (b))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference < std::numeric_limits<float>::min() ||
               difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    void setTarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& value, float target)
    {
        if (!isSameTarget (value.getTargetValue(), target))
            value.setTargetValue (target);
    }

    float linearGainOf (float decibels)
    {
        return juce::Decibels::decibelsToGain (decibels);
    }

    float pingPongBlendOf (float switchValue)
    {
        return switchValue >= 0.5f ? 1.0f : 0.0f;
    }

    float limitedToDelayRange (float ms)
    {
        if (ms < shortestDelayMs)
            return shortestDelayMs;
        if (ms > longestDelayMs)
            return longestDelayMs;
        return ms;
    }

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** The smoothed controls of one sample frame; every channel of the frame uses the same ones. */
    struct FrameControls
    {
        float delaySamples, feedback, dryWeight, wetWeight, gain;
    };

    // The caches are the processor's own (private) LastResult members; deduced, their type needs no name
    // here.
    /** Whether the cache holds the result for this input; if not, it takes the input and wants the result. */
    template <typename LastResult> bool isCurrentFor (LastResult& cache, float input)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &input, sizeof (bits));
        if (cache.known && bits == cache.inputBits)
            return true;
        cache.known = true;
        cache.inputBits = bits;
        return false;
    }

    /** The mix angle's cosine (first) and sine (second). */
    template <typename LastResult> void updateMixWeights (LastResult& weights, float mix)
    {
        if (isCurrentFor (weights, mix))
            return;
        weights.first = std::cos (mix * halfPi);
        weights.second = std::sin (mix * halfPi);
    }

    template <typename LastResult> float cachedLinearGainOf (LastResult& gain, float decibels)
    {
        if (!isCurrentFor (gain, decibels))
            gain.first = linearGainOf (decibels);
        return gain.first;
    }

    template <typename LastResult>
    FrameControls nextFrameControls (Ramp& delayTime, Ramp& feedback, Ramp& mix, Ramp& gain,
                                     LastResult& weights, float sampleRate, float longestDelay)
    {
        const auto timeMs = delayTime.getNextValue();
        const auto feedbackNow = feedback.getNextValue();
        const auto mixNow = mix.getNextValue();
        const auto gainNow = gain.getNextValue();

        auto delaySamples = timeMs * 0.001f * sampleRate;
        if (delaySamples > longestDelay)
            delaySamples = longestDelay;
        if (!(delaySamples >= 1.0f)) // also catches NaN
            delaySamples = 1.0f;

        updateMixWeights (weights, mixNow);
        return { delaySamples, juce::jlimit (0.0f, maxFeedback, feedbackNow), weights.first, weights.second,
                 gainNow };
    }

    /** Every sample stored in a delay line passes through here, whichever loop computed it. A NaN or
        infinity from upstream (or a sum that overflows) would circulate in the line for ever and silence
        every echo after it; storing 0 in its place lets the echoes return as soon as the input does. */
    inline float lineSample (float value)
    {
        return std::isfinite (value) ? value : 0.0f;
    }

    float readPositionOf (int write, int length, float delaySamples)
    {
        auto read = (float) write - delaySamples;
        while (read < 0.0f)
            read += (float) length;
        return read;
    }

    // An index from a read position is at most one line length past the end; the remainder is only a
    // fallback for lines too long for a float to count their samples.
    int wrappedIndex (int index, int length)
    {
        if (index < length)
            return index;
        return index - length < length ? index - length : index % length;
    }

    float readDelayed (const std::vector<float>& line, int length, int write, float delaySamples)
    {
        const auto read = readPositionOf (write, length, delaySamples);
        const auto i0 = (int) read; // the floor: read is not negative
        const auto fraction = read - (float) i0;
        const auto s0 = line[(size_t) wrappedIndex (i0, length)];
        const auto s1 = line[(size_t) wrappedIndex (i0 + 1, length)];
        return s0 + fraction * (s1 - s0);
    }

    void writeAndAdvance (std::vector<float>& line, int length, int& write, float value)
    {
        line[(size_t) write] = lineSample (value);
        write = write + 1 < length ? write + 1 : 0;
    }

    float mixedOutput (float dry, float echo, const FrameControls& frame)
    {
        return frame.gain * (dry * frame.dryWeight + echo * frame.wetWeight);
    }

    // Written so that a blend of exactly 0 or 1 gives exactly one input or the other.
    float blended (float ownInput, float crossedInput, float pingPong)
    {
        return ownInput * (1.0f - pingPong) + crossedInput * pingPong;
    }

    /** One sample of a channel through its own line, in place. */
    void ownLineFrame (std::vector<float>& line, int length, int& write, float& sample,
                       const FrameControls& frame)
    {
        const auto x = sample;
        const auto y = readDelayed (line, length, write, frame.delaySamples);
        writeAndAdvance (line, length, write, x + y * frame.feedback);
        sample = mixedOutput (x, y, frame);
    }

    /** One sample frame of the two cross-fed lines, in place. */
    void pingPongFrame (std::vector<float>& leftLine, std::vector<float>& rightLine, int length,
                        int& leftWrite, int& rightWrite, float& left, float& right,
                        const FrameControls& frame, float pingPong)
    {
        const auto xLeft = left;
        const auto xRight = right;
        const auto yLeft = readDelayed (leftLine, length, leftWrite, frame.delaySamples);
        const auto yRight = readDelayed (rightLine, length, rightWrite, frame.delaySamples);

        const auto leftInput = blended (xLeft + yLeft * frame.feedback,
                                        (xLeft + xRight) * 0.5f + yRight * frame.feedback, pingPong);
        const auto rightInput = blended (xRight + yRight * frame.feedback, yLeft * frame.feedback, pingPong);
        writeAndAdvance (leftLine, length, leftWrite, leftInput);
        writeAndAdvance (rightLine, length, rightWrite, rightInput);

        left = mixedOutput (xLeft, yLeft, frame);
        right = mixedOutput (xRight, yRight, frame);
    }

    // Runs of settled frames. With every ramp at rest the delay in samples is the same for each frame, so the
    // read index advances with the write index: a run reads and writes contiguous stretches of a line, and
    // the loops below vectorise. Each run computes every read position exactly as a single frame would, and
    // is taken only if all of them fall in one contiguous stretch that the run does not write into itself;
    // otherwise the frames go one by one. The output is therefore the same, bit for bit, as frame by frame.
    constexpr int runCapacity = 256;
    constexpr int shortestRun = 8;

    struct RunPlan
    {
        int firstRead, length;
    };

    /** The first read index of a run starting at the write index, and the longest run that can follow it
        without wrapping either index or reading what the run itself writes. */
    RunPlan planRun (int lineLength, int write, float delaySamples, int wanted)
    {
        const auto firstRead = (int) std::floor (readPositionOf (write, lineLength, delaySamples));
        auto length = std::min ({ wanted, runCapacity, lineLength - write, lineLength - 1 - firstRead });
        if (firstRead < write)
            length = std::min (length, write - firstRead - 1);
        return { firstRead, length };
    }

    /** Interpolates a run of echoes as if every frame of the run read at firstRead + k, and tells whether
        each of them really does; the caller keeps the echoes only then. The plan keeps every index read
        here inside the line either way. */
    bool readEchoRun (const float* line, int lineLength, int write, float delaySamples, int firstRead,
                      int count, float* __restrict echo)
    {
        const auto* s = line + firstRead;
        const auto lengthAsFloat = (float) lineLength;
        int misses = 0;
        for (int k = 0; k < count; ++k)
        {
            auto read = (float) (write + k) - delaySamples;
            // Adding 0 leaves read as it is: a difference of a whole number and a delay of at least 1 is
            // never -0. Written so, the loop vectorises (no conditional add that could raise a flag).
            read += read < 0.0f ? lengthAsFloat : 0.0f;
            const auto i0 = (int) read; // the floor, as long as read is not negative
            const auto fraction = read - (float) i0;
            misses |= (i0 - k) ^ firstRead;
            misses |= read < 0.0f;
            echo[k] = s[k] + fraction * (s[k + 1] - s[k]);
        }
        return misses == 0;
    }

    void writeOwnRun (float* __restrict lineAtWrite, float* __restrict samples, const float* __restrict echo,
                      int count, const FrameControls& frame)
    {
        const auto feedback = frame.feedback, dry = frame.dryWeight, wet = frame.wetWeight, gain = frame.gain;
        for (int k = 0; k < count; ++k)
        {
            const auto x = samples[k];
            const auto y = echo[k];
            lineAtWrite[k] = lineSample (x + y * feedback);
            samples[k] = gain * (x * dry + y * wet);
        }
    }

    void writePingPongRun (float* __restrict leftAtWrite, float* __restrict rightAtWrite,
                           float* __restrict left, float* __restrict right, const float* __restrict leftEcho,
                           const float* __restrict rightEcho, int count, const FrameControls& frame,
                           float pingPong)
    {
        const auto feedback = frame.feedback, dry = frame.dryWeight, wet = frame.wetWeight, gain = frame.gain;
        for (int k = 0; k < count; ++k)
        {
            const auto xLeft = left[k], xRight = right[k];
            const auto yLeft = leftEcho[k], yRight = rightEcho[k];
            leftAtWrite[k] = lineSample (
                blended (xLeft + yLeft * feedback, (xLeft + xRight) * 0.5f + yRight * feedback, pingPong));
            rightAtWrite[k] = lineSample (blended (xRight + yRight * feedback, yLeft * feedback, pingPong));
            left[k] = gain * (xLeft * dry + yLeft * wet);
            right[k] = gain * (xRight * dry + yRight * wet);
        }
    }

    void advance (int& write, int count, int lineLength)
    {
        write += count;
        if (write >= lineLength)
            write -= lineLength;
    }

    void settledOwnLine (std::vector<float>& line, int lineLength, int& write, float* samples, int count,
                         const FrameControls& frame)
    {
        float echo[runCapacity];
        for (int done = 0; done < count;)
        {
            const auto plan = planRun (lineLength, write, frame.delaySamples, count - done);
            auto run = plan.length;
            while (run >= shortestRun && !readEchoRun (line.data(), lineLength, write, frame.delaySamples,
                                                       plan.firstRead, run, echo))
                run /= 2;

            if (run >= shortestRun)
            {
                writeOwnRun (line.data() + write, samples + done, echo, run, frame);
                advance (write, run, lineLength);
                done += run;
            }
            else
            {
                ownLineFrame (line, lineLength, write, samples[done], frame);
                ++done;
            }
        }
    }

    void settledPingPong (std::vector<float>& leftLine, std::vector<float>& rightLine, int lineLength,
                          int& leftWrite, int& rightWrite, float* left, float* right, int count,
                          const FrameControls& frame, float pingPong)
    {
        float leftEcho[runCapacity], rightEcho[runCapacity];
        for (int done = 0; done < count;)
        {
            const auto leftPlan = planRun (lineLength, leftWrite, frame.delaySamples, count - done);
            const auto rightPlan = planRun (lineLength, rightWrite, frame.delaySamples, count - done);
            auto run = std::min (leftPlan.length, rightPlan.length);
            while (run >= shortestRun &&
                   !(readEchoRun (leftLine.data(), lineLength, leftWrite, frame.delaySamples,
                                  leftPlan.firstRead, run, leftEcho) &&
                     readEchoRun (rightLine.data(), lineLength, rightWrite, frame.delaySamples,
                                  rightPlan.firstRead, run, rightEcho)))
                run /= 2;

            if (run >= shortestRun)
            {
                writePingPongRun (leftLine.data() + leftWrite, rightLine.data() + rightWrite, left + done,
                                  right + done, leftEcho, rightEcho, run, frame, pingPong);
                advance (leftWrite, run, lineLength);
                advance (rightWrite, run, lineLength);
                done += run;
            }
            else
            {
                pingPongFrame (leftLine, rightLine, lineLength, leftWrite, rightWrite, left[done],
                               right[done], frame, pingPong);
                ++done;
            }
        }
    }

    void settledWithoutLine (float* samples, int count, const FrameControls& frame)
    {
        for (int k = 0; k < count; ++k)
            samples[k] = mixedOutput (samples[k], 0.0f, frame);
    }

    bool anyMoving (std::initializer_list<const Ramp*> ramps)
    {
        for (const auto* ramp : ramps)
            if (ramp->isSmoothing())
                return true;
        return false;
    }
} // namespace

void BrevaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    delayBufferLength = delayLineLengthFor (sampleRate);
    numDelayChannels = getTotalNumInputChannels();

    delayBuffers.clear();
    delayBuffers.resize ((size_t) numDelayChannels, std::vector<float> ((size_t) delayBufferLength, 0.0f));
    writePositions.assign ((size_t) numDelayChannels, 0);

    const auto steps = smoothingStepsFor (sampleRate);
    for (auto* smoothed :
         { &smoothedDelayTime, &smoothedFeedback, &smoothedMix, &smoothedOutputGain, &smoothedPingPong })
        smoothed->reset (steps);

    // Beats mode also starts from the free time: the first block glides to the synchronised one.
    smoothedDelayTime.setCurrentAndTargetValue (delayTimeValue->load());
    smoothedFeedback.setCurrentAndTargetValue (feedbackValue->load());
    smoothedMix.setCurrentAndTargetValue (mixValue->load());
    smoothedOutputGain.setCurrentAndTargetValue (linearGainOf (outputGainValue->load()));
    smoothedPingPong.setCurrentAndTargetValue (pingPongBlendOf (pingPongValue->load()));
}

void BrevaneAudioProcessor::releaseResources()
{
    for (auto& line : delayBuffers)
        std::fill (line.begin(), line.end(), 0.0f);
    std::fill (writePositions.begin(), writePositions.end(), 0);
}

void BrevaneAudioProcessor::updateHostTempo()
{
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            if (const auto bpm = position->getBpm())
                currentBpm = *bpm;
}

float BrevaneAudioProcessor::computeTargetDelayTimeMs()
{
    updateHostTempo();

    if (delayModeValue->load() <= 0.5f)
        return delayTimeValue->load();

    const auto division = delayBeatsValue->load();
    const auto beats = (division > -1.0f && division < 11.0f) ? beatDivisionLengths[(size_t) (int) division]
                                                              : defaultBeatLength;
    return limitedToDelayRange ((float) (beats / currentBpm * 60000.0));
}

void BrevaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const auto numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    setTarget (smoothedDelayTime, computeTargetDelayTimeMs());
    setTarget (smoothedFeedback, feedbackValue->load());
    setTarget (smoothedMix, mixValue->load());
    setTarget (smoothedOutputGain, cachedLinearGainOf (outputGainFactor, outputGainValue->load()));
    setTarget (smoothedPingPong, pingPongBlendOf (pingPongValue->load()));

    if (numInputs < 1 || numSamples < 1)
        return;

    auto* const* channels = buffer.getArrayOfWritePointers();
    const auto hasLinePair = numInputs >= 2 && numDelayChannels >= 2 && delayBufferLength > 0;
    const auto pingPongAudible = smoothedPingPong.isSmoothing() || smoothedPingPong.getCurrentValue() != 0.0f;

    // Decided once per block, so the common case keeps the plain loop with no per-sample test.
    if (hasLinePair && pingPongAudible)
    {
        processPingPong (channels, numInputs, numSamples);
    }
    else
    {
        smoothedPingPong.skip (numSamples); // mono keeps the switch's ramp in time with the others
        processOwnLines (channels, numInputs, numSamples);
    }
}

float BrevaneAudioProcessor::throughOwnLine (int channel, float input, float delaySamples, float feedback)
{
    if (channel >= numDelayChannels || delayBufferLength == 0)
        return 0.0f;

    auto& line = delayBuffers[(size_t) channel];
    auto& write = writePositions[(size_t) channel];
    const auto echo = readDelayed (line, delayBufferLength, write, delaySamples);
    writeAndAdvance (line, delayBufferLength, write, input + echo * feedback);
    return echo;
}

// Frames go one by one while a ramp moves; once all rest, the rest of the block goes in runs.
void BrevaneAudioProcessor::processOwnLines (float* const* channels, int numChannels, int numSamples)
{
    const auto sampleRate = (float) getSampleRate();
    const auto longestDelay = (float) (delayBufferLength - 1);
    auto& weights = mixWeights;
    const auto nextFrame = [&]
    {
        return nextFrameControls (smoothedDelayTime, smoothedFeedback, smoothedMix, smoothedOutputGain,
                                  weights, sampleRate, longestDelay);
    };

    int n = 0;
    for (; n < numSamples &&
           anyMoving ({ &smoothedDelayTime, &smoothedFeedback, &smoothedMix, &smoothedOutputGain });
         ++n)
    {
        const auto frame = nextFrame();
        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = channels[c][n];
            const auto y = throughOwnLine (c, x, frame.delaySamples, frame.feedback);
            channels[c][n] = mixedOutput (x, y, frame);
        }
    }
    if (n == numSamples)
        return;

    const auto frame = nextFrame();
    for (int c = 0; c < numChannels; ++c)
    {
        if (c < numDelayChannels && delayBufferLength != 0)
            settledOwnLine (delayBuffers[(size_t) c], delayBufferLength, writePositions[(size_t) c],
                            channels[c] + n, numSamples - n, frame);
        else
            settledWithoutLine (channels[c] + n, numSamples - n, frame);
    }
}

// The left line takes the mid of the input plus the right line's echo, the right line only the left
// line's echo, so repeats alternate left and right starting on the left. Both routings are computed and
// blended by the switch's ramp: a toggle glides, and what the lines already hold keeps circulating.
void BrevaneAudioProcessor::processPingPong (float* const* channels, int numChannels, int numSamples)
{
    const auto sampleRate = (float) getSampleRate();
    const auto longestDelay = (float) (delayBufferLength - 1);
    auto& leftLine = delayBuffers[0];
    auto& rightLine = delayBuffers[1];
    auto& leftWrite = writePositions[0];
    auto& rightWrite = writePositions[1];
    const auto length = delayBufferLength;
    auto& weights = mixWeights;
    const auto nextFrame = [&]
    {
        return nextFrameControls (smoothedDelayTime, smoothedFeedback, smoothedMix, smoothedOutputGain,
                                  weights, sampleRate, longestDelay);
    };

    int n = 0;
    for (; n < numSamples && anyMoving ({ &smoothedDelayTime, &smoothedFeedback, &smoothedMix,
                                          &smoothedOutputGain, &smoothedPingPong });
         ++n)
    {
        const auto frame = nextFrame();
        const auto pingPong = smoothedPingPong.getNextValue();
        pingPongFrame (leftLine, rightLine, length, leftWrite, rightWrite, channels[0][n], channels[1][n],
                       frame, pingPong);

        for (int c = 2; c < numChannels; ++c)
        {
            const auto x = channels[c][n];
            const auto y = throughOwnLine (c, x, frame.delaySamples, frame.feedback);
            channels[c][n] = mixedOutput (x, y, frame);
        }
    }
    if (n == numSamples)
        return;

    const auto frame = nextFrame();
    const auto pingPong = smoothedPingPong.getNextValue();
    settledPingPong (leftLine, rightLine, length, leftWrite, rightWrite, channels[0] + n, channels[1] + n,
                     numSamples - n, frame, pingPong);
    for (int c = 2; c < numChannels; ++c)
    {
        if (c < numDelayChannels)
            settledOwnLine (delayBuffers[(size_t) c], length, writePositions[(size_t) c], channels[c] + n,
                            numSamples - n, frame);
        else
            settledWithoutLine (channels[c] + n, numSamples - n, frame);
    }
}

double BrevaneAudioProcessor::getTailLengthSeconds() const
{
    // With feedback the echoes outlast any one delay by minutes; a finite tail would let a host
    // suspend the plug-in or end a render while they are still sounding.
    return std::numeric_limits<double>::infinity();
}
