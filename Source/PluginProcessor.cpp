/*
 * Implements the host-facing side of the processor: stereo buses enabled by default, a parameter
 * tree built from the static layout, no MIDI in or out, and a single named program. The bus check
 * admits only matching mono or stereo layouts, and createPluginFilter is the factory the plug-in
 * wrapper calls for each instance.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"

// apvts is declared before the raw parameter pointers, so it is built, without an undo manager,
// before their initialisers look parameters up in it.
BrevaneAudioProcessor::BrevaneAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "Brevane", createParameterLayout())
{
}

BrevaneAudioProcessor::~BrevaneAudioProcessor() = default;

const juce::String BrevaneAudioProcessor::getName() const
{
    return "VelkDelay";
}

bool BrevaneAudioProcessor::acceptsMidi() const
{
    return false;
}

bool BrevaneAudioProcessor::producesMidi() const
{
    return false;
}

bool BrevaneAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* BrevaneAudioProcessor::createEditor()
{
    return new BrevaneAudioProcessorEditor (*this);
}

bool BrevaneAudioProcessor::hasEditor() const
{
    return true;
}

int BrevaneAudioProcessor::getNumPrograms()
{
    return 1;
}

int BrevaneAudioProcessor::getCurrentProgram()
{
    return 0;
}

void BrevaneAudioProcessor::setCurrentProgram (int) {}

const juce::String BrevaneAudioProcessor::getProgramName (int index)
{
    // Hosts and the VST3 validator expect the single program to carry a name.
    return index == 0 ? "Default" : juce::String();
}

void BrevaneAudioProcessor::changeProgramName (int, const juce::String&) {}

// An empty bus list counts as disabled, which fails the mono/stereo test for the output. The input
// must equal the output, so mono in with stereo out, or a disabled input, is refused.
bool BrevaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output =
        layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    const auto input =
        layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    return input == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrevaneAudioProcessor();
}
