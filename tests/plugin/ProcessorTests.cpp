#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
    using Set = juce::AudioChannelSet;

    juce::AudioProcessor::BusesLayout layoutOf (std::initializer_list<Set> inputs,
                                                std::initializer_list<Set> outputs)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : inputs)
            layout.inputBuses.add (s);
        for (const auto& s : outputs)
            layout.outputBuses.add (s);
        return layout;
    }
} // namespace

TEST (ProcessorDescription, IdentityAndMidi)
{
    BrevaneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "VelkDelay");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.apvts.state.getType().toString(), "Brevane");
    EXPECT_EQ (processor.apvts.undoManager, nullptr);
}

TEST (ProcessorDescription, BusesAreStereoInputAndOutput)
{
    BrevaneAudioProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabled());
}

TEST (ProcessorDescription, OnlyMatchingMonoOrStereoLayoutsAreAccepted)
{
    BrevaneAudioProcessor processor;
    struct Case
    {
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
        const char* what;
    };
    const Case cases[] = {
        { layoutOf ({ Set::stereo() }, { Set::stereo() }), true, "stereo/stereo" },
        { layoutOf ({ Set::mono() }, { Set::mono() }), true, "mono/mono" },
        { layoutOf ({ Set::stereo() }, { Set::mono() }), false, "stereo/mono" },
        { layoutOf ({ Set::mono() }, { Set::stereo() }), false, "mono/stereo" },
        { layoutOf ({ Set::disabled() }, { Set::stereo() }), false, "disabled input" },
        { layoutOf ({}, { Set::stereo() }), false, "no input bus" },
        { layoutOf ({ Set::stereo() }, {}), false, "no output bus" },
        { layoutOf ({ Set::create5point1() }, { Set::create5point1() }), false, "5.1/5.1" },
        { layoutOf ({ Set::createLCR() }, { Set::createLCR() }), false, "LCR/LCR" },
        { layoutOf ({ Set::disabled() }, { Set::disabled() }), false, "both disabled" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST (ProcessorDescription, OneNamedProgramAndSwitchingDoesNothing)
{
    BrevaneAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getProgramName (5), "");
    EXPECT_EQ (processor.getProgramName (-1), "");

    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
}
