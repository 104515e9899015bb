#include "plugin/PluginProcessor.h"

#include "gui/PluginEditor.h"
#include "plugin/Lv2PortUnits.h"
#include "state/StatePersistence.h"

#include <limits>

namespace
{
    constexpr float shortestDelayMs = 1.0f;
    constexpr float longestDelayMs = 2000.0f;
    constexpr double defaultBeatLength = 1.0;

    float limitedToDelayRange (float ms)
    {
        if (ms < shortestDelayMs)
            return shortestDelayMs;
        if (ms > longestDelayMs)
            return longestDelayMs;
        return ms;
    }
} // namespace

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

void BrevaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // Beats mode also starts from the free time: the first block glides to the synchronised one.
    engine.prepare (sampleRate, getTotalNumInputChannels(), controlsWithDelay (delayTimeValue->load()));
}

void BrevaneAudioProcessor::releaseResources()
{
    engine.release();
}

void BrevaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    updateHostTempo();
    const auto controls = controlsWithDelay (targetDelayTimeMs());

    const auto numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const auto numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    engine.process (buffer.getArrayOfWritePointers(), numInputs, numOutputs, buffer.getNumSamples(),
                    controls);
}

DelayControls BrevaneAudioProcessor::controlsWithDelay (float delayTimeMs) const
{
    DelayControls controls;
    controls.delayTimeMs = delayTimeMs;
    controls.feedback = feedbackValue->load();
    controls.mix = mixValue->load();
    controls.outputGainDb = outputGainValue->load();
    controls.pingPong = pingPongValue->load() >= 0.5f;
    return controls;
}

void BrevaneAudioProcessor::updateHostTempo()
{
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            if (const auto bpm = position->getBpm())
                currentBpm = *bpm;
}

float BrevaneAudioProcessor::targetDelayTimeMs() const
{
    if (delayModeValue->load() <= 0.5f)
        return delayTimeValue->load();

    const auto division = delayBeatsValue->load();
    const auto isDivision = division > -1.0f && division < (float) beatDivisions.size();
    const auto beats = isDivision ? beatDivisions[(size_t) (int) division].beats : defaultBeatLength;
    return limitedToDelayRange ((float) (beats / currentBpm * 60000.0));
}

double BrevaneAudioProcessor::getTailLengthSeconds() const
{
    // With feedback the echoes outlast any one delay by minutes; a finite tail would let a host
    // suspend the plug-in or end a render while they are still sounding.
    return std::numeric_limits<double>::infinity();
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

void BrevaneAudioProcessor::setCurrentProgram (int index)
{
    // The one program is the defaults, so choosing "Default" from a host's preset list takes every setting
    // back to them. Only such a choice reaches here: the LV2 client calls this for its program preset and
    // never for a saved state (which carries no program number), and the VST3 client has no program
    // parameter while there is a single program. A host that selects the program before handing over a
    // saved state still ends up with that state.
    if (index != 0)
        return;

    for (auto* parameter : getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

const juce::String BrevaneAudioProcessor::getProgramName (int index)
{
    // Hosts and the VST3 validator expect the single program to carry a name.
    return index == 0 ? "Default" : juce::String();
}

void BrevaneAudioProcessor::changeProgramName (int, const juce::String&) {}

void BrevaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    StatePersistence::save (apvts, destData);
}

void BrevaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    lastStateLoaded = StatePersistence::load (apvts, data, sizeInBytes);
}

bool BrevaneAudioProcessor::lastStateWasLoaded() const noexcept
{
    return lastStateLoaded;
}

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

const char* BrevaneAudioProcessor::lv2PluginClass() const noexcept
{
    return "DelayPlugin";
}

Lv2PortDescription::PortUnit
BrevaneAudioProcessor::lv2PortUnitOf (const juce::AudioProcessorParameter& parameter) const noexcept
{
    if (const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter))
        for (const auto& shown : lv2PortUnits)
            if (withId->paramID == shown.id)
                return { shown.lv2Unit, shown.portValuePerValue };
    return {};
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrevaneAudioProcessor();
}
