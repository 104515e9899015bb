// States loaded through the VST3 door while the host automates the parameters on its audio thread. With no
// editor open, JUCE's client on Linux runs its own message thread, whose timer writes the parameters' values
// into the state tree while the host's thread loads a new one: the load must stay off those entries once the
// tree is the state. Built into the ThreadSanitizer tree, which reports any such race (scripts/test.sh).
// The module comes from VELK_VST3_MODULE.

#include "support/StateDocuments.h"
#include "support/Vst3MiniHost.h"
#include "support/Vst3TestModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using Bytes = std::vector<std::uint8_t>;

namespace
{
    using Vst3TestModule::module;
    using Vst3TestModule::parameterTitled;

    Bytes stateWithMix (const char* mix)
    {
        const auto block = StateDocuments::block (StateDocuments::document (
            std::string ("<PARAM id=\"mix\" value=\"") + mix + "\"/><PARAM id=\"feedback\" value=\"0.5\"/>"));
        return Bytes (block.begin(), block.end());
    }

    double seconds()
    {
        const char* text = std::getenv ("VELK_THREADS_SECONDS");
        return text != nullptr ? std::atof (text) : 2.0;
    }
} // namespace

TEST (Vst3StateLoadRace, StatesLoadWhileAutomationMovesParametersAndTheFrameworksTimerRuns)
{
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());
    ASSERT_TRUE (plugin.setUp (48000.0, 256, 2));
    ASSERT_TRUE (plugin.activate());

    const auto mix = parameterTitled (plugin, "Mix");
    const auto feedback = parameterTitled (plugin, "Feedback");
    const auto gain = parameterTitled (plugin, "Output Gain");
    const Bytes states[] = { stateWithMix ("0.25"), stateWithMix ("0.75") };

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            Vst3MiniHost::ParameterChanges changes;

            for (int block = 0; !stop.load(); ++block)
            {
                // Every parameter a load writes, moved by automation on every block.
                changes.clear();
                const auto position = (block % 100) / 100.0;
                changes.add (mix, 0, position);
                changes.add (feedback, 0, 1.0 - position);
                changes.add (gain, 0, position);
                plugin.process (256, &changes, 120.0);
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    int loads = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds());

    while (std::chrono::steady_clock::now() < end)
    {
        EXPECT_EQ (plugin.setComponentState (states[loads % 2]), kResultTrue);
        ++loads;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 100);

    // Once the automation stops, the last load is what the plug-in saves.
    ASSERT_EQ (plugin.setComponentState (states[1]), kResultTrue);
    const auto saved = plugin.componentState();
    const auto text = std::string (saved.begin(), saved.end());
    EXPECT_NE (text.find ("<PARAM id=\"mix\" value=\"0.75\"/>"), std::string::npos);
    EXPECT_NE (text.find ("<PARAM id=\"feedback\" value=\"0.5\"/>"), std::string::npos);
    std::printf ("%d states loaded beside %d automated blocks\n", loads, blocks.load());
    plugin.deactivate();
}
