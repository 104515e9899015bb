#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

/** Parameter IDs; these strings are what hosts hash into automation IDs and what saved states carry. */
namespace ParameterIds
{
    inline constexpr const char* delayTime = "delayTime";
    inline constexpr const char* delayMode = "delayMode";
    inline constexpr const char* delayBeats = "delayBeats";
    inline constexpr const char* feedback = "feedback";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* outputGain = "outputGain";
    inline constexpr const char* pingPong = "pingPong";
} // namespace ParameterIds

/** The stereo delay: parameters, saved state and the delay engine. */
class BrevaneAudioProcessor : public juce::AudioProcessor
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

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The seven parameters, in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Note lengths in quarter-note beats, indexed like the "Beat Division" choices. */
    static const std::array<double, 11> beatDivisionLengths;

    juce::AudioProcessorValueTreeState apvts;

private:
    /** Target delay time in ms for this block; also picks up the host tempo. */
    float computeTargetDelayTimeMs();

    std::vector<std::vector<float>> delayBuffers;
    std::vector<int> writePositions;
    int delayBufferLength = 0;
    int numDelayChannels = 0;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedDelayTime { 500.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedFeedback { 0.5f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedMix { 0.5f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedOutputGain { 1.0f };

    double currentBpm = 120.0;

    // Raw parameter values, looked up once here so a block never searches the tree.
    std::atomic<float>* delayTimeValue = apvts.getRawParameterValue (ParameterIds::delayTime);
    std::atomic<float>* delayModeValue = apvts.getRawParameterValue (ParameterIds::delayMode);
    std::atomic<float>* delayBeatsValue = apvts.getRawParameterValue (ParameterIds::delayBeats);
    std::atomic<float>* feedbackValue = apvts.getRawParameterValue (ParameterIds::feedback);
    std::atomic<float>* mixValue = apvts.getRawParameterValue (ParameterIds::mix);
    std::atomic<float>* outputGainValue = apvts.getRawParameterValue (ParameterIds::outputGain);

    /** Keeps the last tempo the host reported. */
    void updateHostTempo();

    /** Sample loops of processBlock: each channel feeding its own line, or the first two lines
        cross-fed for ping-pong (blended while the switch glides). */
    void processOwnLines (float* const* channels, int numChannels, int numSamples);
    void processPingPong (float* const* channels, int numChannels, int numSamples);
    /** Reads the channel's own line and feeds it its input plus the fed-back echo; returns the echo. */
    float throughOwnLine (int channel, float input, float delaySamples, float feedback);

    /** 0 routes each channel into its own line, 1 is ping-pong; glides between them on a toggle. */
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedPingPong { 0.0f };
    std::atomic<float>* pingPongValue = apvts.getRawParameterValue (ParameterIds::pingPong);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrevaneAudioProcessor)
};
