#include "dsp/DelayEngine.h"

#include "dsp/FrameMath.h"
#include "dsp/ReadPosition.h"

#include <juce_audio_basics/juce_audio_basics.h>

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

    // A new target that is this close to the present one must not restart a running ramp.
    bool isSameTarget (float a, float b)
    {
        if (!std::isfinite (a) || !std::isfinite (b))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference < std::numeric_limits<float>::min() ||
               difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    void setTarget (LinearRamp& ramp, float target)
    {
        if (!isSameTarget (ramp.targetValue(), target))
            ramp.aimAt (target);
    }

    // Written with selections rather than branches, so the loops over a stretch's frames vectorise; the
    // comparisons are those of the branches they replace, NaN included.
    float delaySamplesAt (float timeMs, float sampleRate, float longest)
    {
        const auto delaySamples = timeMs * 0.001f * sampleRate;
        const auto notTooLong = delaySamples > longest ? longest : delaySamples;
        return notTooLong >= 1.0f ? notTooLong : 1.0f; // also catches NaN
    }

    float limitedFeedback (float feedback)
    {
        return feedback < 0.0f ? 0.0f : (maxFeedback < feedback ? maxFeedback : feedback);
    }

    float linearGainOf (float decibels)
    {
        return juce::Decibels::decibelsToGain (decibels);
    }

    float pingPongBlendOf (bool pingPong)
    {
        return pingPong ? 1.0f : 0.0f;
    }

    using FrameMath::fedBack;
    using FrameMath::interpolated;
    using FrameMath::lineSample;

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
        return interpolated (line.samples[wrappedIndex (i0, line.length)],
                             line.samples[wrappedIndex (i0 + 1, line.length)], fraction);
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
        return FrameMath::mixed (dry, echo, frame.dryWeight, frame.wetWeight, frame.gain);
    }

    /** One sample of a channel through its own line, in place. */
    void ownLineFrame (LineCursor& line, float& sample, const Frame& frame)
    {
        const auto x = sample;
        const auto y = readDelayed (line, frame.delaySamples);
        writeAndAdvance (line, fedBack (x, y, frame.feedback));
        sample = mixedOutput (x, y, frame);
    }

    /** One sample frame of the two cross-fed lines, in place. */
    void pingPongFrame (LineCursor& leftLine, LineCursor& rightLine, float& left, float& right,
                        const Frame& frame, float pingPong)
    {
        const FrameMath::Pair<float> dry { left, right };
        const FrameMath::Pair<float> echo { readDelayed (leftLine, frame.delaySamples),
                                            readDelayed (rightLine, frame.delaySamples) };
        const auto input =
            FrameMath::pingPongLineInputs (dry, echo, frame.feedback, pingPong, 1.0f - pingPong);
        writeAndAdvance (leftLine, input.left);
        writeAndAdvance (rightLine, input.right);

        const auto output =
            FrameMath::pingPongOutputs (dry, echo, frame.dryWeight, frame.wetWeight, frame.gain);
        left = output.left;
        right = output.right;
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
        return (ramps.isMoving() || ...);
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

    delayTime.jumpTo (initial.delayTimeMs);
    feedback.jumpTo (initial.feedback);
    mix.jumpTo (initial.mix);
    outputGain.jumpTo (linearGainOf (initial.outputGainDb));
    pingPong.jumpTo (pingPongBlendOf (initial.pingPong));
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
    const auto pingPongAudible = pingPong.isMoving() || pingPong.currentValue() != 0.0f;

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

float DelayEngine::longestDelay() const
{
    return (float) (lineLength - 1);
}

void DelayEngine::updateMixWeights (LastResult& weights, float mix)
{
    if (!weights.isCurrentFor (mix))
    {
        weights.first = std::cos (mix * halfPi);
        weights.second = std::sin (mix * halfPi);
    }
}

DelayEngine::Frame DelayEngine::nextFrame()
{
    const auto delaySamples = delaySamplesAt (delayTime.next(), sampleRate, longestDelay());
    const auto feedbackNow = feedback.next();
    const auto mixNow = mix.next();
    const auto gainNow = outputGain.next();

    updateMixWeights (mixWeights, mixNow);

    return { delaySamples, limitedFeedback (feedbackNow), mixWeights.first, mixWeights.second, gainNow };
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

// Stretches of frames while a ramp moves; once all rest, the rest of the block goes in runs.
void DelayEngine::processOwnLines (float* const* channels, int numChannels, int numSamples)
{
    int n = 0;
    while (n < numSamples && anyMoving (delayTime, feedback, mix, outputGain))
    {
        const auto count = stepRamps (numSamples - n, false);
        for (int c = 0; c < numChannels; ++c)
            ownLineStretch (c, channels[c] + n);
        n += count;
    }
    if (n == numSamples)
        return;

    settledOwnLines (channels, 0, numChannels, n, numSamples - n, nextFrame());
}

// The first two channels through the cross-fed lines (FrameMath::pingPongLineInputs). Both routings are
// computed and blended by the switch's ramp: a toggle glides, and what the lines already hold keeps
// circulating.
void DelayEngine::processPingPong (float* const* channels, int numChannels, int numSamples)
{
    int n = 0;
    while (n < numSamples && anyMoving (delayTime, feedback, mix, outputGain, pingPong))
    {
        const auto count = stepRamps (numSamples - n, true);
        pingPongStretch (channels[0] + n, channels[1] + n);
        for (int c = 2; c < numChannels; ++c)
            ownLineStretch (c, channels[c] + n);
        n += count;
    }
    if (n == numSamples)
        return;

    LineCursor leftLine { lines[0].data(), lineLength, writePositions[0] };
    LineCursor rightLine { lines[1].data(), lineLength, writePositions[1] };
    const auto frame = nextFrame();
    const auto blend = pingPong.next();
    settledPingPong (leftLine, rightLine, channels[0] + n, channels[1] + n, numSamples - n, frame, blend,
                     *kernels);
    settledOwnLines (channels, 2, numChannels, n, numSamples - n, frame);
}

int DelayEngine::stepRamps (int wanted, bool withPingPong)
{
    // A ramp moves for as many frames as it has steps left, so the stretch lasts as long as the longest.
    auto stepsLeft =
        std::max ({ delayTime.stepsLeft(), feedback.stepsLeft(), mix.stepsLeft(), outputGain.stepsLeft() });
    if (withPingPong)
        stepsLeft = std::max (stepsLeft, pingPong.stepsLeft());
    const auto count = std::min ({ wanted, stretchCapacity, stepsLeft });
    const auto mixMoves = mix.isMoving();
    const auto delaySteps = delayTime.stepsLeft();

    // All ramps in one loop: each adds its step to its own value, so the additions overlap instead of one
    // ramp's chain of additions waiting for another's. Local copies stay in registers.
    auto time = delayTime, feedbackRamp = feedback, mixRamp = mix, gainRamp = outputGain,
         blendRamp = pingPong;
    for (int k = 0; k < count; ++k)
    {
        stretch.delaySamples[(size_t) k] = time.next();
        stretch.feedback[(size_t) k] = feedbackRamp.next();
        stretch.wetWeight[(size_t) k] = mixRamp.next();
        stretch.gain[(size_t) k] = gainRamp.next();
        if (withPingPong)
            stretch.blend[(size_t) k] = blendRamp.next();
    }
    delayTime = time;
    feedback = feedbackRamp;
    mix = mixRamp;
    outputGain = gainRamp;
    pingPong = blendRamp;

    // From the ramps' units to the frames', as nextFrame() does it.
    const auto rate = sampleRate, longest = longestDelay();
    for (int k = 0; k < count; ++k)
    {
        stretch.delaySamples[(size_t) k] = delaySamplesAt (stretch.delaySamples[(size_t) k], rate, longest);
        stretch.feedback[(size_t) k] = limitedFeedback (stretch.feedback[(size_t) k]);
    }
    mixWeightsInto (stretch, count, mixMoves);

    // A linear ramp runs one way until its last step puts it exactly on its target, which may lie a rounding
    // short of where the additions had got to; so the shortest delay of the stretch is at one of its ends or
    // in the frame before that last step.
    const auto beforeLastStep = (size_t) juce::jlimit (0, count - 1, delaySteps - 2);
    stretch.shortestDelay = std::min ({ stretch.delaySamples[0], stretch.delaySamples[beforeLastStep],
                                        stretch.delaySamples[(size_t) count - 1] });
    stretch.count = count;
    return count;
}

void DelayEngine::mixWeightsInto (Stretch& frames, int count, bool mixMoves)
{
    auto weights = mixWeights; // a local copy: the stores to the arrays could otherwise alias it
    for (int k = 0; k < count; ++k)
    {
        updateMixWeights (weights, frames.wetWeight[(size_t) k]);
        frames.dryWeight[(size_t) k] = weights.first;
        frames.wetWeight[(size_t) k] = weights.second;
        if (!mixMoves)
        {
            std::fill (frames.dryWeight.begin() + 1, frames.dryWeight.begin() + count, weights.first);
            std::fill (frames.wetWeight.begin() + 1, frames.wetWeight.begin() + count, weights.second);
            break;
        }
    }
    mixWeights = weights;
}

// Frame k of a stretch reads behind its write index by at least the shortest delay, so when that exceeds
// the stretch every read lands before the stretch's first write (or, wrapped, after its last), and all reads
// may go first. Lines too long for floats to count samples exactly go frame by frame.
bool DelayEngine::readsPrecedeWrites (int count) const
{
    constexpr int exactFloatIntegers = 1 << 24;
    return lineLength < exactFloatIntegers && stretch.shortestDelay >= (float) (count + 2);
}

void DelayEngine::locateReads (StretchReads& reads, int write, int first, int count) const
{
    const auto length = lineLength;
    const auto lengthAsFloat = (float) length;
    for (int k = 0; k < count; ++k)
    {
        // ReadPosition::of() and the wrapped indices of readDelayed(), branch-free so the loop vectorises:
        // a delay below the line's length needs at most one wrap.
        auto read = (float) (write + k) - stretch.delaySamples[(size_t) (first + k)];
        read += read < 0.0f ? lengthAsFloat : 0.0f;
        const auto i0 = (int) read;
        reads.fraction[(size_t) k] = read - (float) i0;
        reads.index[(size_t) k] = i0 < length ? i0 : i0 - length;
        reads.nextIndex[(size_t) k] = i0 + 1 < length ? i0 + 1 : i0 + 1 - length;
    }
}

void DelayEngine::readEchoes (StretchReads& reads, const float* line, int count) const
{
    for (int k = 0; k < count; ++k)
        reads.echo[(size_t) k] = interpolated (line[reads.index[(size_t) k]],
                                               line[reads.nextIndex[(size_t) k]], reads.fraction[(size_t) k]);
}

// Every pointer here reaches memory that no other one does (a line, a channel, an array of echoes), which
// lets the compiler vectorise without checking for overlaps.
void DelayEngine::writeOwnStretch (float* __restrict lineAtWrite, float* __restrict samples,
                                   const float* __restrict echo, const Stretch& frames, int first, int count)
{
    for (int k = 0; k < count; ++k)
    {
        const auto i = (size_t) (first + k);
        const auto x = samples[k];
        const auto y = echo[k];
        lineAtWrite[k] = lineSample (fedBack (x, y, frames.feedback[i]));
        samples[k] = FrameMath::mixed (x, y, frames.dryWeight[i], frames.wetWeight[i], frames.gain[i]);
    }
}

void DelayEngine::writePingPongStretch (float* __restrict leftAtWrite, float* __restrict rightAtWrite,
                                        float* __restrict left, float* __restrict right,
                                        const float* __restrict leftEcho, const float* __restrict rightEcho,
                                        const Stretch& frames, int first, int count)
{
    for (int k = 0; k < count; ++k)
    {
        const auto i = (size_t) (first + k);
        const FrameMath::Pair<float> dry { left[k], right[k] }, echo { leftEcho[k], rightEcho[k] };
        const auto input = FrameMath::pingPongLineInputs (dry, echo, frames.feedback[i], frames.blend[i],
                                                          1.0f - frames.blend[i]);
        leftAtWrite[k] = lineSample (input.left);
        rightAtWrite[k] = lineSample (input.right);
        const auto output =
            FrameMath::pingPongOutputs (dry, echo, frames.dryWeight[i], frames.wetWeight[i], frames.gain[i]);
        left[k] = output.left;
        right[k] = output.right;
    }
}

void DelayEngine::ownLineStretch (int channel, float* samples)
{
    const auto& f = stretch;
    if (!hasLine (channel))
    {
        for (int k = 0; k < f.count; ++k)
            samples[k] = mixedOutput (samples[k], 0.0f, f.frameAt (k));
        return;
    }

    LineCursor line { lines[(size_t) channel].data(), lineLength, writePositions[(size_t) channel] };
    for (int done = 0; done < f.count;)
    {
        // Pieces that do not wrap the write index.
        const auto count = std::min (f.count - done, line.length - line.write);
        if (readsPrecedeWrites (count))
        {
            auto& reads = leftReads;
            locateReads (reads, line.write, done, count);
            readEchoes (reads, line.samples, count);
            writeOwnStretch (line.samples + line.write, samples + done, reads.echo.data(), f, done, count);
            advance (line, count);
        }
        else
        {
            for (int k = done; k < done + count; ++k)
                ownLineFrame (line, samples[k], f.frameAt (k));
        }
        done += count;
    }
}

void DelayEngine::pingPongStretch (float* left, float* right)
{
    const auto& f = stretch;
    LineCursor leftLine { lines[0].data(), lineLength, writePositions[0] };
    LineCursor rightLine { lines[1].data(), lineLength, writePositions[1] };
    for (int done = 0; done < f.count;)
    {
        const auto count =
            std::min ({ f.count - done, lineLength - leftLine.write, lineLength - rightLine.write });
        if (readsPrecedeWrites (count))
        {
            locateReads (leftReads, leftLine.write, done, count);
            locateReads (rightReads, rightLine.write, done, count);
            readEchoes (leftReads, leftLine.samples, count);
            readEchoes (rightReads, rightLine.samples, count);
            writePingPongStretch (leftLine.samples + leftLine.write, rightLine.samples + rightLine.write,
                                  left + done, right + done, leftReads.echo.data(), rightReads.echo.data(), f,
                                  done, count);
            advance (leftLine, count);
            advance (rightLine, count);
        }
        else
        {
            for (int k = done; k < done + count; ++k)
                pingPongFrame (leftLine, rightLine, left[k], right[k], f.frameAt (k), f.blend[(size_t) k]);
        }
        done += count;
    }
}
