/*
 * Defines the editor's nested look-and-feel. Both constructors and the destructor leave it in its
 * default-constructed state, and its overrides for button backgrounds, labels and rotary sliders
 * take their arguments without painting anything.
 */
#include "PluginEditor.h"

BrevaneAudioProcessorEditor::DarkLookAndFeel::DarkLookAndFeel() = default;

BrevaneAudioProcessorEditor::DarkLookAndFeel::DarkLookAndFeel (const juce::File&) {}

BrevaneAudioProcessorEditor::DarkLookAndFeel::~DarkLookAndFeel() = default;

void BrevaneAudioProcessorEditor::DarkLookAndFeel::drawButtonBackground (juce::Graphics&, juce::Button&,
                                                                         const juce::Colour&, bool, bool)
{
}

void BrevaneAudioProcessorEditor::DarkLookAndFeel::drawLabel (juce::Graphics&, juce::Label&) {}

void BrevaneAudioProcessorEditor::DarkLookAndFeel::drawRotarySlider (juce::Graphics&, int, int, int, int, float,
                                                                     float, float, juce::Slider&)
{
}
