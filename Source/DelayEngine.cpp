#include "PluginProcessor.h"

const std::array<double, 11> BrevaneAudioProcessor::beatDivisionLengths { 4.0, 2.0, 1.0, 0.5, 0.25, 3.0, 1.5,
                                                                           0.75, (double) 1.333f, (double) 0.667f,
                                                                           (double) 0.333f };

void BrevaneAudioProcessor::prepareToPlay (double, int) {}

void BrevaneAudioProcessor::releaseResources() {}

float BrevaneAudioProcessor::computeTargetDelayTimeMs()
{
    return 500.0f;
}

void BrevaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double BrevaneAudioProcessor::getTailLengthSeconds() const
{
    return 2.0;
}
