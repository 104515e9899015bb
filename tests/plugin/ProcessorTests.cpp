/*
 * Checks the processor's fixed description (name, MIDI flags, editor, state tree type, undo
 * manager), its single stereo input and output bus, which bus layouts it accepts, and how its one
 * program behaves. The program test pushes every parameter to the far end of its range. It then
 * applies one action per case to a fresh processor and compares each parameter against either its
 * default or its moved value. A small helper builds bus layouts from lists of channel sets, so the
 * layout cases read as a table.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
    using Set = juce::AudioChannelSet;

    // Adds one bus per listed channel set, in order; an empty list gives no bus at all on that
    // side, which is how the "no input bus" and "no output bus" cases are made.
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
    // The state tree's type and the processor's name are different strings, so each is checked as
    // it stands.
    EXPECT_EQ (processor.apvts.state.getType().toString(), "Brevane");
    // With no undo manager, parameter changes made through the tree are not recorded for undo.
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
    // Only an equal mono or stereo set on both sides passes; a mismatch, a disabled or absent bus,
    // or a wider set such as 5.1 or LCR is refused, and each row carries a label so a failure
    // names it.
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

TEST (ProcessorPrograms, DefaultTakesEverySettingBackAndNothingElseDoes)
{
    // Every setting at the end of its range away from its default (which a saved state keeps exactly), as
    // after a preset such as "Ambient Wash"; and that state saved.
    const auto moveEverySetting = [] (BrevaneAudioProcessor& p)
    {
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
    };
    // Saved once from a separate processor before the cases run; the last case loads it over a
    // program selection.
    juce::MemoryBlock movedState;
    {
        BrevaneAudioProcessor source;
        moveEverySetting (source);
        source.getStateInformation (movedState);
    }

    struct Case
    {
        const char* what;
        std::function<void (BrevaneAudioProcessor&)> act;
        bool backToDefaults;
    };
    // Only selecting program 0 restores the defaults; an index out of range, a rename, or a state
    // loaded after the selection must leave the moved values in place.
    const Case cases[] = {
        { "Default chosen", [] (BrevaneAudioProcessor& p) { p.setCurrentProgram (0); }, true },
        { "a program past the one there is", [] (BrevaneAudioProcessor& p) { p.setCurrentProgram (1); },
          false },
        { "a negative program", [] (BrevaneAudioProcessor& p) { p.setCurrentProgram (-1); }, false },
        { "the program renamed", [] (BrevaneAudioProcessor& p) { p.changeProgramName (0, "Renamed"); },
          false },
        { "the program selected, then the saved state loaded, as a host restores a project",
          [&movedState] (BrevaneAudioProcessor& p)
          {
              p.setCurrentProgram (0);
              p.setStateInformation (movedState.getData(), (int) movedState.getSize());
          },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrevaneAudioProcessor processor;
        EXPECT_EQ (processor.getNumPrograms(), 1);
        EXPECT_EQ (processor.getProgramName (0), "Default");
        // Names asked for outside the single program come back empty rather than failing.
        EXPECT_EQ (processor.getProgramName (1), "");
        EXPECT_EQ (processor.getProgramName (-1), "");

        moveEverySetting (processor);
        std::vector<float> moved;
        for (auto* parameter : processor.getParameters())
        {
            moved.push_back (parameter->getValue());
            // Stops the case if some parameter did not move, since comparing it against its
            // default afterwards would then prove nothing.
            ASSERT_NE (moved.back(), parameter->getDefaultValue()) << parameter->getName (64);
        }

        c.act (processor);
        // Whatever the action, the current program stays 0 and keeps its name, so the rename
        // leaves no visible trace.
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (0), "Default");
        const auto& parameters = processor.getParameters();
        // Exact float equality is intended: setting a value and reloading a saved state must both
        // reproduce it bit for bit.
        for (size_t i = 0; i < moved.size(); ++i)
            EXPECT_EQ (parameters[(int) i]->getValue(),
                       c.backToDefaults ? parameters[(int) i]->getDefaultValue() : moved[i])
                << parameters[(int) i]->getName (64);
    }
}
