#include "PluginProcessor.h"

#include <cmath>
#include <limits>

// The triplet lengths are the decimals 1.333, 0.667 and 0.333 as single-precision numbers, so a
// triplet is not exactly two thirds of its plain division; saved sessions depend on these values.
const std::array<double, 11> BrevaneAudioProcessor::beatDivisionLengths{
    4.0, 2.0, 1.0, 0.5, 0.25, 3.0, 1.5, 0.75, (double)1.333f, (double)0.667f, (double)0.333f};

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
    return (int)std::ceil (2.0 * sampleRate) + 1;
}

int smoothingStepsFor (double sampleRate)
{
    if (!(sampleRate > 0.0))
        return 0;
    return (int)std::floor (smoothingSeconds * sampleRate);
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

FrameControls nextFrameControls (Ramp& delayTime, Ramp& feedback, Ramp& mix, Ramp& gain, float sampleRate,
                                 float longestDelay)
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

    return {delaySamples, juce::jlimit (0.0f, maxFeedback, feedbackNow), std::cos (mixNow * halfPi),
            std::sin (mixNow * halfPi), gainNow};
}

float readDelayed (const std::vector<float>& line, int length, int write, float delaySamples)
{
    auto read = (float)write - delaySamples;
    while (read < 0.0f)
        read += (float)length;

    const auto i0 = (int)std::floor (read);
    const auto fraction = read - (float)i0;
    const auto s0 = line[(size_t)(i0 % length)];
    const auto s1 = line[(size_t)((i0 + 1) % length)];
    return s0 + fraction * (s1 - s0);
}

// A NaN or infinity from upstream (or a sum that overflows) would circulate in the line for ever and
// silence every echo after it; storing 0 in its place lets the echoes return as soon as the input does.
void writeAndAdvance (std::vector<float>& line, int length, int& write, float value)
{
    line[(size_t)write] = std::isfinite (value) ? value : 0.0f;
    write = (write + 1) % length;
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
} // namespace

void BrevaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    delayBufferLength = delayLineLengthFor (sampleRate);
    numDelayChannels = getTotalNumInputChannels();

    delayBuffers.clear();
    delayBuffers.resize ((size_t)numDelayChannels, std::vector<float> ((size_t)delayBufferLength, 0.0f));
    writePositions.assign ((size_t)numDelayChannels, 0);

    const auto steps = smoothingStepsFor (sampleRate);
    for (auto* smoothed :
         {&smoothedDelayTime, &smoothedFeedback, &smoothedMix, &smoothedOutputGain, &smoothedPingPong})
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
    const auto beats = (division > -1.0f && division < 11.0f) ? beatDivisionLengths[(size_t)(int)division]
                                                              : defaultBeatLength;
    return limitedToDelayRange ((float)(beats / currentBpm * 60000.0));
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
    setTarget (smoothedOutputGain, linearGainOf (outputGainValue->load()));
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

    auto& line = delayBuffers[(size_t)channel];
    auto& write = writePositions[(size_t)channel];
    const auto echo = readDelayed (line, delayBufferLength, write, delaySamples);
    writeAndAdvance (line, delayBufferLength, write, input + echo * feedback);
    return echo;
}

void BrevaneAudioProcessor::processOwnLines (float* const* channels, int numChannels, int numSamples)
{
    const auto sampleRate = (float)getSampleRate();
    const auto longestDelay = (float)(delayBufferLength - 1);

    for (int n = 0; n < numSamples; ++n)
    {
        const auto frame = nextFrameControls (smoothedDelayTime, smoothedFeedback, smoothedMix,
                                              smoothedOutputGain, sampleRate, longestDelay);
        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = channels[c][n];
            const auto y = throughOwnLine (c, x, frame.delaySamples, frame.feedback);
            channels[c][n] = mixedOutput (x, y, frame);
        }
    }
}

// The left line takes the mid of the input plus the right line's echo, the right line only the left
// line's echo, so repeats alternate left and right starting on the left. Both routings are computed and
// blended by the switch's ramp: a toggle glides, and what the lines already hold keeps circulating.
void BrevaneAudioProcessor::processPingPong (float* const* channels, int numChannels, int numSamples)
{
    const auto sampleRate = (float)getSampleRate();
    const auto longestDelay = (float)(delayBufferLength - 1);
    auto& leftLine = delayBuffers[0];
    auto& rightLine = delayBuffers[1];
    auto& leftWrite = writePositions[0];
    auto& rightWrite = writePositions[1];
    const auto length = delayBufferLength;

    for (int n = 0; n < numSamples; ++n)
    {
        const auto frame = nextFrameControls (smoothedDelayTime, smoothedFeedback, smoothedMix,
                                              smoothedOutputGain, sampleRate, longestDelay);
        const auto pingPong = smoothedPingPong.getNextValue();

        const auto xLeft = channels[0][n];
        const auto xRight = channels[1][n];
        const auto yLeft = readDelayed (leftLine, length, leftWrite, frame.delaySamples);
        const auto yRight = readDelayed (rightLine, length, rightWrite, frame.delaySamples);

        const auto leftInput = blended (xLeft + yLeft * frame.feedback,
                                        (xLeft + xRight) * 0.5f + yRight * frame.feedback, pingPong);
        const auto rightInput = blended (xRight + yRight * frame.feedback, yLeft * frame.feedback, pingPong);
        writeAndAdvance (leftLine, length, leftWrite, leftInput);
        writeAndAdvance (rightLine, length, rightWrite, rightInput);

        channels[0][n] = mixedOutput (xLeft, yLeft, frame);
        channels[1][n] = mixedOutput (xRight, yRight, frame);

        for (int c = 2; c < numChannels; ++c)
        {
            const auto x = channels[c][n];
            const auto y = throughOwnLine (c, x, frame.delaySamples, frame.feedback);
            channels[c][n] = mixedOutput (x, y, frame);
        }
    }
}

double BrevaneAudioProcessor::getTailLengthSeconds() const
{
    // With feedback the echoes outlast any one delay by minutes; a finite tail would let a host
    // suspend the plug-in or end a render while they are still sounding.
    return std::numeric_limits<double>::infinity();
}
