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

float limitedToDelayRange (float ms)
{
    if (ms < shortestDelayMs)
        return shortestDelayMs;
    if (ms > longestDelayMs)
        return longestDelayMs;
    return ms;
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
    for (auto* smoothed : {&smoothedDelayTime, &smoothedFeedback, &smoothedMix, &smoothedOutputGain})
        smoothed->reset (steps);

    // Beats mode also starts from the free time: the first block glides to the synchronised one.
    smoothedDelayTime.setCurrentAndTargetValue (delayTimeValue->load());
    smoothedFeedback.setCurrentAndTargetValue (feedbackValue->load());
    smoothedMix.setCurrentAndTargetValue (mixValue->load());
    smoothedOutputGain.setCurrentAndTargetValue (linearGainOf (outputGainValue->load()));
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

    if (numInputs < 1 || numSamples < 1)
        return;

    const auto sampleRate = (float)getSampleRate();
    const auto longestDelay = (float)(delayBufferLength - 1);
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int n = 0; n < numSamples; ++n)
    {
        const auto timeMs = smoothedDelayTime.getNextValue();
        const auto feedback = smoothedFeedback.getNextValue();
        const auto mix = smoothedMix.getNextValue();
        const auto gain = smoothedOutputGain.getNextValue();

        auto delaySamples = timeMs * 0.001f * sampleRate;
        if (delaySamples > longestDelay)
            delaySamples = longestDelay;
        if (!(delaySamples >= 1.0f)) // also catches NaN
            delaySamples = 1.0f;

        const auto dryWeight = std::cos (mix * halfPi);
        const auto wetWeight = std::sin (mix * halfPi);

        for (int c = 0; c < numInputs; ++c)
        {
            const auto x = channels[c][n];
            auto y = 0.0f;

            if (c < numDelayChannels && delayBufferLength != 0)
            {
                auto& line = delayBuffers[(size_t)c];
                const auto length = delayBufferLength;
                const auto write = writePositions[(size_t)c];

                auto read = (float)write - delaySamples;
                while (read < 0.0f)
                    read += (float)length;

                const auto i0 = (int)std::floor (read);
                const auto fraction = read - (float)i0;
                const auto s0 = line[(size_t)(i0 % length)];
                const auto s1 = line[(size_t)((i0 + 1) % length)];
                y = s0 + fraction * (s1 - s0);

                line[(size_t)write] = x + y * juce::jlimit (0.0f, maxFeedback, feedback);
                writePositions[(size_t)c] = (write + 1) % length;
            }

            channels[c][n] = gain * (x * dryWeight + y * wetWeight);
        }
    }
}

double BrevaneAudioProcessor::getTailLengthSeconds() const
{
    // With feedback the echoes outlast any one delay by minutes; a finite tail would let a host
    // suspend the plug-in or end a render while they are still sounding.
    return std::numeric_limits<double>::infinity();
}
