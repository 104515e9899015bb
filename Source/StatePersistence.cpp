#include "PluginProcessor.h"

void BrevaneAudioProcessor::getStateInformation (juce::MemoryBlock&) {}

void BrevaneAudioProcessor::setStateInformation (const void*, int) {}
