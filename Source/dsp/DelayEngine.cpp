#include "dsp/DelayEngine.h"

#include "dsp/ReadPosition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Compiled with -ffp-contract=off: the run loops below must round exactly as the frame-by-frame loop does,
// so no multiply and add may be fused.

namespace
{
    constexpr double smoothingSeconds = 0.02;
    constexpr float maxFeedback = 0.95f;
    constexpr float halfPi = 1.5707964f;

    using Frame = DelayEngine::Frame;

    // Sample rates that are not positive numbers leave one-sample lines instead of a bogus allocation.
    int lineLengthFor (double sampleRate)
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

    template <typename Ramp> void setTarget (Ramp& ramp, float target)
    {
        if (!isSameTarget (ramp.getTargetValue(), target))
            ramp.setTargetValue (target);
    }

    float linearGainOf (float decibels)
    {
        return juce::Decibels::decibelsToGain (decibels);
    }

    float pingPongBlendOf (bool pingPong)
    {
        return pingPong ? 1.0f : 0.0f;
    }

    /** Every sample stored in a delay line passes through here, whichever loop computed it. A NaN or
        infinity from upstream (or a sum that overflows) would circulate in the line for ever and silence
        every echo after it; storing 0 in its place lets the echoes return as soon as the input does. */
    inline float lineSample (float value)
    {
        return std::isfinite (value) ? value : 0.0f;
    }

    /** One delay line and where it is written next. */
    struct LineCursor
    {
        float* samples;
        int length;
        int& write;
    };

    // An index from a read position is at most one line length past the end; the remainder is only a
    // fallback for lines too long for a float to count their samples.
    int wrappedIndex (int index, int length)
    {
        if (index < length)
            return index;
        return index - length < length ? index - length : index % length;
    }

    float readDelayed (const LineCursor& line, float delaySamples)
    {
        const auto read = ReadPosition::of (line.write, line.length, delaySamples);
        const auto i0 = (int) read; // the floor: read is not negative
        const auto fraction = read - (float) i0;
        const auto s0 = line.samples[wrappedIndex (i0, line.length)];
        const auto s1 = line.samples[wrappedIndex (i0 + 1, line.length)];
        return s0 + fraction * (s1 - s0);
    }

    void writeAndAdvance (LineCursor& line, float value)
    {
        line.samples[line.write] = lineSample (value);
        line.write = line.write + 1 < line.length ? line.write + 1 : 0;
    }

    void advance (LineCursor& line, int count)
    {
        line.write += count;
        if (line.write >= line.length)
            line.write -= line.length;
    }

    float mixedOutput (float dry, float echo, const Frame& frame)
    {
        return frame.gain * (dry * frame.dryWeight + echo * frame.wetWeight);
    }

    // Written so that a blend of exactly 0 or 1 gives exactly one input or the other.
    float blended (float ownInput, float crossedInput, float pingPong)
    {
        return ownInput * (1.0f - pingPong) + crossedInput * pingPong;
    }

    /** One sample of a channel through its own line, in place. */
    void ownLineFrame (LineCursor& line, float& sample, const Frame& frame)
    {
        const auto x = sample;
        const auto y = readDelayed (line, frame.delaySamples);
        writeAndAdvance (line, x + y * frame.feedback);
        sample = mixedOutput (x, y, frame);
    }

    /** One sample frame of the two cross-fed lines, in place. */
    void pingPongFrame (LineCursor& leftLine, LineCursor& rightLine, float& left, float& right,
                        const Frame& frame, float pingPong)
    {
        const auto xLeft = left;
        const auto xRight = right;
        const auto yLeft = readDelayed (leftLine, frame.delaySamples);
        const auto yRight = readDelayed (rightLine, frame.delaySamples);

        const auto leftInput = blended (xLeft + yLeft * frame.feedback,
                                        (xLeft + xRight) * 0.5f + yRight * frame.feedback, pingPong);
        const auto rightInput = blended (xRight + yRight * frame.feedback, yLeft * frame.feedback, pingPong);
        writeAndAdvance (leftLine, leftInput);
        writeAndAdvance (rightLine, rightInput);

        left = mixedOutput (xLeft, yLeft, frame);
        right = mixedOutput (xRight, yRight, frame);
    }

    void settledOwnLine (LineCursor line, float* samples, int count, const Frame& frame,
                         const RunKernels::Table& kernels)
    {
        const RunKernels::Weights weights { frame.feedback, frame.dryWeight, frame.wetWeight, frame.gain };
        for (int done = 0; done < count;)
        {
            const auto run =
                ReadPosition::settledRun (line.write, line.length, frame.delaySamples, count - done);
            if (run.length > 0)
            {
                kernels.ownLine ({ line.samples + run.firstRead, line.samples + line.write, samples + done,
                                   run.length, run.fraction },
                                 weights);
                advance (line, run.length);
                done += run.length;
            }
            else
            {
                ownLineFrame (line, samples[done], frame);
                ++done;
            }
        }
    }

    void settledPingPong (LineCursor leftLine, LineCursor rightLine, float* left, float* right, int count,
                          const Frame& frame, float pingPong, const RunKernels::Table& kernels)
    {
        const RunKernels::Weights weights { frame.feedback, frame.dryWeight, frame.wetWeight, frame.gain };
        for (int done = 0; done < count;)
        {
            const auto leftRun =
                ReadPosition::settledRun (leftLine.write, leftLine.length, frame.delaySamples, count - done);
            const auto rightRun = ReadPosition::settledRun (rightLine.write, rightLine.length,
                                                            frame.delaySamples, count - done);
            const auto length = std::min (leftRun.length, rightRun.length);
            if (length > 0)
            {
                kernels.pingPong (
                    { { leftLine.samples + leftRun.firstRead, leftLine.samples + leftLine.write, left + done,
                        length, leftRun.fraction },
                      { rightLine.samples + rightRun.firstRead, rightLine.samples + rightLine.write,
                        right + done, length, rightRun.fraction },
                      pingPong },
                    weights);
                advance (leftLine, length);
                advance (rightLine, length);
                done += length;
            }
            else
            {
                pingPongFrame (leftLine, rightLine, left[done], right[done], frame, pingPong);
                ++done;
            }
        }
    }

    void settledWithoutLine (float* samples, int count, const Frame& frame)
    {
        for (int k = 0; k < count; ++k)
            samples[k] = mixedOutput (samples[k], 0.0f, frame);
    }

    template <typename... Ramps> bool anyMoving (const Ramps&... ramps)
    {
        return (ramps.isSmoothing() || ...);
    }
} // namespace

bool DelayEngine::LastResult::isCurrentFor (float input)
{
    std::uint32_t bits;
    std::memcpy (&bits, &input, sizeof (bits));
    if (known && bits == inputBits)
        return true;
    known = true;
    inputBits = bits;
    return false;
}

void DelayEngine::useInstructionSet (InstructionSet set)
{
    instructionSet = RunKernels::canRun (set) ? set : InstructionSet::portable;
    kernels = &RunKernels::tableFor (instructionSet);
}

void DelayEngine::prepare (double newSampleRate, int numLines, const DelayControls& initial)
{
    sampleRate = (float) newSampleRate;
    const auto newLength = lineLengthFor (newSampleRate);
    const auto newCount = (size_t) std::max (0, numLines);

    // Hosts may prepare again on their audio thread without changing anything (re-activation at the start
    // of an export); then the lines are silenced where they are instead of being allocated afresh.
    if (newLength == lineLength && newCount == lines.size())
    {
        release();
    }
    else
    {
        lineLength = newLength;
        lines.clear();
        lines.resize (newCount, std::vector<float> ((size_t) lineLength, 0.0f));
        writePositions.assign (newCount, 0);
    }

    const auto steps = smoothingStepsFor (newSampleRate);
    for (auto* ramp : { &delayTime, &feedback, &mix, &outputGain, &pingPong })
        ramp->reset (steps);

    delayTime.setCurrentAndTargetValue (initial.delayTimeMs);
    feedback.setCurrentAndTargetValue (initial.feedback);
    mix.setCurrentAndTargetValue (initial.mix);
    outputGain.setCurrentAndTargetValue (linearGainOf (initial.outputGainDb));
    pingPong.setCurrentAndTargetValue (pingPongBlendOf (initial.pingPong));
}

void DelayEngine::release()
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    std::fill (writePositions.begin(), writePositions.end(), 0);
}

void DelayEngine::process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                           const DelayControls& controls)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        std::fill (channels[channel], channels[channel] + numSamples, 0.0f);

    aimRampsAt (controls);

    if (numInputs < 1 || numSamples < 1)
        return;

    const auto hasLinePair = numInputs >= 2 && hasLine (1);
    const auto pingPongAudible = pingPong.isSmoothing() || pingPong.getCurrentValue() != 0.0f;

    // Decided once per block, so the common case keeps the plain loop with no per-sample test.
    if (hasLinePair && pingPongAudible)
    {
        processPingPong (channels, numInputs, numSamples);
    }
    else
    {
        pingPong.skip (numSamples); // mono keeps the switch's ramp in time with the others
        processOwnLines (channels, numInputs, numSamples);
    }
}

void DelayEngine::aimRampsAt (const DelayControls& controls)
{
    setTarget (delayTime, controls.delayTimeMs);
    setTarget (feedback, controls.feedback);
    setTarget (mix, controls.mix);
    setTarget (outputGain, cachedLinearGainOf (controls.outputGainDb));
    setTarget (pingPong, pingPongBlendOf (controls.pingPong));
}

float DelayEngine::cachedLinearGainOf (float decibels)
{
    if (!outputGainFactor.isCurrentFor (decibels))
        outputGainFactor.first = linearGainOf (decibels);
    return outputGainFactor.first;
}

DelayEngine::Frame DelayEngine::nextFrame()
{
    const auto timeMs = delayTime.getNextValue();
    const auto feedbackNow = feedback.getNextValue();
    const auto mixNow = mix.getNextValue();
    const auto gainNow = outputGain.getNextValue();

    auto delaySamples = timeMs * 0.001f * sampleRate;
    if (delaySamples > (float) (lineLength - 1))
        delaySamples = (float) (lineLength - 1);
    if (!(delaySamples >= 1.0f)) // also catches NaN
        delaySamples = 1.0f;

    // The mix angle's cosine (first) and sine (second).
    if (!mixWeights.isCurrentFor (mixNow))
    {
        mixWeights.first = std::cos (mixNow * halfPi);
        mixWeights.second = std::sin (mixNow * halfPi);
    }

    return { delaySamples, juce::jlimit (0.0f, maxFeedback, feedbackNow), mixWeights.first, mixWeights.second,
             gainNow };
}

float DelayEngine::throughOwnLine (int channel, float input, const Frame& frame)
{
    if (!hasLine (channel))
        return 0.0f;

    LineCursor line { lines[(size_t) channel].data(), lineLength, writePositions[(size_t) channel] };
    const auto echo = readDelayed (line, frame.delaySamples);
    writeAndAdvance (line, input + echo * frame.feedback);
    return echo;
}

void DelayEngine::settledOwnLines (float* const* channels, int firstChannel, int numChannels, int start,
                                   int count, const Frame& frame)
{
    for (int c = firstChannel; c < numChannels; ++c)
    {
        if (hasLine (c))
            settledOwnLine ({ lines[(size_t) c].data(), lineLength, writePositions[(size_t) c] },
                            channels[c] + start, count, frame, *kernels);
        else
            settledWithoutLine (channels[c] + start, count, frame);
    }
}

// Frames go one by one while a ramp moves; once all rest, the rest of the block goes in runs.
void DelayEngine::processOwnLines (float* const* channels, int numChannels, int numSamples)
{
    int n = 0;
    for (; n < numSamples && anyMoving (delayTime, feedback, mix, outputGain); ++n)
    {
        const auto frame = nextFrame();
        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = channels[c][n];
            const auto y = throughOwnLine (c, x, frame);
            channels[c][n] = mixedOutput (x, y, frame);
        }
    }
    if (n == numSamples)
        return;

    settledOwnLines (channels, 0, numChannels, n, numSamples - n, nextFrame());
}

// The left line takes the mid of the input plus the right line's echo, the right line only the left
// line's echo, so repeats alternate left and right starting on the left. Both routings are computed and
// blended by the switch's ramp: a toggle glides, and what the lines already hold keeps circulating.
void DelayEngine::processPingPong (float* const* channels, int numChannels, int numSamples)
{
    LineCursor leftLine { lines[0].data(), lineLength, writePositions[0] };
    LineCursor rightLine { lines[1].data(), lineLength, writePositions[1] };

    int n = 0;
    for (; n < numSamples && anyMoving (delayTime, feedback, mix, outputGain, pingPong); ++n)
    {
        const auto frame = nextFrame();
        const auto blend = pingPong.getNextValue();
        pingPongFrame (leftLine, rightLine, channels[0][n], channels[1][n], frame, blend);

        for (int c = 2; c < numChannels; ++c)
        {
            const auto x = channels[c][n];
            const auto y = throughOwnLine (c, x, frame);
            channels[c][n] = mixedOutput (x, y, frame);
        }
    }
    if (n == numSamples)
        return;

    const auto frame = nextFrame();
    const auto blend = pingPong.getNextValue();
    settledPingPong (leftLine, rightLine, channels[0] + n, channels[1] + n, numSamples - n, frame, blend,
                     *kernels);
    settledOwnLines (channels, 2, numChannels, n, numSamples - n, frame);
}
