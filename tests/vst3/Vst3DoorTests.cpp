// The built VST3 module as a DAW drives it, through the SDK's interfaces and nothing else (Vst3MiniHost):
// the audio thread's heap traffic, wrapper included, every door through which a host hands it a state,
// the parameters' texts as a host shows them and reads back what its user types, and the editor's view in
// a window of the host's.
// The module comes from VELK_VST3_MODULE.

#include "support/AllocationCounter.h"
#include "support/BoundedWork.h"
#include "support/StateDocuments.h"
#include "support/Vst3MiniHost.h"
#include "support/Vst3TestModule.h"

#include <gtest/gtest.h>
#include <pluginterfaces/gui/iplugview.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The editor's view in an X11 window is tested on Linux; the Windows build's view has tests of its own.
#if !defined(_WIN32)
#define VELK_X11_VIEW_TESTS 1
#include "support/Vst3RunLoopFrame.h"
#include "support/WindowPixels.h"
// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#else
// Off X11 the flag is zero, so the two editor tests at the end of the document, and the X11
// headers they need, drop out of the build.
#define VELK_X11_VIEW_TESTS 0
#endif

using namespace Steinberg;
using Bytes = std::vector<std::uint8_t>;

namespace
{
    using Vst3TestModule::module;
    using Vst3TestModule::parameterTitled;

    // The rate handed to every setUp() in this document: the audio-thread runs, the controller
    // test's processing and the bus tests.
    constexpr double sampleRate = 48000.0;
    // The largest block promised to the plug-in in setUp(). runAudioThread's block lengths never
    // go above it, and the bus test makes every host channel exactly this long.
    constexpr int32 maxBlock = 512;

    //==============================================================================
    /** The parts of a state as the VST3 client writes it: the plug-in's block, then eight zero bytes, the
        private section, its size as 64 bits and the 15 characters "JUCEPrivateData". */
    struct ClientState
    {
        // block holds the plug-in's own bytes. privateSection holds the bytes between the eight
        // zero bytes and the 64-bit size. Neither includes the zero bytes, the size or the
        // identifier.
        Bytes block, privateSection;

        // Works backwards from the end of the state and expects a state that ends in the client's
        // trailer; it does no checking of its own. Example: for a 100-byte state whose size field
        // says 20, the size is read from bytes 77 to 84 (100 − 15 − 8). The private section starts
        // at 57 (77 − 20), and the block is bytes 0 to 48 (it ends at 57 − 8).
        static ClientState split (const Bytes& state)
        {
            // 15 is the length of "JUCEPrivateData" without a terminator; 8 is the width of the
            // 64-bit size that sits just before it.
            constexpr size_t identifier = 15, sizeField = 8;
            std::uint64_t privateSize = 0;
            // The size is copied in the machine's own byte order, which is the order join() writes
            // it in, so split() and join() agree on any one machine.
            std::memcpy (&privateSize, state.data() + state.size() - identifier - sizeField, sizeField);
            const auto privateStart = state.size() - identifier - sizeField - (size_t) privateSize;
            // The eight bytes between the block and the private section are skipped and dropped,
            // never compared with zero. join() writes fresh zeros in their place.
            return { Bytes (state.begin(), state.begin() + (std::ptrdiff_t) (privateStart - 8)),
                     Bytes (state.begin() + (std::ptrdiff_t) privateStart,
                            state.begin() + (std::ptrdiff_t) (privateStart + privateSize)) };
        }

        // The inverse of split(). For a state the client wrote, split(s).join() gives s back, and
        // for any ClientState c, split(c.join()) gives c back. Tests use this to swap one part of
        // a saved state and keep the other.
        Bytes join() const
        {
            Bytes state = block;
            state.insert (state.end(), 8, 0);
            state.insert (state.end(), privateSection.begin(), privateSection.end());
            // The size counts only the private section. Changing the block, as the oversized
            // hostile state does, leaves the trailer consistent.
            const std::uint64_t privateSize = privateSection.size();
            const auto* sizeBytes = reinterpret_cast<const std::uint8_t*> (&privateSize);
            state.insert (state.end(), sizeBytes, sizeBytes + 8);
            // Only the 15 characters go in; the string's terminator is not part of the trailer.
            const char* identifier = "JUCEPrivateData";
            state.insert (state.end(), identifier, identifier + 15);
            return state;
        }
    };

    /** Pieces of the framework's binary value-tree form, to write private sections by hand. */
    namespace TreeBytes
    {
        // First byte: the number of value bytes that follow, with 0x80 set for a negative value.
        // Then the magnitude, least significant byte first. Example: 300 is 0x12C, which gives {2,
        // 0x2C, 0x01}. 0 gives {0} alone. −5 gives {0x81, 5}.
        Bytes compressedInt (std::int64_t value)
        {
            // The magnitude is cut to 32 bits, so at most four value bytes follow. The largest
            // counts used here (2^31 − 1 and 10^9) fit.
            const auto magnitude = (std::uint32_t) std::llabs (value);
            Bytes bytes { 0 };
            for (auto rest = magnitude; rest != 0; rest >>= 8)
                bytes.push_back ((std::uint8_t) (rest & 0xff));
            bytes[0] = (std::uint8_t) ((bytes.size() - 1) | (value < 0 ? 0x80 : 0));
            return bytes;
        }

        // Keeps the terminating zero, unlike fromText(); text("T") is two bytes. Names in the tree
        // form are written this way.
        Bytes text (const char* s)
        {
            return Bytes (s, s + std::strlen (s) + 1);
        }

        // Takes the left operand by value and appends to that copy, so chains such as text(…) +
        // compressedInt(…) + … build left to right and leave every operand as it was.
        Bytes operator+ (Bytes a, const Bytes& b)
        {
            a.insert (a.end(), b.begin(), b.end());
            return a;
        }

        // A var: its size (marker included), the marker, the payload.
        Bytes var (std::uint8_t marker, const Bytes& payload = {})
        {
            // The leading size counts the marker as well as the payload. Example: var(2) with no
            // payload is compressedInt(1) + {2}, which is {1, 1, 2}.
            return compressedInt ((std::int64_t) payload.size() + 1) + Bytes { marker } + payload;
        }

        // The value every test here gives the "Bypass" property when it wants the switch on. A
        // state that carries it and is accepted must make the controller read Bypass as 1.0.
        const Bytes bypassOn = var (2);

        // The counts are written as given, with no tie to how many properties or children actually
        // follow. This lets hostileStates claim far more than the bytes provide.
        Bytes privateTree (std::int64_t numProperties, const Bytes& properties, std::int64_t numChildren,
                           const Bytes& children = {})
        {
            return text ("JUCEPrivateData") + compressedInt (numProperties) + properties +
                   compressedInt (numChildren) + children;
        }
    } // namespace TreeBytes

    using namespace TreeBytes;

    // No terminator is added, unlike text(); used for the XML texts of state blocks and for the
    // damaged block's pieces.
    Bytes fromText (const std::string& s)
    {
        return Bytes (s.begin(), s.end());
    }

    /** A state block whose text is not XML. */
    Bytes damagedBlock()
    {
        Bytes block = fromText ("VC2!");
        // The PARAM tag is never closed, so the text is not well-formed XML although the header
        // and length around it are in order.
        const auto text =
            fromText ("<?xml version=\"1.0\"?> <Brevane><PARAM id=\"mix\" value=\"0.25\"</Brevane>");
        const auto length = (std::uint32_t) text.size();
        const auto* lengthBytes = reinterpret_cast<const std::uint8_t*> (&length);
        block.insert (block.end(), lengthBytes, lengthBytes + 4);
        block = block + text + Bytes { 0 };
        return block;
    }

    // Finds the wrapper's Bypass by its flag, not its title. Returns 0 when no parameter carries
    // kIsBypass.
    Vst::ParamID bypassId (Vst3MiniHost::Plugin& plugin)
    {
        for (const auto& info : plugin.parameters())
            if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
                return info.id;
        return 0;
    }
} // namespace

//==============================================================================
namespace
{
    // One bus layout for the allocation test: a name for SCOPED_TRACE and the channel count passed
    // to setUp().
    struct LayoutCase
    {
        const char* name;
        int numChannels;
    };

    /** Blocks of every length from 1 to the maximum, every parameter moving at random points within them,
        tempo changes, on one thread; counts the heap calls inside process() and inside a re-activation. */
    struct AudioThreadCounts
    {
        // The first full block is counted apart, because its heap calls are only printed, never
        // asserted. blocks and reactivation are sums over many counted calls and must stay at
        // zero.
        AllocationCounter::Counts firstBlock, blocks, reactivation;
        // These totals show the run was as large as intended; the test expects more than 500
        // blocks and 5000 change points.
        int numBlocks = 0, numChanges = 0;
    };

    // Every process(), deactivate() and activate() call runs on one new thread, standing in for a
    // host's audio thread. The function joins that thread before returning, so result is complete
    // when read.
    AudioThreadCounts runAudioThread (Vst3MiniHost::Plugin& plugin, const std::vector<Vst::ParamID>& ids)
    {
        AudioThreadCounts result;
        std::thread audioThread (
            [&]
            {
                // The fixed seed makes the samples, the change offsets and the values the same on
                // every run, so a failure reproduces exactly.
                std::mt19937 random (7);
                std::uniform_real_distribution<double> unit (0.0, 1.0);
                Vst3MiniHost::ParameterChanges changes;
                const double tempi[] = { 120.0, 97.5, 60.0, 180.0, 133.0 };

                // For rounds where round % 3 != 2, this adds two points for each parameter. Each
                // point's offset is (int32)(unit × frames), which is always in [0, frames) because
                // unit is below 1. Rounds 2, 5, 8, 11, 14 and 17 pass no changes at all. The
                // samples of plugin.input(0) up to maxBlock are refilled in [−1, 1) every time.
                // numChanges counts each point added, 16 per block with eight ids.
                const auto fillBlock = [&] (int32 frames, int round)
                {
                    changes.clear();
                    for (const auto id : ids)
                        if (round % 3 != 2 && frames > 0)
                            for (int point = 0; point < 2; ++point, ++result.numChanges)
                                changes.add (id, (int32) (unit (random) * frames), unit (random));
                    for (int c = 0; c < (int) plugin.input (0).size() && c < maxBlock; ++c)
                        plugin.input (0)[(size_t) c] = (float) (unit (random) * 2.0 - 1.0);
                };

                {
                    // The first block is full length and has changes, like every later round 0
                    // block. Its counts go into firstBlock and not into blocks.
                    fillBlock (maxBlock, 0);
                    AllocationCounter::ScopedCount count;
                    plugin.process (maxBlock, &changes, 120.0);
                    result.firstBlock = count.counts();
                }

                for (int round = 0; round < 20; ++round)
                {
                    // Lengths 1 to 15 step by one, then 16, 53, 90 … 497 step by 37: 29 lengths
                    // per round. Twenty rounds make 580 blocks. Fourteen of the rounds carry
                    // changes: 14 × 29 × 16 = 6496 points, plus 16 from the first block, 6512 in
                    // all.
                    for (int32 frames = 1; frames <= maxBlock; frames += (frames < 16 ? 1 : 37))
                    {
                        fillBlock (frames, round);
                        // The tempo cycles through the five tempi with round % 5, so the host's
                        // tempo changes between rounds as well as the block length.
                        const auto bpm = tempi[(size_t) (round % 5)];
                        AllocationCounter::ScopedCount count;
                        plugin.process (frames, &changes, bpm);
                        const auto counts = count.counts();
                        result.blocks.allocations += counts.allocations;
                        result.blocks.deallocations += counts.deallocations;
                        ++result.numBlocks;
                    }
                    // A full block without changes between rounds. It is not counted.
                    plugin.process (maxBlock, nullptr, 120.0);
                }

                // Hosts stop and start again on their audio thread, at the start of an export for instance.
                for (int i = 0; i < 3; ++i)
                {
                    AllocationCounter::ScopedCount count;
                    plugin.deactivate();
                    plugin.activate();
                    const auto counts = count.counts();
                    result.reactivation.allocations += counts.allocations;
                    result.reactivation.deallocations += counts.deallocations;
                    plugin.process (maxBlock, nullptr, 120.0);
                }
            });
        // Joined before result is returned, so the counts are never read while the audio thread
        // may still write them.
        audioThread.join();
        return result;
    }
} // namespace

TEST (Vst3AudioThread, ProcessAndReactivationMakeNoHeapCallAfterTheFirstBlock)
{
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no allocation counting in a sanitizer build or on Windows";

    // Each layout gets a fresh plug-in, so the mono run's first block cannot warm anything up for
    // the stereo run.
    for (const auto& layout : { LayoutCase { "mono", 1 }, LayoutCase { "stereo", 2 } })
    {
        SCOPED_TRACE (layout.name);
        Vst3MiniHost::Plugin plugin (module());
        ASSERT_TRUE (plugin.isValid());
        ASSERT_TRUE (plugin.setUp (sampleRate, maxBlock, layout.numChannels));
        ASSERT_TRUE (plugin.activate());

        // Every parameter the host sees, the wrapper's Bypass included.
        std::vector<Vst::ParamID> ids;
        for (const auto& info : plugin.parameters())
            ids.push_back (info.id);
        // Seven parameters of the plug-in (the seven titled in everyParameterWithEveryText) plus
        // the wrapper's Bypass.
        ASSERT_EQ (ids.size(), 8u);

        const auto counts = runAudioThread (plugin, ids);

        EXPECT_GT (counts.numBlocks, 500);
        EXPECT_GT (counts.numChanges, 5000);
        EXPECT_EQ (counts.blocks.allocations, 0u) << "in " << counts.numBlocks << " blocks";
        EXPECT_EQ (counts.blocks.deallocations, 0u);
        EXPECT_EQ (counts.reactivation.allocations, 0u) << "in 3 re-activations at the same settings";
        EXPECT_EQ (counts.reactivation.deallocations, 0u);
        // Printed, not asserted: the first block may make heap calls, and this only reports how
        // many.
        std::cout << layout.name << ": first block " << counts.firstBlock.allocations << " allocations, then "
                  << counts.blocks.allocations << " in " << counts.numBlocks << " blocks and "
                  << counts.reactivation.allocations << " in 3 re-activations\n";
        plugin.deactivate();
    }
}

TEST (Vst3AudioThread, TheCountingHostItselfMakesNoHeapCallWhileProcessing)
{
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no allocation counting in a sanitizer build or on Windows";

    // Everything the host does around process(), without a plug-in: the zero above is the plug-in's.
    Vst3MiniHost::ParameterChanges changes;
    // Only the host's own ParameterChanges work is counted here: 100 rounds of clearing it and
    // adding eight points. Its zero shows that the zero in the test above belongs to the plug-in.
    AllocationCounter::ScopedCount count;
    for (int i = 0; i < 100; ++i)
    {
        changes.clear();
        for (Vst::ParamID id = 0; id < 8; ++id)
            changes.add (id, i, 0.5);
    }
    EXPECT_EQ (count.counts().allocations, 0u);

    // One counted malloc must show up as exactly one allocation. This checks that the counter
    // counts at all, so a zero is not a counter that never counts.
    auto* leak = std::malloc (8); // and the counter counts
    AllocationCounter::keep (leak);
    EXPECT_EQ (count.counts().allocations, 1u);
    std::free (leak);
}

//==============================================================================
namespace
{
    struct HostileState
    {
        const char* what;
        Bytes state;
    };

    // Every entry starts from a state the plug-in saved and bends one piece of it, so each state
    // is refused for that piece alone.
    std::vector<HostileState> hostileStates (const ClientState& saved)
    {
        const auto withPrivate = [&] (const Bytes& privateSection) {
            return ClientState { saved.block, privateSection }.join();
        };
        // The Bypass property with the switch on, as a name followed by a var. It is reused as the
        // single honest property of most trees below.
        const auto bypassProperty = text ("Bypass") + bypassOn;

        // 80 KiB of spaces go in before the block's last byte. The size field counts only the
        // private section, so the trailer stays consistent and only the state's overall size is at
        // fault.
        auto oversized = saved.join();
        oversized.insert (oversized.begin() + (std::ptrdiff_t) saved.block.size() - 1, 80 * 1024, ' ');

        // The large counts are written with compressedInt as four value bytes each. For the array,
        // the var size 6 covers its marker byte plus the five bytes of compressedInt(0x7fffffff).
        // For the binary value, the claimed size dwarfs the three bytes that follow.
        return {
            { "a property count of 2^31 - 1", withPrivate (privateTree (0x7fffffff, bypassProperty, 0)) },
            { "a child count of 10^9", withPrivate (privateTree (1, bypassProperty, 1000000000)) },
            { "an array of 2^31 - 1 elements",
              withPrivate (privateTree (
                  1, text ("Bypass") + compressedInt (6) + Bytes { 7 } + compressedInt (0x7fffffff), 0)) },
            { "a binary value claiming 2 GB",
              withPrivate (
                  privateTree (1, text ("Bypass") + compressedInt (0x7fffffff) + Bytes { 8, 1, 2 }, 0)) },
            // The private section's check negated this count before refusing it: undefined behaviour.
            { "a property count of magnitude 2^31 with the sign bit",
              withPrivate (Bytes { 0x50, 0x00, 0x84, 0x00, 0x00, 0x00, 0x80 }) },
            { "a private section cut short",
              withPrivate (Bytes (saved.privateSection.begin(), saved.privateSection.end() - 3)) },
            { "trees nested 200 deep",
              withPrivate (
                  []
                  {
                      // Each level is a tree named "T" with no properties and one child. The
                      // innermost level has no children, which closes all 200 levels.
                      Bytes nested;
                      for (int i = 0; i < 200; ++i)
                          nested = nested + text ("T") + compressedInt (0) + compressedInt (1);
                      return nested + text ("T") + compressedInt (0) + compressedInt (0);
                  }()) },
            { "a trailer size beyond the state",
              [&]
              {
                  // join() writes the size in the machine's order. state.size() − 16 is the last
                  // of its eight bytes, the most significant on a little-endian machine, so the
                  // size becomes far larger than the state.
                  auto state = saved.join();
                  state[state.size() - 16] = 0x7f;
                  return state;
              }() },
            { "a damaged block with the Bypass switch on",
              ClientState { damagedBlock(), privateTree (1, bypassProperty, 0) }.join() },
            { "a state over the largest the plug-in saves", oversized },
            { "no block, and a trailer without a private section", ClientState { {}, {} }.join() },
        };
    }
} // namespace

// Each hostile state goes through both stream kinds. Each must be refused with kResultFalse and
// leave the saved state byte for byte as before. Given the same bytes, the controller must leave
// Bypass off and refuse them through setControllerState too.
TEST (Vst3StateDoors, HostileStatesAreRefusedWholeThroughEitherKindOfStream)
{
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());
    const auto before = plugin.componentState();
    // The fresh plug-in's own saved state is the baseline. Every refusal is compared against it,
    // and every hostile state is built from its parts.
    const auto saved = ClientState::split (before);
    // The saved block must begin with the same four bytes damagedBlock() uses. This also shows
    // that split() found where the block starts.
    ASSERT_EQ (std::string (saved.block.begin(), saved.block.begin() + 4), "VC2!");

    for (const auto& hostile : hostileStates (saved))
    {
        for (const bool sizeable : { true, false })
        {
            SCOPED_TRACE (std::string (hostile.what) + (sizeable ? ", sizeable stream" : ", plain stream"));
            EXPECT_EQ (plugin.setComponentState (hostile.state, sizeable), kResultFalse);
            EXPECT_EQ (plugin.componentState(), before);

            // The controller is handed the same bytes after a project loads; it reads the processor instead.
            plugin.setControllerComponentState (hostile.state);
            // Bypass must still read 0.0. Even a state whose private section would turn it on must
            // not reach the controller when the rest of the state is refused.
            EXPECT_EQ (plugin.controllerInterface()->getParamNormalized (bypassId (plugin)), 0.0);
            EXPECT_NE (plugin.setControllerState (hostile.state), kResultOk);
        }
    }
}

// source is only a supplier of a block the plug-in accepts. Its private section is replaced by a
// hand-written one that turns Bypass on.
TEST (Vst3StateDoors, AcceptedStatesLoadWithTheirBypassAndSaveAgainTheSame)
{
    Vst3MiniHost::Plugin source (module());
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (source.isValid() && plugin.isValid());

    auto saved = ClientState::split (source.componentState());
    saved.privateSection = privateTree (1, text ("Bypass") + bypassOn, 0);
    const auto withBypass = saved.join();

    for (const bool sizeable : { true, false })
    {
        SCOPED_TRACE (sizeable ? "sizeable stream" : "plain stream");
        ASSERT_EQ (plugin.setComponentState (withBypass, sizeable), kResultTrue);
        plugin.setControllerComponentState (withBypass);
        EXPECT_EQ (plugin.controllerInterface()->getParamNormalized (bypassId (plugin)), 1.0);

        // A state we accept saves into one that loads again into the same bytes.
        const auto resaved = plugin.componentState();
        // A fresh plug-in loads the saved bytes and must save exactly them again, so after one
        // pass saving is stable.
        Vst3MiniHost::Plugin reopened (module());
        ASSERT_EQ (reopened.setComponentState (resaved, sizeable), kResultTrue);
        EXPECT_EQ (reopened.componentState(), resaved);
    }

    // The plug-in's own block without the client's trailer, as older hosts stored it.
    EXPECT_EQ (plugin.setComponentState (saved.block), kResultTrue);
}

// First loads settings with the mix at a quarter and notes how the block saves back. Then a state
// made only of the trailer must turn Bypass on and leave that block as it was.
TEST (Vst3StateDoors, ATrailerAloneSetsBypassAndLeavesTheSettings)
{
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());
    auto settings = ClientState::split (plugin.componentState());
    settings.block =
        fromText (StateDocuments::block (StateDocuments::document (StateDocuments::mixAtAQuarter)));
    ASSERT_EQ (plugin.setComponentState (settings.join()), kResultTrue);
    // The block is taken as the plug-in saves it back, not as the text given, so the comparison
    // below ignores any rewriting on load.
    const auto blockBefore = ClientState::split (plugin.componentState()).block;

    // Eight zero bytes, the Bypass switch's section, its size and "JUCEPrivateData": what the client
    // writes after a state, with no state before it.
    const auto trailerAlone = ClientState { {}, privateTree (1, text ("Bypass") + bypassOn, 0) }.join();
    // With an empty block, the state is exactly the 8 zero bytes, the private section, the 8-byte
    // size and the 15 characters.
    ASSERT_EQ (trailerAlone.size(), 8 + privateTree (1, text ("Bypass") + bypassOn, 0).size() + 8 + 15);

    for (const bool sizeable : { true, false })
    {
        SCOPED_TRACE (sizeable ? "sizeable stream" : "plain stream");
        // Reloads the settings with their original trailer before each pass, so the second pass
        // does not start with Bypass already on from the first.
        ASSERT_EQ (plugin.setComponentState (settings.join()), kResultTrue);
        ASSERT_EQ (plugin.setComponentState (trailerAlone, sizeable), kResultTrue);

        const auto after = ClientState::split (plugin.componentState());
        EXPECT_EQ (after.block, blockBefore);
        EXPECT_EQ (after.privateSection, privateTree (1, text ("Bypass") + bypassOn, 0));
        plugin.setControllerComponentState (trailerAlone);
        EXPECT_EQ (plugin.controllerInterface()->getParamNormalized (bypassId (plugin)), 1.0);
    }
}

//==============================================================================
// What the host learns back from the client: results it acts on, and the layout it may overstep.

TEST (Vst3Controller, FollowsTheComponentsStateAndSaysSo)
{
    // source moves Mix to 0.25 through a parameter change at sample 0 of a 64-sample block. This
    // puts the value in the processor's saved state and not only in its controller. The second
    // plug-in must then pick it up through the component state alone.
    Vst3MiniHost::Plugin source (module());
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (source.isValid() && plugin.isValid());

    const auto mixId = parameterTitled (plugin, "Mix");
    source.controllerInterface()->setParamNormalized (mixId, 0.25);
    Vst3MiniHost::ParameterChanges changes;
    changes.add (mixId, 0, 0.25);
    ASSERT_TRUE (source.setUp (sampleRate, maxBlock, 2) && source.activate());
    source.process (64, &changes, 120.0);
    source.deactivate();
    const auto state = source.componentState();

    ASSERT_EQ (plugin.setComponentState (state), kResultTrue);
    // kResultOk here is the "says so" in the test's name: the controller must report that it took
    // the state.
    EXPECT_EQ (plugin.setControllerComponentState (state), kResultOk);
    EXPECT_NEAR (plugin.controllerInterface()->getParamNormalized (mixId), 0.25, 1e-6);
}

TEST (Vst3Buses, ArrangementsWithBusesThePluginLacksAreRefused)
{
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());
    auto* processor = plugin.processorInterface();
    // Two mono entries, so that every request below with up to two buses points at valid
    // arrangements.
    Vst::SpeakerArrangement mono[2] = { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono };

    struct Request
    {
        int32 inputs, outputs;
        tresult expected;
    };
    // Only one input and one output bus is accepted. Two on either side, and a negative count,
    // must be refused.
    for (const auto& request :
         { Request { 1, 1, kResultTrue }, Request { 2, 1, kResultFalse }, Request { 1, 2, kResultFalse },
           Request { 2, 2, kResultFalse }, Request { -1, 1, kResultFalse } })
    {
        SCOPED_TRACE (std::to_string (request.inputs) + " in, " + std::to_string (request.outputs) + " out");
        EXPECT_EQ (processor->setBusArrangements (mono, request.inputs, mono, request.outputs),
                   request.expected);
    }

    Vst::SpeakerArrangement output = 0;
    ASSERT_EQ (processor->getBusArrangement (Vst::kOutput, 0, output), kResultTrue);
    // The refused requests come after the accepted one; the output bus still being mono shows that
    // none of them changed it in part.
    EXPECT_EQ (output, Vst::SpeakerArr::kMono) << "the one accepted request, and nothing else, took effect";
}

// Hosts are meant to pass exactly the negotiated buses; some pass more, or fewer channels, or a bus with more
// channels. The channels both sides have are processed as usual, an input channel the host left out reads
// as silence, the surplus outputs carry silence, not stale samples, and a bus the host deactivated is its
// own.
TEST (Vst3Buses, SurplusBusesAndChannelsFromTheHostDoNotSilenceThePlugin)
{
    // negotiatedChannels goes to setUp(). The host counts are what process() then receives.
    // hostBuses is used for both the input and the output side.
    struct Layout
    {
        const char* what;
        int negotiatedChannels, hostInputChannels, hostOutputChannels, hostBuses;
        bool outputBusActive = true;
    };
    const Layout layouts[] = {
        { "a third channel on the stereo bus", 2, 3, 3, 1 },
        { "a second stereo bus", 2, 2, 2, 2 },
        { "a stereo bus and a second bus for a mono layout", 1, 2, 2, 2 },
        { "one output channel for the stereo bus", 2, 2, 1, 1 },
        { "one input channel for the stereo bus", 2, 1, 2, 1 },
        { "an input bus with no channels and no channel array", 2, 0, 2, 1 },
        { "a third channel on an output bus the host deactivated", 2, 2, 3, 1, false },
    };

    // With every input at 0.5, a processed channel that has an input is expected to end at 0.5 ×
    // 0.7071 ≈ 0.354.
    constexpr float equalPowerHalf = 0.70710678f; // the dry gain at the default mix of 50 %
    // Every output sample starts at 7.0. Any channel the plug-in leaves alone keeps it, which
    // tells silence written by the plug-in apart from the host's old samples.
    constexpr float stale = 7.0f;
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.what);
        Vst3MiniHost::Plugin plugin (module());
        ASSERT_TRUE (plugin.isValid());
        ASSERT_TRUE (plugin.setUp (sampleRate, maxBlock, layout.negotiatedChannels));
        // The output bus is deactivated before activate(), as a host does when it sets a bus off.
        if (!layout.outputBusActive)
        {
            ASSERT_EQ (plugin.componentInterface()->activateBus (Vst::kAudio, Vst::kOutput, 0, false),
                       kResultTrue);
        }
        ASSERT_TRUE (plugin.activate());

        const auto numBuses = (size_t) layout.hostBuses;
        const auto numInputs = (size_t) layout.hostInputChannels;
        const auto numOutputs = (size_t) layout.hostOutputChannels;
        // One buffer per channel per bus, flattened: bus b's channel c sits at b × channels + c.
        std::vector<std::vector<float>> inputs (numBuses * numInputs, std::vector<float> (maxBlock, 0.5f));
        std::vector<std::vector<float>> outputs (numBuses * numOutputs, std::vector<float> (maxBlock, stale));
        std::vector<float*> inputPointers, outputPointers;
        for (auto& channel : inputs)
            inputPointers.push_back (channel.data());
        for (auto& channel : outputs)
            outputPointers.push_back (channel.data());
        std::vector<Vst::AudioBusBuffers> inputBuses (numBuses), outputBuses (numBuses);
        for (size_t b = 0; b < numBuses; ++b)
        {
            // A bus without channels comes without a channel array, as hosts send it.
            inputBuses[b].numChannels = layout.hostInputChannels;
            // Bus b's channel array starts at its first channel in the flat array. A side with no
            // channels gets a null array.
            inputBuses[b].channelBuffers32 = numInputs > 0 ? inputPointers.data() + b * numInputs : nullptr;
            outputBuses[b].numChannels = layout.hostOutputChannels;
            outputBuses[b].channelBuffers32 =
                numOutputs > 0 ? outputPointers.data() + b * numOutputs : nullptr;
        }

        // process() is called directly rather than through plugin.process(), so these odd bus and
        // channel counts reach the plug-in unchanged.
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = maxBlock;
        data.numInputs = layout.hostBuses;
        data.numOutputs = layout.hostBuses;
        data.inputs = inputBuses.data();
        data.outputs = outputBuses.data();
        ASSERT_EQ (plugin.processorInterface()->process (data), kResultOk);

        for (size_t b = 0; b < numBuses; ++b)
            for (size_t c = 0; c < numOutputs; ++c)
            {
                SCOPED_TRACE ("bus " + std::to_string (b) + ", channel " + std::to_string (c));
                const auto& out = outputs[b * numOutputs + c];
                // Only bus 0 channels within the negotiated count are processed. Example: for "one
                // input channel for the stereo bus", channel 0 has an input and must carry the dry
                // half, while channel 1 is processed with no input and must be all zeros. For "a
                // second stereo bus", both channels of bus 1 are surplus and must be zeros.
                const bool processed = b == 0 && c < (size_t) layout.negotiatedChannels;
                // A deactivated output bus must still hold 7.0 in every sample, untouched.
                if (!layout.outputBusActive)
                    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float s) { return s == stale; }))
                        << "the host's own samples on a bus it deactivated";
                else if (processed && c < numInputs)
                    EXPECT_NEAR (out.back(), 0.5f * equalPowerHalf, 1.0e-3f) << "the dry half of the mix";
                else
                    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float s) { return s == 0.0f; }))
                        << (processed ? "an input channel the host left out is silence" : "a surplus output");
            }
        plugin.deactivate();
    }
}

//==============================================================================
namespace
{
    /** The texts of a value counted in tenths, from first to last, with one decimal and the unit:
        "-12.0 dB", "-0.5 dB", "0.0 dB", …; or in whole numbers when there are no tenths to show. */
    std::vector<std::string> stepTexts (int first, int last, bool tenths, const std::string& unit)
    {
        // Example with tenths: step −5 gives magnitude 5, then "0.5", then "−0.5 dB". Step 120
        // gives "12.0". Step 0 has no sign. The 10…20000 range gives 19 991 texts from "1.0 ms" to
        // "2000.0 ms". −120…60 gives 181, 0…95 gives 96 and 0…100 gives 101.
        std::vector<std::string> texts;
        for (int step = first; step <= last; ++step)
        {
            const auto magnitude = std::abs (step);
            auto number = tenths ? std::to_string (magnitude / 10) + "." + std::to_string (magnitude % 10)
                                 : std::to_string (magnitude);
            texts.push_back ((step < 0 ? "-" : "") + number + " " + unit);
        }
        return texts;
    }

    struct SteppedParameter
    {
        const char* title;
        std::vector<std::string> texts; // every text it shows, from its lowest value to its highest
    };

    // The texts of each parameter are listed from its lowest value to its highest. The test below
    // relies on that order for its rising values and for its 0.0 and 1.0 ends.
    std::vector<SteppedParameter> everyParameterWithEveryText()
    {
        return {
            { "Delay Time", stepTexts (10, 20000, true, "ms") },
            { "Delay Mode", { "MS", "Beats" } },
            { "Beat Division",
              { "1/1", "1/2", "1/4", "1/8", "1/16", "1/2 .", "1/4 .", "1/8 .", "1/2 T", "1/4 T", "1/8 T" } },
            { "Feedback", stepTexts (0, 95, false, "%") },
            { "Mix", stepTexts (0, 100, false, "%") },
            { "Output Gain", stepTexts (-120, 60, true, "dB") },
            { "Ping Pong", { "Stereo", "Ping Pong" } },
        };
    }
} // namespace

TEST (Vst3ParameterText, EveryValueReadsBackFromTheTextTheControllerShowsForIt)
{
    // Through getParamValueByString, which the VST3 interface defines as the inverse of
    // getParamStringByValue: the text of every step (19 991 delay times, 96 feedbacks, 101 mixes, 181 gains,
    // each choice and both switch states) reads to a value the controller shows as that very text, each step
    // above the last, from the bottom of the range to its top.
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());

    for (const auto& parameter : everyParameterWithEveryText())
    {
        SCOPED_TRACE (parameter.title);
        // Finds the parameter's id by the title the host sees.
        const auto id = parameterTitled (plugin, parameter.title);
        std::vector<double> values;
        int failures = 0;
        for (const auto& text : parameter.texts)
        {
            const auto value = plugin.parameterValueForText (id, text);
            ASSERT_TRUE (value.has_value()) << "'" << text << "' refused";
            const auto shown = plugin.parameterText (id, *value);
            const auto readAgain = plugin.parameterValueForText (id, shown.value_or (""));
            // Three conditions must all hold. The shown text is the one typed. Reading the shown
            // text again gives exactly the same value. Each value is strictly above the one
            // before.
            const bool ok = shown == text && readAgain == value && (values.empty() || *value > values.back());
            failures += ok ? 0 : 1;
            EXPECT_TRUE (ok) << "'" << text << "' reads " << *value << ", shown as '" << shown.value_or ("?")
                             << "', read again " << (readAgain ? std::to_string (*readAgain) : "nothing");
            values.push_back (*value);
            // Stops a parameter after ten failures, so one broken parameter with thousands of
            // steps does not flood the output.
            if (failures >= 10)
                break;
        }
        // The first text must read exactly 0.0 and the last exactly 1.0, so the listed texts cover
        // the whole normalized range.
        EXPECT_EQ (values.front(), 0.0);
        EXPECT_EQ (values.back(), 1.0);
    }
}

TEST (Vst3ParameterText, AHostsTypedTextReadsInTheUnitShownAndNonsenseLeavesTheValue)
{
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());
    auto* controller = plugin.controllerInterface();

    struct Case
    {
        const char* title;
        const char* typed;
        const char* shown;
    };
    // A bare number is read in the unit shown, so "0.5" for Feedback means 0.5 %, which the
    // controller then shows as "1 %". Choice and switch texts are read without regard to case, and
    // "1/4." needs no space before its dot.
    const Case cases[] = {
        { "Feedback", "30", "30 %" },
        { "Feedback", "30 %", "30 %" },
        { "Feedback", "0.5", "1 %" },
        { "Mix", "50", "50 %" },
        { "Delay Time", "250", "250.0 ms" },
        { "Delay Time", "250 ms", "250.0 ms" },
        { "Output Gain", "-6 dB", "-6.0 dB" },
        { "Output Gain",
          "\xe2\x88\x92"
          "6",
          "-6.0 dB" },
        { "Delay Mode", "Beats", "Beats" },
        { "Delay Mode", "beats", "Beats" },
        { "Ping Pong", "ping pong", "Ping Pong" },
        { "Beat Division", "1/8 t", "1/8 T" },
        { "Beat Division", "1/4.", "1/4 ." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.title) + " typed '" + c.typed + "'");
        const auto id = parameterTitled (plugin, c.title);
        const auto value = plugin.parameterValueForText (id, c.typed);
        ASSERT_TRUE (value.has_value());
        EXPECT_EQ (plugin.parameterText (id, *value), std::string (c.shown));
    }

    // What means nothing gives back the value the parameter has, wherever it stands; not the bottom.
    struct Standing
    {
        const char* title;
        std::vector<const char*> at;
    };
    // Two different positions per parameter, so an answer that merely matched one position, or the
    // bottom of the range, cannot pass both.
    const Standing standings[] = {
        { "Delay Time", { "700.0 ms", "2000.0 ms" } },
        { "Feedback", { "70 %", "95 %" } },
        { "Mix", { "70 %", "100 %" } },
        { "Output Gain", { "-3.5 dB", "6.0 dB" } },
        { "Delay Mode", { "Beats", "MS" } },
        { "Beat Division", { "1/2 .", "1/8 T" } },
        { "Ping Pong", { "Ping Pong", "Stereo" } },
    };
    for (const auto& standing : standings)
    {
        const auto id = parameterTitled (plugin, standing.title);
        for (const auto* at : standing.at)
        {
            SCOPED_TRACE (std::string (standing.title) + " at " + at);
            const auto value = plugin.parameterValueForText (id, at);
            ASSERT_TRUE (value.has_value());
            // The controller is moved to the position first, because the nonsense must give back
            // the value the parameter holds at that moment.
            ASSERT_EQ (controller->setParamNormalized (id, *value), kResultOk);
            for (const auto* nonsense : { "", "nonsense", "-", "?" })
                EXPECT_EQ (plugin.parameterValueForText (id, nonsense), value) << "'" << nonsense << "'";
        }
    }
}

namespace
{
    bool contains (const Bytes& bytes, const std::string& text)
    {
        // A plain byte search with no text decoding. The saved state is searched as it was
        // written.
        return std::search (bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    }
} // namespace

TEST (Vst3StateDoors, AttributesNamedLikeTheFrameworksBinaryFormLoadAsTheirText)
{
    Vst3MiniHost::Plugin source (module());
    ASSERT_TRUE (source.isValid());
    // The private section of a fresh plug-in's state, reused as the trailer when a test document
    // is loaded with the client's trailer.
    const auto trailer = ClientState::split (source.componentState()).privateSection;

    for (const auto& c : StateDocuments::attributesNamedLikeBinary())
    {
        for (const bool withTrailer : { true, false })
        {
            SCOPED_TRACE (std::string (c.what) +
                          (withTrailer ? ", with the client's trailer" : ", block only"));
            const auto block = fromText (c.block);
            Vst3MiniHost::Plugin plugin (module());
            ASSERT_EQ (plugin.setComponentState (withTrailer ? ClientState { block, trailer }.join() : block),
                       kResultTrue);

            const auto saved = plugin.componentState();
            // The name must appear after a space, as an attribute in the saved text. The failure
            // message prints the whole saved state.
            EXPECT_TRUE (contains (saved, " " + c.attribute)) << std::string (saved.begin(), saved.end());

            Vst3MiniHost::Plugin reopened (module());
            ASSERT_EQ (reopened.setComponentState (saved), kResultTrue);
            EXPECT_EQ (reopened.componentState(), saved);
        }
    }
}

TEST (Vst3StateDoors, StatesAtEveryLimitAndRefusalLoadAndReopenTheSameOrAreRefusedWhole)
{
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());
    const auto before = plugin.componentState();
    const auto trailer = ClientState::split (before).privateSection;

    for (const auto& c : StateDocuments::atEveryLimitAndRefusal())
    {
        SCOPED_TRACE (c.what);
        // Restores the baseline before each document, so a refusal is compared against a known
        // state and accepted documents do not carry over.
        ASSERT_EQ (plugin.setComponentState (before), kResultTrue);
        const auto result = plugin.setComponentState (ClientState { fromText (c.block), trailer }.join());
        const auto saved = plugin.componentState();

        // A document meant to be refused must leave the state byte for byte as it was. The reopen
        // check below applies only to accepted ones.
        if (!c.loads)
        {
            EXPECT_EQ (result, kResultFalse);
            EXPECT_EQ (saved, before);
            continue;
        }

        ASSERT_EQ (result, kResultTrue);
        Vst3MiniHost::Plugin reopened (module());
        // An accepted document must save into bytes that a fresh plug-in loads and saves again
        // unchanged.
        ASSERT_EQ (reopened.setComponentState (saved), kResultTrue) << saved.size() << " bytes";
        EXPECT_EQ (reopened.componentState(), saved);
    }
}

TEST (Vst3StateDoors, AnyStateUpTo64KiBIsLoadedOrRefusedInBoundedWork)
{
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());
    const auto before = plugin.componentState();
    const auto trailer = ClientState::split (before).privateSection;

    for (const auto& shape : StateDocuments::heaviestShapes())
    {
        for (const bool sizeable : { true, false })
        {
            SCOPED_TRACE (std::string (shape.what) + (sizeable ? ", sizeable stream" : ", plain stream"));
            // Restores the baseline before each load, so every measurement starts from the same
            // state whatever the shape before it did.
            ASSERT_EQ (plugin.setComponentState (before), kResultTrue);
            const auto state = ClientState { fromText (shape.block), trailer }.join();
            tresult result = kResultFalse;
            // BoundedWork::measure runs the load once and returns what it measured. The result is
            // recorded but not asserted, since a shape may be loaded or refused.
            const auto load =
                BoundedWork::measure ([&] { result = plugin.setComponentState (state, sizeable); });
            // Printed only on the sizeable pass, so each shape appears once in the output.
            if (sizeable)
                BoundedWork::print (shape.what, state.size(), result == kResultTrue, load);
            BoundedWork::expectWithinBounds (load, state.size());
        }
    }
}

#if VELK_X11_VIEW_TESTS
//==============================================================================
using Vst3MiniHost::RunLoopFrame;

// A host keeps its run loop for the life of the session and the plug-in's editor is opened and closed many
// times in it: every reference the plug-in takes on the run loop for a view must be given back when the
// view goes, or the host's object can never be freed.
TEST (Vst3Editor, OpeningAndClosingTheEditorGivesBackTheReferencesItTookOnTheHostsRunLoop)
{
    // A null display fails the test at once, before any window is made.
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "needs an X display";
    // Xlib's own handler ends the process at the first error. Hosts install one that carries on, and so
    // does this one: the framework asks for window properties a server without a window manager lacks.
    const auto hostsErrorHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    // An 800 × 600 window stands in for the host's. It is mapped and synced, so it exists on the
    // server before the plug-in embeds into it.
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    constexpr int cycles = 5;
    // The frame outlives the plug-in, whose scope closes below, so its handlers and references can
    // still be checked after the plug-in is gone.
    RunLoopFrame frame;
    {
        Vst3MiniHost::Plugin plugin (module());
        ASSERT_TRUE (plugin.isValid());

        for (int cycle = 1; cycle <= cycles; ++cycle)
        {
            SCOPED_TRACE ("open and close " + std::to_string (cycle));
            // Each cycle is a full open and close, from createView to release. The count of
            // references is checked at the end of every cycle, not only after the last.
            auto* view = plugin.controllerInterface()->createView (Vst::ViewType::kEditor);
            ASSERT_NE (view, nullptr);
            ASSERT_EQ (view->setFrame (&frame), kResultTrue);
            ASSERT_EQ (view->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID),
                       kResultTrue);
            EXPECT_FALSE (frame.handlers.empty()) << "the plug-in runs its events on the host's loop";
            // Runs the host's loop for 100 ms so the plug-in's handlers actually fire while the
            // view is attached.
            frame.run (std::chrono::milliseconds (100));

            EXPECT_EQ (view->removed(), kResultTrue);
            // The frame is taken away after removed() and before release(), in the order a host
            // closes a view.
            view->setFrame (nullptr);
            view->release();
            EXPECT_EQ (frame.references, 0) << "references left on the run loop after the editor closed";
        }
    }
    // Once the plug-in itself is destroyed, no handler may stay registered on the loop.
    EXPECT_TRUE (frame.handlers.empty());
    EXPECT_EQ (frame.references, 0) << "after " << cycles << " editors opened and closed";

    // The window goes before the display closes, and the handler that was in place before the test
    // is restored last.
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    XSetErrorHandler (hostsErrorHandler);
}

// Qtractor's maximise button resizes the view to the whole screen although canResize() said no. The
// window must stay 700 x 400 with every control where it was, not be laid out again over the screen.
TEST (Vst3Editor, AViewResizedAgainstItsWillKeepsItsSizeAndItsControlsInPlace)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "needs an X display";
    const auto hostsErrorHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    // The parent window takes the whole screen size the host's maximise gives, so the display must
    // be at least that large.
    constexpr int screenWidth = 1920, screenHeight = 1181;
    ASSERT_GE (DisplayWidth (display, DefaultScreen (display)), screenWidth);
    ASSERT_GE (DisplayHeight (display, DefaultScreen (display)), screenHeight);
    const auto root = DefaultRootWindow (display);
    // The host's window is made at full screen size from the start; the editor inside it must stay
    // 700 × 400.
    const auto parent = XCreateSimpleWindow (display, root, 0, 0, screenWidth, screenHeight, 0, 0, 0);
    XMapWindow (display, parent);
    // Away from every control, so that no knob shows its value pop-up.
    XWarpPointer (display, 0, root, 0, 0, 0, 0, screenWidth - 1, screenHeight - 1);
    XSync (display, False);

    // The echo display (from y = 290) moves by itself; everything above it stands still.
    constexpr int stillWidth = 700, stillHeight = 290;

    RunLoopFrame frame;
    {
        Vst3MiniHost::Plugin plugin (module());
        ASSERT_TRUE (plugin.isValid());
        auto* view = plugin.controllerInterface()->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->setFrame (&frame), kResultTrue);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID),
                   kResultTrue);
        // Half a second on the host's loop, for the editor to be drawn before its size and pixels
        // are read.
        frame.run (std::chrono::milliseconds (500));

        EXPECT_EQ (view->canResize(), kResultFalse);
        ViewRect size;
        ASSERT_EQ (view->getSize (&size), kResultTrue);
        EXPECT_EQ (size.getWidth(), 700);
        EXPECT_EQ (size.getHeight(), 400);

        // Asked about the whole screen, the view answers kResultTrue and rewrites the rectangle to
        // the size it would take instead.
        ViewRect offered (0, 0, screenWidth, screenHeight);
        EXPECT_EQ (view->checkSizeConstraint (&offered), kResultTrue);
        EXPECT_EQ (offered.getWidth(), 700) << "the size the view would take instead";
        EXPECT_EQ (offered.getHeight(), 400);

        const auto before = WindowPixels::pixelsOf (display, parent, stillWidth, stillHeight);
        ASSERT_EQ (before.size(), (size_t) stillWidth * stillHeight);
        // More than a tenth of the 700 × 290 pixels (20 300 of 203 000) must differ from the first
        // pixel. An undrawn window would otherwise pass the unchanged comparison below.
        ASSERT_GT (std::count_if (before.begin(), before.end(), [&] (auto p) { return p != before.front(); }),
                   stillWidth * stillHeight / 10)
            << "the window was not drawn";

        ViewRect maximised (0, 0, screenWidth, screenHeight);
        // The host forces the screen size through onSize() although canResize() said no. The view
        // accepts the call but must keep its own size.
        EXPECT_EQ (view->onSize (&maximised), kResultTrue);
        // Another half second, long enough for any relayout or repaint the resize caused to reach
        // the window.
        frame.run (std::chrono::milliseconds (500));

        ASSERT_EQ (view->getSize (&size), kResultTrue);
        EXPECT_EQ (size.getWidth(), 700) << "the editor's width after the host's resize";
        EXPECT_EQ (size.getHeight(), 400) << "the editor's height after the host's resize";

        const auto after = WindowPixels::pixelsOf (display, parent, stillWidth, stillHeight);
        ASSERT_EQ (after.size(), before.size());
        // Every pixel of the still area is compared; a single one that moved fails the test.
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); ++i)
            changed += before[i] != after[i] ? 1 : 0;
        EXPECT_EQ (changed, 0u) << "pixels of the switches, knobs and title that moved";

        // Closed in the same order as in the test above: removed, frame taken away, then released.
        EXPECT_EQ (view->removed(), kResultTrue);
        view->setFrame (nullptr);
        view->release();
    }

    // The window goes before the display closes, and the earlier error handler comes back last.
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    XSetErrorHandler (hostsErrorHandler);
}
#endif
