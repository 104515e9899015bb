#include "HostedPlugin.h"
#include "support/AllocationCounter.h"
#include "support/TestPaths.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    /** What a DAW's transport reports: a tempo, or a position without one. */
    struct TempoPlayHead : juce::AudioPlayHead
    {
        std::optional<double> bpm;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            if (bpm.has_value())
                info.setBpm (*bpm);
            info.setIsPlaying (true);
            info.setTimeInSamples (0); // JUCE's VST3 host requires a time
            return info;
        }
    };

    /** Sets a hosted parameter from the text a user would type into the host's field for it. */
    void setText (juce::AudioPluginInstance& instance, const juce::String& name, const juce::String& text)
    {
        auto* parameter = HostedPlugin::parameterNamed (instance, name);
        ASSERT_NE (parameter, nullptr) << name;
        HostedPlugin::setFromHost (*parameter, parameter->getValueForText (text));
    }

    juce::String textOf (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        auto* parameter = HostedPlugin::parameterNamed (instance, name);
        return parameter != nullptr ? parameter->getCurrentValueAsText() : juce::String();
    }

    /** Runs a mono signal through both channels of the hosted plug-in and returns the left output. */
    std::vector<float> process (juce::AudioPluginInstance& instance, const std::vector<float>& input)
    {
        std::vector<float> output (input.size());
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < input.size(); start += blockSize)
        {
            const auto length = (int) juce::jmin ((size_t) blockSize, input.size() - start);
            buffer.setSize (2, length, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input.data() + start, length);
            instance.processBlock (buffer, midi);
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + length,
                       output.begin() + (long) start);
        }
        return output;
    }

    /** Weighted position and total weight of the output within [from, to): where an echo sits. */
    struct Echo
    {
        double position = 0.0, energy = 0.0;
    };

    Echo echoBetween (const std::vector<float>& out, size_t from, size_t to)
    {
        Echo echo;
        double weighted = 0.0;
        for (auto n = from; n < juce::jmin (to, out.size()); ++n)
        {
            weighted += (double) n * std::abs (out[n]);
            echo.energy += std::abs (out[n]);
        }
        echo.position = echo.energy > 0.0 ? weighted / echo.energy : -1.0;
        return echo;
    }
} // namespace

TEST (HostEngine, TheTailIsReportedAsInfinite)
{
    auto instance = HostedPlugin::load (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);
    // The VST3 host turns the plug-in's kInfiniteTail back into infinity; a finite tail would come back as
    // a number of seconds.
    EXPECT_EQ (instance->getTailLengthSeconds(), std::numeric_limits<double>::infinity());
}

TEST (HostEngine, EchoesLandWhereTheHostTempoAndSettingsPutThem)
{
    struct Case
    {
        std::optional<double> bpm;
        const char* mode;
        const char* setting; // a division in beats mode, a time in ms mode
        double expectedMs;
    };
    const Case cases[] = {
        { 120.0, "1", "1/4", 500.0 },      { 90.0, "1", "1/2 .", 2000.0 }, { 60.0, "1", "1/4 T", 667.0 },
        { 140.0, "1", "1/8", 214.285714 }, { {}, "1", "1/8 .", 375.0 },    { 77.0, "0", "300", 300.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.bpm ? juce::String (*c.bpm) : juce::String ("no tempo"))
                                         << " BPM, " << c.setting);
        auto instance = HostedPlugin::load (sampleRate, blockSize);
        ASSERT_NE (instance, nullptr);
        TempoPlayHead playHead;
        playHead.bpm = c.bpm;
        instance->setPlayHead (&playHead);

        setText (*instance, "Delay Mode", c.mode);
        setText (*instance, juce::String (c.mode) == "1" ? "Beat Division" : "Delay Time", c.setting);
        setText (*instance, "Feedback", "50 %");
        setText (*instance, "Mix", "50 %");
        ASSERT_EQ (textOf (*instance, "Feedback"), "50 %");

        // Let the ramps from the defaults settle before the impulse goes in.
        process (*instance, std::vector<float> (4 * blockSize, 0.0f));

        const auto delay = c.expectedMs * sampleRate / 1000.0;
        std::vector<float> input ((size_t) (2.5 * delay) + blockSize, 0.0f);
        input[0] = 1.0f;
        const auto out = process (*instance, input);

        EXPECT_NEAR (out[0], std::cos (0.5f * 1.5707964f), 1e-6f) << "the dry impulse";
        const auto half = (size_t) (delay / 2.0);
        const auto first = echoBetween (out, half, (size_t) delay + half);
        const auto second = echoBetween (out, (size_t) delay + half, (size_t) (2.0 * delay) + half);
        EXPECT_NEAR (first.position, delay, 0.01);
        EXPECT_NEAR (second.position, 2.0 * delay, 0.01);
        EXPECT_NEAR (first.energy, std::sin (0.5f * 1.5707964f), 1e-5);
        EXPECT_NEAR (second.energy / first.energy, 0.5, 1e-5) << "feedback 50 %";
        EXPECT_EQ (echoBetween (out, 1, half).energy, 0.0) << "nothing before the first echo";
    }
}

namespace
{
    /** Runs a stereo signal through the hosted plug-in and returns both outputs. */
    std::array<std::vector<float>, 2> processStereo (juce::AudioPluginInstance& instance,
                                                     const std::array<std::vector<float>, 2>& input)
    {
        auto output = input;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < input[0].size(); start += blockSize)
        {
            const auto length = (int) juce::jmin ((size_t) blockSize, input[0].size() - start);
            buffer.setSize (2, length, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data() + start, length);
            instance.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + length,
                           output[(size_t) c].begin() + (long) start);
        }
        return output;
    }
} // namespace

TEST (HostEngine, PingPongSetByTheHostSendsTheEchoesLeftThenRight)
{
    auto instance = HostedPlugin::load (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);
    auto* pingPong = HostedPlugin::parameterNamed (*instance, "Ping Pong");
    ASSERT_NE (pingPong, nullptr);
    HostedPlugin::setFromHost (*pingPong, 1.0f);
    ASSERT_EQ (pingPong->getCurrentValueAsText(), "Ping Pong");
    setText (*instance, "Delay Time", "100");
    setText (*instance, "Feedback", "50 %");
    setText (*instance, "Mix", "50 %");

    // Let the switch and the ramps glide from the defaults before the impulse goes in.
    const std::vector<float> silence (4 * blockSize, 0.0f);
    processStereo (*instance, { silence, silence });

    const auto delay = 0.1 * sampleRate;
    std::vector<float> left ((size_t) (4.5 * delay), 0.0f);
    auto right = left;
    left[0] = 1.0f; // left only: the lines are fed the mid, half of it
    const auto out = processStereo (*instance, { left, right });

    const auto wet = std::sin (0.5f * 1.5707964f);
    const auto half = (size_t) (delay / 2.0);
    for (size_t k = 1; k <= 3; ++k)
    {
        const auto side = k % 2 == 1 ? 0u : 1u;
        const auto from = (size_t) ((double) k * delay) - half, to = (size_t) ((double) k * delay) + half;
        const auto echo = echoBetween (out[side], from, to);
        EXPECT_NEAR (echo.position, (double) k * delay, 0.01) << "echo " << k;
        EXPECT_NEAR (echo.energy, wet * 0.5 * std::pow (0.5, (double) k - 1.0), 1e-5) << "echo " << k;
        EXPECT_EQ (echoBetween (out[1 - side], from, to).energy, 0.0) << "echo " << k << " on the other side";
    }
    EXPECT_EQ (echoBetween (out[0], 1, half).energy, 0.0) << "nothing before the first echo";
    EXPECT_EQ (echoBetween (out[1], 0, half).energy, 0.0) << "no dry signal on the silent side";
}

// ---------------------------------------------------------------------------------------------------------
// Allocation on the audio thread

TEST (HostAllocation, TheCounterSeesEveryKindOfAllocationOnItsOwnThreadOnly)
{
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no allocation counting in a sanitizer build";
    std::atomic<int> stage { 0 };
    std::thread other (
        [&]
        {
            while (stage.load() != 1)
                std::this_thread::yield();
            for (int i = 0; i < 100; ++i)
            {
                auto* block = std::malloc (32);
                AllocationCounter::keep (block);
                std::free (block);
            }
            stage = 2;
        });

    AllocationCounter::Counts counts;
    {
        AllocationCounter::ScopedCount count;
        stage = 1; // the other thread allocates while this one is armed
        while (stage.load() != 2)
            std::this_thread::yield();

        auto* fromNew = new int (1);
        auto* fromArrayNew = new double[8];
        auto* aligned = new (std::align_val_t (64)) float;
        auto* fromMalloc = std::malloc (16);
        AllocationCounter::keep (fromMalloc);
        fromMalloc = std::realloc (fromMalloc, 64);
        auto* fromCalloc = std::calloc (4, 4);
        auto* fromAlignedAlloc = std::aligned_alloc (64, 128);
        void* fromPosix = nullptr;
        EXPECT_EQ (posix_memalign (&fromPosix, 64, 32), 0);
        for (const void* p : { (void*) fromNew, (void*) fromArrayNew, (void*) aligned, fromMalloc, fromCalloc,
                               fromAlignedAlloc, fromPosix })
            AllocationCounter::keep (p);
        delete fromNew;
        delete[] fromArrayNew;
        ::operator delete (aligned, std::align_val_t (64));
        for (auto* p : { fromMalloc, fromCalloc, fromAlignedAlloc, fromPosix })
            std::free (p);
        counts = count.counts();
    }
    other.join();

    EXPECT_EQ (counts.allocations, 8u);
    EXPECT_EQ (counts.deallocations, 7u);

    AllocationCounter::ScopedCount quiet;
    EXPECT_EQ (quiet.counts().allocations, 0u);
}

TEST (HostAllocation, TheCounterSeesAllocationsInsideThePluginModule)
{
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no allocation counting in a sanitizer build";
    // Creating the plug-in's component goes straight into the module's factory with no host code around
    // it, so anything counted here was allocated by the module itself.
    juce::DynamicLibrary library;
    ASSERT_TRUE (library.open (TestPaths::builtVst3Module().getFullPathName()));
    using GetFactory = Steinberg::IPluginFactory* (*) ();
    auto getFactory = (GetFactory) library.getFunction ("GetPluginFactory");
    ASSERT_NE (getFactory, nullptr);
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    Steinberg::PClassInfo info {};
    ASSERT_EQ (factory->getClassInfo (0, &info), Steinberg::kResultOk);
    ASSERT_STREQ (info.category, "Audio Module Class");

    void* component = nullptr;
    AllocationCounter::Counts counts;
    {
        AllocationCounter::ScopedCount count;
        factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, &component);
        counts = count.counts();
    }
    ASSERT_NE (component, nullptr);
    EXPECT_GT (counts.allocations, 0u);

    static_cast<Steinberg::Vst::IComponent*> (component)->release();
    factory->release();
}

namespace
{
    /** A stretch of blocks; before each, `beforeBlock` may move the automation or the tempo. */
    struct Phase
    {
        int numBlocks;
        std::function<void (int block)> beforeBlock;
        AllocationCounter::Counts counts {};
    };

    /** Runs the phases one after the other on one thread of their own, as a host's audio thread would,
        counting only what happens inside processBlock. */
    void processOnAudioThread (juce::AudioPluginInstance& instance, std::vector<Phase>& phases)
    {
        std::thread audioThread (
            [&]
            {
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::MidiBuffer midi;
                juce::Random random (42);
                for (auto& phase : phases)
                {
                    for (int block = 0; block < phase.numBlocks; ++block)
                    {
                        phase.beforeBlock (block);
                        for (int c = 0; c < 2; ++c)
                            for (int n = 0; n < blockSize; ++n)
                                buffer.setSample (c, n, random.nextFloat() * 2.0f - 1.0f);

                        AllocationCounter::ScopedCount count;
                        instance.processBlock (buffer, midi);
                        const auto counts = count.counts();
                        phase.counts.allocations += counts.allocations;
                        phase.counts.deallocations += counts.deallocations;
                    }
                }
            });
        audioThread.join();
    }
} // namespace

TEST (HostAllocation, AutomationAndTempoChangesAddNoAllocationsOnTheAudioThread)
{
    auto instance = HostedPlugin::load (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);
    TempoPlayHead playHead;
    playHead.bpm = 120.0;
    instance->setPlayHead (&playHead);

    std::vector<juce::AudioProcessorParameter*> automated;
    for (auto* name :
         { "Delay Mode", "Beat Division", "Delay Time", "Feedback", "Mix", "Output Gain", "Ping Pong" })
    {
        automated.push_back (HostedPlugin::parameterNamed (*instance, name));
        ASSERT_NE (automated.back(), nullptr) << name;
    }

    juce::Random random (7);
    const double tempi[] = { 120.0, 97.5, 60.0, 180.0 };
    int blocksWithAutomation = 0;
    const auto automate = [&] (int block)
    {
        if (block % 14 < 7)
        {
            HostedPlugin::setFromHost (*automated[(size_t) (block % 14)], random.nextFloat());
            ++blocksWithAutomation;
        }
        const auto bar = (block / 24) % 5;
        playHead.bpm = bar == 4 ? std::optional<double>() : tempi[bar];
    };

    // The first block on a new audio thread pays one-off costs that are not the plug-in's processing:
    // JUCE's VST3 host sizes its channel-pointer lists, and the first automated block makes glibc allocate
    // the module's thread-local storage (JUCE's VST3 client keeps a thread_local flag) for this thread.
    const int numBlocks = 400;
    std::vector<Phase> phases { { 1, automate }, { numBlocks, [] (int) {} }, { numBlocks, automate } };
    processOnAudioThread (*instance, phases);
    const auto& warmUp = phases[0].counts;
    const auto& quiet = phases[1].counts;
    const auto& automatedRun = phases[2].counts;

    EXPECT_GT (blocksWithAutomation, numBlocks / 3);
    // Whatever the automation, tempo and mode changes do, they cost no allocation: the audio thread
    // allocates exactly as much as with nothing changing.
    EXPECT_EQ (automatedRun.allocations, quiet.allocations);
    EXPECT_EQ (automatedRun.deallocations, quiet.deallocations);
    // And with nothing changing, none at all: neither the processor nor JUCE's VST3 client as patched
    // (patches/juce/), nor JUCE's hosting code here after the first block.
    EXPECT_EQ (quiet.allocations, 0u);
    EXPECT_EQ (quiet.deallocations, 0u);
    std::cout << "audio-thread allocations: first block " << warmUp.allocations << ", then "
              << quiet.allocations << " in " << numBlocks << " quiet blocks and " << automatedRun.allocations
              << " in " << numBlocks << " automated blocks\n";
}
