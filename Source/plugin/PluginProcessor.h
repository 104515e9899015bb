#pragma once

#include "dsp/DelayEngine.h"
#include "plugin/Lv2PortDescription.h"
#include "plugin/Parameters.h"
#include "state/HostStateChecks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The stereo delay as hosts see it: buses, parameters and saved state. Once per block it turns the
    parameters and the host tempo into the engine's controls and lets the engine process the audio. */
class BrevaneAudioProcessor : public juce::AudioProcessor, public StateLoadOutcome, public Lv2PortDescription
{
public:
    BrevaneAudioProcessor();
    ~BrevaneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool lastStateWasLoaded() const noexcept override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    const char* lv2PluginClass() const noexcept override;
    PortUnit lv2PortUnitOf (const juce::AudioProcessorParameter&) const noexcept override;

    /** The seven parameters, in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState apvts;

private:
    /** The engine's controls as the parameters stand, with the given delay time. */
    DelayControls controlsWithDelay (float delayTimeMs) const;
    /** Keeps the last tempo the host reported. */
    void updateHostTempo();
    /** The delay time parameter, or in beats mode the chosen note length at the last reported tempo. */
    float targetDelayTimeMs() const;

    DelayEngine engine;
    double currentBpm = 120.0;
    bool lastStateLoaded = false;

    // Raw parameter values, looked up once here so a block never searches the tree.
    std::atomic<float>* delayTimeValue = apvts.getRawParameterValue (ParameterIds::delayTime);
    std::atomic<float>* delayModeValue = apvts.getRawParameterValue (ParameterIds::delayMode);
    std::atomic<float>* delayBeatsValue = apvts.getRawParameterValue (ParameterIds::delayBeats);
    std::atomic<float>* feedbackValue = apvts.getRawParameterValue (ParameterIds::feedback);
    std::atomic<float>* mixValue = apvts.getRawParameterValue (ParameterIds::mix);
    std::atomic<float>* outputGainValue = apvts.getRawParameterValue (ParameterIds::outputGain);
    std::atomic<float>* pingPongValue = apvts.getRawParameterValue (ParameterIds::pingPong);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrevaneAudioProcessor)
};
