#include "support/EditorTestSupport.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
    using namespace EditorTestSupport;

    /** Seconds the message thread keeps busy; VELK_THREADS_SECONDS makes it longer. */
    double runSeconds()
    {
        return juce::SystemStats::getEnvironmentVariable ("VELK_THREADS_SECONDS", "3").getDoubleValue();
    }

    /** A host's audio thread: blocks of noise through processBlock under the callback lock, as the VST3
        client runs it, until told to stop. */
    class AudioThread
    {
    public:
        explicit AudioThread (BrevaneAudioProcessor& p)
            : processor (p)
            , thread ([this] { run(); })
        {
        }

        ~AudioThread() { stop(); }

        void stop()
        {
            keepGoing = false;
            if (thread.joinable())
                thread.join();
        }

        std::atomic<int> blocks { 0 };
        std::atomic<int> nonFiniteSamples { 0 };

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            juce::Random random (3);
            while (keepGoing)
            {
                buffer.setSize (2, 1 + random.nextInt (512), false, false, true);
                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < buffer.getNumSamples(); ++n)
                        buffer.setSample (c, n, random.nextFloat() * 2.0f - 1.0f);
                {
                    const juce::ScopedLock lock (processor.getCallbackLock());
                    processor.processBlock (buffer, midi);
                }
                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < buffer.getNumSamples(); ++n)
                        if (!std::isfinite (buffer.getSample (c, n)))
                            ++nonFiniteSamples;
                ++blocks;
            }
        }

        BrevaneAudioProcessor& processor;
        std::atomic<bool> keepGoing { true };
        std::thread thread;
    };

    /** One opening of the window: paint it, move every control, switch both switches, save and restore the
        state and automate, with the message loop running in between, then close it. */
    void openUseAndClose (BrevaneAudioProcessor& processor, juce::Random& random)
    {
        auto editor = std::make_unique<BrevaneAudioProcessorEditor> (
            processor, TestPaths::sourceDir().getChildFile ("Resources"));
        EditorControls controls (*editor, processor);
        ASSERT_TRUE (editor->createComponentSnapshot (editor->getLocalBounds()).isValid());

        for (auto& [id, slider] : controls.sliders)
            slider->setValue (slider->getMinimum() +
                                  random.nextDouble() * (slider->getMaximum() - slider->getMinimum()),
                              juce::sendNotificationSync);
        for (auto* button : { controls.modeButton, controls.pingPongButton })
            if (button != nullptr)
                button->triggerClick();
        pumpFor (5);

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
        pumpFor (5);
        processor.setStateInformation (state.getData(), (int) state.getSize());

        ASSERT_TRUE (editor->createComponentSnapshot (editor->getLocalBounds()).isValid());
        pumpFor (5);
    }
} // namespace

// Run under ThreadSanitizer in CI (build-tsan), where any data race between the two threads fails it.
TEST (EditorWhileProcessing, OpeningUsingAndClosingTheEditorDuringPlaybackIsSafe)
{
    BrevaneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    AudioThread audio (processor);
    juce::Random random (5);
    int openings = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (runSeconds());
    // At least a few openings however slow the machine (ThreadSanitizer slows it a lot).
    while (std::chrono::steady_clock::now() < end || openings < 3)
    {
        openUseAndClose (processor, random);
        ++openings;
    }
    audio.stop();

    EXPECT_GT (audio.blocks.load(), openings) << "the audio thread kept running throughout";
    EXPECT_EQ (audio.nonFiniteSamples.load(), 0);
    std::cout << openings << " openings of the editor while " << audio.blocks.load() << " blocks ran\n";
}
