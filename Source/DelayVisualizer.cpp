/*
 * Binds the visualizer to the processor it shows. The destructor stops its timer so no callback
 * reaches a half-destroyed component.
 */
#include "PluginEditor.h"

BrevaneAudioProcessorEditor::DelayVisualizer::DelayVisualizer (BrevaneAudioProcessor& processor)
    : audioProcessor (processor)
{
}

BrevaneAudioProcessorEditor::DelayVisualizer::~DelayVisualizer()
{
    stopTimer();
}

void BrevaneAudioProcessorEditor::DelayVisualizer::paint (juce::Graphics&) {}

void BrevaneAudioProcessorEditor::DelayVisualizer::timerCallback() {}
