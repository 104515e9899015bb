// Arbitrary bytes handed to the plug-in as a VST3 host hands it a state: through IComponent::setState
// (sizeable and plain streams), IEditController::setComponentState and setState, with and without the
// client's private-data trailer. The VST3 client is linked in, built with the same instrumentation as
// everything else, and driven through the SDK's interfaces by our own minimal host.
//
// For every input: no sanitizer report, the load within the work bound (FuzzWorkBound.h), a refused state
// leaves the saved state as it was, an accepted one saves into a state that loads again into the same bytes,
// and the next block of audio is finite. Half the mutations change the document inside the state's block as
// a document (StateDocumentMutator.h).

#include "FuzzWorkBound.h"
#include "RefusalTally.h"
#include "StateDocumentMutator.h"
#include "support/Vst3MiniHost.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" bool ModuleEntry (void*);
extern "C" bool ModuleExit();
extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    void printState (const char* what, const Bytes& state)
    {
        std::fprintf (stderr, "%s (%zu bytes): ", what, state.size());
        for (const auto byte : state)
            std::fputc (byte >= 32 && byte < 127 ? byte : '.', stderr);
        std::fputc ('\n', stderr);
    }

    [[noreturn]] void fail (const char* invariant, const Bytes& first = {}, const Bytes& second = {})
    {
        std::fprintf (stderr, "VST3 state invariant broken: %s\n", invariant);
        printState ("state", first);
        printState ("then", second);
        std::abort();
    }

    Vst3MiniHost::Module* module = nullptr;
    Vst3MiniHost::Plugin* plugin = nullptr;
    Vst3MiniHost::Plugin* reopened = nullptr;
    Bytes freshState, freshBlock, freshTrailer;

    /** The block and the trailer of a state the client wrote: the trailer starts with eight zero bytes
        and ends with the private section's size and "JUCEPrivateData". */
    void splitFreshState()
    {
        std::uint64_t privateSize = 0;
        std::memcpy (&privateSize, freshState.data() + freshState.size() - 23, 8);
        const auto trailerStart = freshState.size() - 23 - (size_t) privateSize - 8;
        freshBlock.assign (freshState.begin(), freshState.begin() + (std::ptrdiff_t) trailerStart);
        freshTrailer.assign (freshState.begin() + (std::ptrdiff_t) trailerStart, freshState.end());
    }

    Bytes withPrivateSection (const Bytes& block, const std::uint8_t* section, size_t size)
    {
        Bytes state = block;
        state.insert (state.end(), 8, 0);
        state.insert (state.end(), section, section + size);
        const std::uint64_t size64 = size;
        const auto* sizeBytes = reinterpret_cast<const std::uint8_t*> (&size64);
        state.insert (state.end(), sizeBytes, sizeBytes + 8);
        const char identifier[] = "JUCEPrivateData";
        state.insert (state.end(), identifier, identifier + 15);
        return state;
    }

    void checkAudioIsFinite (Vst3MiniHost::Plugin& instance)
    {
        for (int channel = 0; channel < 2; ++channel)
            std::fill (instance.input (channel).begin(), instance.input (channel).end(), 0.5f);

        instance.process (512, nullptr, 120.0);

        for (int channel = 0; channel < 2; ++channel)
            for (const auto sample : instance.output (channel))
                if (!std::isfinite (sample))
                    fail ("finite audio after a load");
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    module = new Vst3MiniHost::Module ({ &ModuleEntry, &ModuleExit, &GetPluginFactory });
    plugin = new Vst3MiniHost::Plugin (*module);
    reopened = new Vst3MiniHost::Plugin (*module);

    if (!plugin->isValid() || !reopened->isValid() || !plugin->setUp (48000.0, 512, 2) || !plugin->activate())
        fail ("the plug-in loads");

    freshState = plugin->componentState();
    splitFreshState();
    FuzzWorkBound::install();
    RefusalTally::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || plugin->setComponentState (freshState) != Steinberg::kResultTrue)
        return 0;

    // The first byte picks the door and how the rest is framed.
    const auto mode = data[0];
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    Bytes state;
    switch ((mode >> 1) % 3)
    {
        case 0:
            state.assign (rest, rest + restSize);
            break; // the whole state, trailer or not
        case 1:
            state = Bytes (rest, rest + restSize); // a block with the client's trailer
            state.insert (state.end(), freshTrailer.begin(), freshTrailer.end());
            break;
        default:
            state = withPrivateSection (freshBlock, rest, restSize); // a private section
    }

    const auto sizeable = (mode & 1) != 0;
    Steinberg::tresult result = Steinberg::kResultFalse;
    FuzzWorkBound::check (state.size(), [&] { result = plugin->setComponentState (state, sizeable); });
    RefusalTally::afterLoad();
    plugin->setControllerComponentState (state);
    plugin->setControllerState (state);

    const auto saved = plugin->componentState();

    if (result != Steinberg::kResultTrue && saved != freshState)
        fail ("a refused state changes nothing", state, saved);

    // Reopened as a fresh instance reopens a project.
    reopened->setComponentState (freshState);
    if (reopened->setComponentState (saved) != Steinberg::kResultTrue)
        fail ("the state saved after a load loads again", saved);

    if (const auto resaved = reopened->componentState(); resaved != saved)
        fail ("the state saved after a load saves the same bytes again", saved, resaved);

    checkAudioIsFinite (*plugin);
    return 0;
}

namespace
{
    // Where the plug-in's block ends in an input whose mode hands the rest over as a state or as a block
    // (anything after it is the client's trailer or junk, kept as it is); 0 for a private section or a rest
    // that does not start with a block.
    size_t endOfBlockIn (const std::string& input)
    {
        if (input.size() < 1 + 9 || ((std::uint8_t) input[0] >> 1) % 3 == 2 ||
            input.compare (1, 4, "VC2!") != 0)
            return 0;
        std::uint32_t length = 0;
        std::memcpy (&length, input.data() + 5, 4);
        return std::min<size_t> (input.size(), 1 + 8 + (size_t) length + 1);
    }
} // namespace

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return StateDocumentMutator::mutate (
        data, size, maxSize, seed,
        [] (const std::string& input, size_t maxInput, std::string& block, size_t& maxBlock)
        {
            const auto end = endOfBlockIn (input);
            if (end == 0 || maxInput < input.size())
                return false;
            block = input.substr (1, end - 1);
            maxBlock = maxInput - (input.size() - block.size());
            return true;
        },
        [] (const std::string& input, const std::string& block)
        { return input.substr (0, 1) + block + input.substr (endOfBlockIn (input)); });
}
