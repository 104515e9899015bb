#include "HostedPlugin.h"
#include "support/AllocationCounter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <vector>

namespace
{
    constexpr int largestBlock = 8192;
    constexpr double sampleRates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };

    // The loudest the output gain can make anything: the top of its range, +6 dB. Values sent beyond the
    // range are clamped by the parameter, so no setting and no ramp between settings goes higher.
    const float largestGain = juce::Decibels::decibelsToGain (6.0f);
    // A line holds the input plus 0.95 times what it held, so it never exceeds |x|max / (1 - 0.95).
    constexpr float largestLineGain = 1.0f / (1.0f - 0.95f);

    /** How long the stress runs: a fixed amount of work by default, or VELK_STRESS_SECONDS of it. */
    struct Budget
    {
        double seconds = 0.0; // 0: the fixed number of rounds
        int rounds = 14;      // two per sample rate

        static Budget fromEnvironment()
        {
            Budget budget;
            budget.seconds =
                juce::SystemStats::getEnvironmentVariable ("VELK_STRESS_SECONDS", "0").getDoubleValue();
            return budget;
        }

        bool anotherRound (int roundsDone, std::chrono::steady_clock::time_point start) const
        {
            if (seconds <= 0.0)
                return roundsDone < rounds;
            return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() < seconds;
        }
    };

    juce::int64 seedFromEnvironment()
    {
        return juce::SystemStats::getEnvironmentVariable ("VELK_STRESS_SEED", "20261212").getLargeIntValue();
    }

    /** A normalised value as automation might send it: often the ends, sometimes well beyond them. */
    float automationValue (juce::Random& random)
    {
        static constexpr float ends[] = { 0.0f, 1.0f, -0.5f, 1.5f, -1.0e6f, 1.0e6f, 1.0e-7f, 0.9999999f };
        if (random.nextInt (3) == 0)
            return ends[random.nextInt ((int) std::size (ends))];
        return random.nextFloat();
    }

    /** Block sizes from 0 to the largest, with the extremes and powers of two common. */
    int nextBlockSize (juce::Random& random)
    {
        switch (random.nextInt (6))
        {
            case 0:
                return random.nextInt (3); // 0, 1 or 2
            case 1:
                return largestBlock;
            case 2:
                return 1 << random.nextInt (14);
            default:
                return random.nextInt (largestBlock + 1);
        }
    }

    /** A block of noise at a random level (silence and full scale included). */
    float fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        static constexpr float levels[] = { 0.0f, 1.0f, 0.25f, 1.0e-30f };
        const auto level =
            random.nextBool() ? levels[random.nextInt ((int) std::size (levels))] : random.nextFloat();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                buffer.setSample (c, n, level * (random.nextFloat() * 2.0f - 1.0f));
        return level;
    }

    struct BlockSummary
    {
        bool nonFinite = false;
        float largest = 0.0f;
    };

    BlockSummary inspect (const juce::AudioBuffer<float>& buffer)
    {
        BlockSummary result;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
            {
                const auto s = buffer.getSample (c, n);
                result.nonFinite = result.nonFinite || !std::isfinite (s);
                result.largest = std::max (result.largest, std::abs (s));
            }
        return result;
    }

    /** The hosted plug-in under a host that does everything a host may do between two blocks. */
    class StressHost
    {
    public:
        StressHost (juce::AudioPluginInstance& pluginToDrive, juce::int64 seed)
            : plugin (pluginToDrive)
            , random (seed)
        {
            for (auto* p : plugin.getParameters())
                if (p != plugin.getBypassParameter())
                    automated.push_back (p);
        }

        /** Switches to a rate and a channel count, as a host does when its project settings change. */
        bool reconfigure (double sampleRate, int numChannels)
        {
            plugin.releaseResources();
            const auto set =
                numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            if (!plugin.setBusesLayout (layout))
                return false;
            rate = sampleRate;
            plugin.prepareToPlay (rate, largestBlock);
            buffer.setSize (numChannels, largestBlock);
            largestInput = 0.0f;
            return plugin.getTotalNumInputChannels() == numChannels &&
                   plugin.getTotalNumOutputChannels() == numChannels;
        }

        /** Whatever happens between two blocks, then one block of random size and level. */
        void runBlock()
        {
            betweenBlocks();

            const auto numSamples = nextBlockSize (random);
            buffer.setSize (buffer.getNumChannels(), numSamples, false, false, true);
            largestInput = std::max (largestInput, fillWithNoise (buffer, random));

            AllocationCounter::Counts counts;
            {
                AllocationCounter::ScopedCount count;
                plugin.processBlock (buffer, midi);
                counts = count.counts();
            }
            ++blocks;
            allocationsPerBlock[counts.allocations]++;
            largestAllocations = std::max (largestAllocations, counts.allocations);
            unbalancedBlocks += counts.allocations != counts.deallocations ? 1 : 0;

            const auto fault = inspect (buffer);
            nonFiniteBlocks += fault.nonFinite ? 1 : 0;
            // Float rounding in the interpolation and the crossfade may add a few ulps to the exact bound.
            const auto bound =
                largestGain * (largestInput + largestInput * largestLineGain) * 1.0001f + 1.0e-30f;
            if (fault.largest > bound)
            {
                ++blocksOverBound;
                worstExcess = std::max (worstExcess, fault.largest / bound);
            }
        }

        /** Blocks with nothing happening between them: what the host's own bookkeeping costs per block. */
        size_t quietAllocationsPerBlock (int numBlocks)
        {
            size_t most = 0;
            buffer.setSize (buffer.getNumChannels(), 512, false, false, true);
            for (int i = 0; i < numBlocks; ++i)
            {
                AllocationCounter::ScopedCount count;
                plugin.processBlock (buffer, midi);
                most = std::max (most, count.counts().allocations);
            }
            return most;
        }

        /** Forgets the allocation tallies so far (the one-off costs of a new thread). */
        void forgetAllocations()
        {
            allocationsPerBlock.clear();
            largestAllocations = 0;
            unbalancedBlocks = 0;
        }

        int blocks = 0, nonFiniteBlocks = 0, blocksOverBound = 0, unbalancedBlocks = 0, bypassChanges = 0,
            stateRestores = 0, restarts = 0;
        size_t largestAllocations = 0;
        float worstExcess = 0.0f;
        std::map<size_t, int> allocationsPerBlock;

    private:
        void betweenBlocks()
        {
            // Every block moves at least one parameter; often several at once.
            for (int i = 0, n = 1 + random.nextInt ((int) automated.size()); i < n; ++i)
                HostedPlugin::setFromHost (*automated[(size_t) random.nextInt ((int) automated.size())],
                                           automationValue (random));

            if (random.nextInt (20) == 0)
                toggleBypass();
            if (random.nextInt (25) == 0)
                saveAndRestoreState();
            if (random.nextInt (60) == 0)
                restart();
        }

        void toggleBypass()
        {
            if (auto* bypass = plugin.getBypassParameter())
            {
                HostedPlugin::setFromHost (*bypass, bypass->getValue() < 0.5f ? 1.0f : 0.0f);
                ++bypassChanges;
            }
        }

        void saveAndRestoreState()
        {
            juce::MemoryBlock state;
            plugin.getStateInformation (state);
            // Settle somewhere else first, so the restore has something to undo.
            for (auto* p : automated)
                p->setValueNotifyingHost (random.nextFloat());
            plugin.setStateInformation (state.getData(), (int) state.getSize());
            ++stateRestores;
        }

        void restart()
        {
            plugin.releaseResources();
            plugin.prepareToPlay (rate, largestBlock);
            largestInput = 0.0f;
            ++restarts;
        }

        juce::AudioPluginInstance& plugin;
        juce::Random random;
        std::vector<juce::AudioProcessorParameter*> automated;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        double rate = 48000.0;
        float largestInput = 0.0f;
    };
} // namespace

// Automation on every block (ends of ranges and far beyond), every supported rate, block sizes from 0 to
// 8192 changing every block, mono and stereo, bypass, restarts and state restores between blocks.
// VELK_STRESS_SECONDS runs it for longer; VELK_STRESS_SEED picks another sequence.
TEST (HostStress, RandomHostBehaviourKeepsTheOutputFiniteBoundedAndAllocationFree)
{
    auto plugin = HostedPlugin::load (48000.0, largestBlock);
    ASSERT_NE (plugin, nullptr);
    const auto budget = Budget::fromEnvironment();
    const auto seed = seedFromEnvironment();
    StressHost host (*plugin, seed);

    // The first blocks on this thread pay one-off costs outside our code (the host's channel lists, the
    // client's thread-local storage); after them, a quiet block shows what JUCE's VST3 client allocates
    // on every block by itself.
    ASSERT_TRUE (host.reconfigure (48000.0, 2));
    for (int i = 0; i < 8; ++i)
        host.runBlock();
    const auto baseline = host.quietAllocationsPerBlock (32);
    host.forgetAllocations();

    juce::Random choices (seed);
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    while (budget.anotherRound (rounds, start))
    {
        const auto rate = sampleRates[(size_t) rounds % std::size (sampleRates)];
        const auto numChannels = 1 + (rounds / (int) std::size (sampleRates) + choices.nextInt (2)) % 2;
        SCOPED_TRACE (testing::Message() << "seed " << seed << ", round " << rounds << ": " << rate << " Hz, "
                                         << numChannels << " channel(s)");
        ASSERT_TRUE (host.reconfigure (rate, numChannels));
        for (int block = 0; block < 60; ++block)
            host.runBlock();
        ++rounds;

        ASSERT_EQ (host.nonFiniteBlocks, 0);
        ASSERT_EQ (host.blocksOverBound, 0) << "worst: " << host.worstExcess << " times the bound";
    }

    EXPECT_LE (host.largestAllocations, baseline) << "allocations beyond the host's own per-block copy";
    EXPECT_EQ (host.unbalancedBlocks, 0) << "blocks that kept memory they allocated";
    EXPECT_GT (host.bypassChanges, 0);
    EXPECT_GT (host.stateRestores, 0);
    EXPECT_GT (host.restarts, 0);

    std::cout << rounds << " rounds, " << host.blocks << " blocks, " << host.bypassChanges
              << " bypass changes, " << host.stateRestores << " state restores, " << host.restarts
              << " restarts; quiet blocks allocate " << baseline << "; blocks by allocations:";
    for (const auto& [allocations, count] : host.allocationsPerBlock)
        std::cout << " " << allocations << "→" << count;
    std::cout << "\n";
}
