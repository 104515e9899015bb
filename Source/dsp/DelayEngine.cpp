#include "dsp/DelayEngine.h"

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

    float readDelayed (const LineCursor& line, float delaySamples)
    {
        const auto read = readPositionOf (line.write, line.length, delaySamples);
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
    RunPlan planRun (const LineCursor& line, float delaySamples, int wanted)
    {
        const auto firstRead = (int) std::floor (readPositionOf (line.write, line.length, delaySamples));
        auto length =
            std::min ({ wanted, runCapacity, line.length - line.write, line.length - 1 - firstRead });
        if (firstRead < line.write)
            length = std::min (length, line.write - firstRead - 1);
        return { firstRead, length };
    }

    /** Interpolates a run of echoes as if every frame of the run read at firstRead + k, and tells whether
        each of them really does; the caller keeps the echoes only then. The plan keeps every index read
        here inside the line either way. */
    bool readEchoRun (const LineCursor& line, float delaySamples, int firstRead, int count,
                      float* __restrict echo)
    {
        const auto* s = line.samples + firstRead;
        const auto write = line.write;
        const auto lengthAsFloat = (float) line.length;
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
                      int count, const Frame& frame)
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
                           const float* __restrict rightEcho, int count, const Frame& frame, float pingPong)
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

    void settledOwnLine (LineCursor line, float* samples, int count, const Frame& frame)
    {
        float echo[runCapacity];
        for (int done = 0; done < count;)
        {
            const auto plan = planRun (line, frame.delaySamples, count - done);
            auto run = plan.length;
            while (run >= shortestRun && !readEchoRun (line, frame.delaySamples, plan.firstRead, run, echo))
                run /= 2;

            if (run >= shortestRun)
            {
                writeOwnRun (line.samples + line.write, samples + done, echo, run, frame);
                advance (line, run);
                done += run;
            }
            else
            {
                ownLineFrame (line, samples[done], frame);
                ++done;
            }
        }
    }

    void settledPingPong (LineCursor leftLine, LineCursor rightLine, float* left, float* right, int count,
                          const Frame& frame, float pingPong)
    {
        float leftEcho[runCapacity], rightEcho[runCapacity];
        for (int done = 0; done < count;)
        {
            const auto leftPlan = planRun (leftLine, frame.delaySamples, count - done);
            const auto rightPlan = planRun (rightLine, frame.delaySamples, count - done);
            auto run = std::min (leftPlan.length, rightPlan.length);
            while (run >= shortestRun &&
                   !(readEchoRun (leftLine, frame.delaySamples, leftPlan.firstRead, run, leftEcho) &&
                     readEchoRun (rightLine, frame.delaySamples, rightPlan.firstRead, run, rightEcho)))
                run /= 2;

            if (run >= shortestRun)
            {
                writePingPongRun (leftLine.samples + leftLine.write, rightLine.samples + rightLine.write,
                                  left + done, right + done, leftEcho, rightEcho, run, frame, pingPong);
                advance (leftLine, run);
                advance (rightLine, run);
                done += run;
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
                            channels[c] + start, count, frame);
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
    settledPingPong (leftLine, rightLine, channels[0] + n, channels[1] + n, numSamples - n, frame, blend);
    settledOwnLines (channels, 2, numChannels, n, numSamples - n, frame);
}
