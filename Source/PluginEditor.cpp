/*
 * Builds the plug-in window at 700 by 400 pixels around a visualizer bound to the processor, and
 * fills the background black.
 */
#include "PluginEditor.h"

BrevaneAudioProcessorEditor::BrevaneAudioProcessorEditor (BrevaneAudioProcessor& p)
    : AudioProcessorEditor (p)
    , audioProcessor (p)
    , delayVisualizer (p)
{
    setSize (700, 400);
}

// The File argument is ignored; construction delegates entirely to the processor-only constructor.
BrevaneAudioProcessorEditor::BrevaneAudioProcessorEditor (BrevaneAudioProcessor& p, const juce::File&)
    : BrevaneAudioProcessorEditor (p)
{
}

BrevaneAudioProcessorEditor::~BrevaneAudioProcessorEditor() = default;

void BrevaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void BrevaneAudioProcessorEditor::resized() {}
