#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Decides when a plug-in's output has rung out: it must stay below a threshold for a hold time,
    and rendering stops at a cap whatever happens. */
class TailDetector
{
public:
    TailDetector (double sampleRate, float thresholdDecibels, double holdSeconds, double capSeconds);

    /** Feeds the next block of tail output. */
    void observe (const juce::AudioBuffer<float>& block, int numSamples);

    bool isFinished() const noexcept;

private:
    float threshold;
    juce::int64 holdSamples;
    juce::int64 capSamples;
    juce::int64 quietSamples = 0;
    juce::int64 seenSamples = 0;
};
