#include "support/MessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
    // A host may make an instance on its own thread while the plug-in's message thread runs (VST3 and LV2
    // on Linux). This parameter stands in for a slow moment in that construction: the first time its default
    // is read, which the parameter tree does while it adds the parameter, it takes longer than the tree's
    // first timer tick (100 ms).
    class SlowToAddParameter final : public juce::AudioParameterFloat
    {
    public:
        SlowToAddParameter()
            : juce::AudioParameterFloat (juce::ParameterID { "slow", 1 }, "Slow", 0.0f, 1.0f, defaultValue)
        {
        }

        float getDefaultValue() const override
        {
            if (!slowedDown.exchange (true))
                juce::Thread::sleep (300);
            return convertTo0to1 (defaultValue);
        }

    private:
        static constexpr float defaultValue = 0.25f;
        mutable std::atomic<bool> slowedDown { false };
    };

    class ProcessorWithATree final : public juce::AudioProcessor
    {
    public:
        ProcessorWithATree()
            : tree (*this, nullptr, "STATE", createLayout())
        {
        }

        juce::AudioProcessorValueTreeState tree;

        const juce::String getName() const override { return "tree"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

    private:
        static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
        {
            juce::AudioProcessorValueTreeState::ParameterLayout layout;
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "quick", 1 },
                                                                     "Quick", 0.0f, 1.0f, 0.75f));
            layout.add (std::make_unique<SlowToAddParameter>());
            return layout;
        }
    };
} // namespace

// The tree's timer writes each parameter's value into the tree. Started before the tree existed, its first
// tick could find the parameters added so far with no tree to write into, mark them written all the same, and
// leave the finished tree without their values (a JUCE assertion in a Debug build, a data race on the
// parameter table under ThreadSanitizer): a state saved from that tree lost the values.
TEST (ParameterTree, MadeOnAnotherThreadWhileTheMessageThreadRunsHoldsEveryValue)
{
    std::unique_ptr<ProcessorWithATree> processor;
    std::atomic<bool> made { false };
    std::thread hostThread (
        [&]
        {
            processor = std::make_unique<ProcessorWithATree>();
            made = true;
        });

    ASSERT_TRUE (MessagePump::pumpUntil ([&] { return made.load(); }, 5000));
    hostThread.join();
    MessagePump::pumpFor (300);

    const auto state = processor->tree.copyState();
    for (const auto* id : { "quick", "slow" })
    {
        const auto child = state.getChildWithProperty ("id", id);
        ASSERT_TRUE (child.isValid()) << id;
        EXPECT_TRUE (child.hasProperty ("value")) << "the tree holds no value for " << id;
    }
    EXPECT_FLOAT_EQ (processor->tree.getParameter ("quick")->getValue(), 0.75f);
}
