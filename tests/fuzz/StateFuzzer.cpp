// Feeds arbitrary bytes to the processor's state loading, as a crafted preset or project would, and
// checks what must hold whatever the bytes were. Half the mutations change the document inside the block as
// a document (StateDocumentMutator.h).

#include "FuzzWorkBound.h"
#include "RefusalTally.h"
#include "StateDocumentMutator.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
    [[noreturn]] void fail (const char* invariant, const juce::String& detail)
    {
        std::fprintf (stderr, "State invariant broken: %s (%s)\n", invariant, detail.toRawUTF8());
        std::abort();
    }

    std::vector<float> valuesOf (BrevaneAudioProcessor& processor)
    {
        std::vector<float> values;
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                values.push_back (processor.apvts.getRawParameterValue (ranged->paramID)->load());
        return values;
    }

    bool isWithinRangeAndOnGrid (const juce::NormalisableRange<float>& range, float value)
    {
        if (!std::isfinite (value) || value < range.start || value > range.end)
            return false;

        // Snapping works in float steps, so allow a rounding error well below one step.
        return range.interval <= 0.0f ||
               std::abs (range.snapToLegalValue (value) - value) <= range.interval * 1.0e-3f;
    }

    void checkParameters (BrevaneAudioProcessor& processor)
    {
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            if (ranged == nullptr)
                continue;

            const auto normalised = ranged->getValue();
            if (!std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
                fail ("normalised value within 0..1", ranged->paramID + " = " + juce::String (normalised));

            const auto value = processor.apvts.getRawParameterValue (ranged->paramID)->load();
            if (!isWithinRangeAndOnGrid (ranged->getNormalisableRange(), value))
                fail ("value within range and on grid", ranged->paramID + " = " + juce::String (value, 9));
        }
    }

    juce::MemoryBlock saveState (BrevaneAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // Made once for the whole run: building a processor is most of an input's cost. Each check first loads a
    // fresh instance's block, which names every parameter, so the values it starts from are a fresh
    // instance's whatever the inputs before did.
    BrevaneAudioProcessor* reopened = nullptr;
    juce::MemoryBlock freshState;

    // A refused block leaves a fresh instance's state; an accepted one saves into a block that loads again,
    // into the same values, and saves the same bytes.
    void checkSavedStateReloads (BrevaneAudioProcessor& processor)
    {
        const auto block = saveState (processor);

        if (!processor.lastStateWasLoaded() && block != freshState)
            fail ("a refused state changes nothing", block.toString());

        reopened->setStateInformation (freshState.getData(), static_cast<int> (freshState.getSize()));
        reopened->setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        if (!reopened->lastStateWasLoaded())
            fail ("a saved state loads again", block.toString());

        if (valuesOf (*reopened) != valuesOf (processor))
            fail ("a saved state reloads to the same values", block.toString());

        if (saveState (*reopened) != block)
            fail ("a saved state saves the same bytes again", block.toString());
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Kept for the whole run (reachable, so not leaks): the parameter tree's timer needs a message manager.
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);
    FuzzWorkBound::install();
    RefusalTally::install();
    reopened = new BrevaneAudioProcessor();
    freshState = saveState (*reopened);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return 0;

    BrevaneAudioProcessor processor;
    FuzzWorkBound::check (size, [&] { processor.setStateInformation (data, static_cast<int> (size)); });
    RefusalTally::afterLoad();
    checkParameters (processor);
    checkSavedStateReloads (processor);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return StateDocumentMutator::mutate (
        data, size, maxSize, seed,
        [] (const std::string& input, size_t maxInput, std::string& block, size_t& maxBlock)
        {
            block = input;
            maxBlock = maxInput;
            return true;
        },
        [] (const std::string&, const std::string& block) { return block; });
}
