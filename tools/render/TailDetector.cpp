/*
 * Watches tail output sample by sample, counting how long every channel has stayed below the
 * threshold gain; isFinished reports done once that quiet run reaches the hold length or the
 * samples seen reach the cap.
 */
#include "TailDetector.h"

TailDetector::TailDetector (double sampleRate, float thresholdDecibels, double holdSeconds, double capSeconds)
    : threshold (juce::Decibels::decibelsToGain (thresholdDecibels))
    , holdSamples ((juce::int64) (holdSeconds * sampleRate))
    , capSamples ((juce::int64) (capSeconds * sampleRate))
{
}

void TailDetector::observe (const juce::AudioBuffer<float>& block, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        auto quiet = true;
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            quiet = quiet && std::abs (block.getSample (channel, i)) < threshold; // NaN counts as loud

        // A loud sample on any channel resets the quiet run to zero.
        quietSamples = quiet ? quietSamples + 1 : 0;
    }
    seenSamples += numSamples;
}

bool TailDetector::isFinished() const noexcept
{
    return quietSamples >= holdSamples || seenSamples >= capSamples;
}
