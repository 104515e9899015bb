#include "state/StatePersistence.h"

#include "state/HostStateChecks.h"
#include "state/LoadRefusal.h"
#include "state/StateXmlParser.h"

#include <cmath>
#include <limits>
#include <string>

// Presets and projects travel between people, so everything read here is treated as hostile.

namespace
{
    const juce::Identifier idProperty { "id" };
    const juce::Identifier valueProperty { "value" };
    const juce::Identifier parameterType { "PARAM" };

    constexpr juce::uint32 stateMagic = 0x21324356; // the bytes "VC2!" read as a little-endian integer
    constexpr int stateHeaderSize = 8;

    // Our own documents are about 300 bytes. The framework's value tree reads and writes attributes in time
    // quadratic in their number (a 400 KB document held the thread for seconds), so larger texts are refused.
    constexpr int maxStateTextBytes = static_cast<int> (HostStateChecks::maxStateTextBytes);

    // Our own documents hold eight elements. The value tree recurses once per nesting level, and its
    // conversions take time quadratic in the size of an element, so larger documents are refused.
    constexpr int maxElementsInState = 256;

    // Our own documents hold fourteen attributes. The value tree finds a property by walking its element's
    // list, the framework's name pool sorts every new name in, and its writer appends each attribute by
    // walking its list: all of it takes time quadratic in the attributes (8 000 in one element held a load
    // for 0.6 s), so documents with more are refused.
    constexpr int maxAttributesInState = 1024;

    // The text runs up to min (length field, bytes present) and ends early at the first zero byte; measured
    // on the bytes themselves so that a length larger than the data never reads past it.
    int textLengthInStateBlock (const char* text, int availableBytes)
    {
        int length = 0;

        while (length < availableBytes && text[length] != 0)
            ++length;

        return length;
    }

    // The framework's reader skipped whitespace before the declaration; expat insists on the declaration
    // coming first.
    int leadingWhitespaceLength (const char* text, int length)
    {
        int skipped = 0;

        while (skipped < length && juce::CharacterFunctions::isWhitespace (text[skipped]))
            ++skipped;

        return skipped;
    }

    juce::ValueTree parseStateBlock (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= stateHeaderSize)
            return LoadRefusal::refused<juce::ValueTree> ("no more than the header");
        if (juce::ByteOrder::littleEndianInt (data) != stateMagic)
            return LoadRefusal::refused<juce::ValueTree> ("not the magic \"VC2!\"");

        const auto lengthField =
            static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

        if (lengthField <= 0)
            return LoadRefusal::refused<juce::ValueTree> ("a length field of zero or less");

        const auto* text = static_cast<const char*> (data) + stateHeaderSize;
        const auto textLength =
            textLengthInStateBlock (text, juce::jmin (sizeInBytes - stateHeaderSize, lengthField));

        if (textLength > maxStateTextBytes)
            return LoadRefusal::refused<juce::ValueTree> ("a text over 64 KiB");

        const auto skipped = leadingWhitespaceLength (text, textLength);
        return parseStateXml (text + skipped, static_cast<std::size_t> (textLength - skipped),
                              maxElementsInState, maxAttributesInState);
    }

    juce::StringArray parameterIdsInIdOrder (const juce::AudioProcessor& processor)
    {
        juce::StringArray ids;

        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                ids.add (withId->paramID);

        ids.sort (false);
        return ids;
    }

    bool namesAParameter (const juce::ValueTree& child, const juce::StringArray& parameterIds)
    {
        return parameterIds.contains (child.getProperty (idProperty).toString());
    }

    int countElements (const juce::ValueTree& tree)
    {
        int count = 1;

        for (const auto& child : tree)
            count += countElements (child);

        return count;
    }

    int countAttributes (const juce::ValueTree& tree)
    {
        int count = tree.getNumProperties();

        for (const auto& child : tree)
            count += countAttributes (child);

        return count;
    }

    // No float parameter value is written with more characters than this (sign, 17 digits, point and
    // exponent take 24).
    const juce::String longestSavedValue = juce::String::repeatedString ("9", 32);

    // The child the tree connects a parameter to: the last one naming it. Its "value" is rewritten after
    // every load and whenever the parameter changes; earlier children naming the same parameter are saved
    // as they came.
    juce::ValueTree entryOf (const juce::ValueTree& tree, const juce::String& parameterId)
    {
        juce::ValueTree entry;

        for (const auto& child : tree)
            if (child.getProperty (idProperty).toString() == parameterId)
                entry = child;

        return entry;
    }

    // What a load accepts is saved again later, with an element added for every parameter the document did
    // not name, and each parameter's entry given a "value" rewritten whenever it changes; everything else
    // is saved as it came. This is that tree at its largest: every entry's value at the longest text a
    // value can be written with.
    juce::ValueTree largestSavedForm (const juce::ValueTree& completedTree,
                                      const juce::StringArray& parameterIds)
    {
        auto largest = completedTree.createCopy();

        for (const auto& parameterId : parameterIds)
            if (auto entry = entryOf (largest, parameterId); entry.isValid())
                entry.setProperty (valueProperty, longestSavedValue, nullptr);

        return largest;
    }

    // The saved block must itself pass the limits of a load, or the next load would refuse it. The saved
    // text holds the declaration plus one element per tree node and one attribute per property. The text
    // is measured by the writer itself, so that every escape it adds (a quotation mark inside single quotes
    // comes back as six characters, an emoji as "&#128512;") is counted in bytes as it will be saved; it
    // measures the same again when it is reloaded.
    bool savesWithinLimits (const juce::ValueTree& largestSaved)
    {
        if (1 + countElements (largestSaved) > maxElementsInState)
            return LoadRefusal::refused ("more elements than a load takes, once completed and saved", false);
        if (countAttributes (largestSaved) > maxAttributesInState)
            return LoadRefusal::refused ("more attributes than a load takes, once completed and saved",
                                         false);

        juce::MemoryBlock saved;
        if (auto xml = largestSaved.createXml())
            juce::AudioProcessor::copyXmlToBinary (*xml, saved);

        if (saved.getSize() == 0 || saved.getSize() > HostStateChecks::maxStateBlockBytes)
            return LoadRefusal::refused ("a saved form over the largest block a load takes", false);

        return true;
    }

    bool treeNamesParameter (const juce::ValueTree& tree, const juce::String& parameterId)
    {
        for (const auto& child : tree)
            if (child.getProperty (idProperty).toString() == parameterId)
                return true;

        return false;
    }

    // The value the tree gives a parameter when it connects it to its entry: the current one when the
    // entry's value reads as the same float, otherwise the entry's value (its default when it has none)
    // clamped and snapped to the parameter's range.
    float valueAfterLoad (const juce::RangedAudioParameter& parameter, float current,
                          const juce::ValueTree& entry)
    {
        const auto value = static_cast<float> (
            entry.getProperty (valueProperty, parameter.convertFrom0to1 (parameter.getDefaultValue())));

        return value == current ? current : parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
    }

    // The tree connects each parameter to the last child naming it, and writes a value back only once it
    // changes. A document's own spelling of a value that did not change ("0.50", or "-4.0" for a switch that
    // clamps it to 0) would then be saved as it came, while an instance with that parameter's write still
    // pending would save it anew: the same settings as different bytes, and a project that saves differently
    // each time it is reopened. Each entry is given the value its parameter will have before the tree
    // becomes the state: once it is, the framework's timer writes into its entries from its own thread,
    // under a lock that is not ours to take.
    void writeTheValueEachParameterWillHave (juce::ValueTree& loaded,
                                             juce::AudioProcessorValueTreeState& state,
                                             const juce::StringArray& parameterIds)
    {
        for (const auto& parameterId : parameterIds)
            if (auto entry = entryOf (loaded, parameterId); entry.isValid())
                if (auto* parameter = state.getParameter (parameterId))
                    entry.setProperty (
                        valueProperty,
                        static_cast<double> (valueAfterLoad (
                            *parameter, state.getRawParameterValue (parameterId)->load(), entry)),
                        nullptr);
    }

    // The framework's number reader adds up an exponent's digits in an int without a bound, which overflows
    // (undefined behaviour) from the tenth significant digit on. Nine digits already mean infinity or zero,
    // so each run of exponent digits is cut to its first nine significant ones before the text is read.
    // Built byte by byte in a buffer of its own: appending to a juce::String copies it whole each time,
    // which on a value of 64 KiB copied half a gigabyte. The characters looked at are all ASCII, which
    // never occurs inside a multi-byte UTF-8 sequence.
    juce::String withExponentDigitsBounded (const juce::String& text)
    {
        constexpr int longestExponent = 9;
        const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
        const auto* p = text.toRawUTF8();
        std::string bounded;
        bounded.reserve (text.getNumBytesAsUTF8());

        while (*p != 0)
        {
            const auto c = *p++;
            bounded += c;

            if (c != 'e' && c != 'E')
                continue;

            if (*p == '+' || *p == '-')
                bounded += *p++;

            while (*p == '0')
                bounded += *p++;

            for (int digits = 0; isDigit (*p); ++digits, ++p)
                if (digits < longestExponent)
                    bounded += *p;
        }

        return juce::String::fromUTF8 (bounded.data(), static_cast<int> (bounded.size()));
    }

    // The tree hands a "value" text to the parameter as its leading number narrowed to float. The text
    // "nan" would become a NaN parameter value, and narrowing numbers beyond float's range is undefined.
    // "nan" holds no number, so it counts as 0; overlarge numbers are limited and then clamped to the
    // parameter's range like any other out-of-range value.
    void makeValueSafeToNarrow (juce::ValueTree& child)
    {
        const auto* value = child.getPropertyPointer (valueProperty);

        if (value == nullptr)
            return;

        if (value->isString())
            child.setProperty (valueProperty, withExponentDigitsBounded (value->toString()), nullptr);

        const auto number = static_cast<double> (child.getProperty (valueProperty));
        constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());

        if (std::isnan (number))
            child.setProperty (valueProperty, 0.0, nullptr);
        else if (std::abs (number) > largest)
            child.setProperty (valueProperty, juce::jlimit (-largest, largest, number), nullptr);
    }
} // namespace

void StatePersistence::save (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destData)
{
    // copyState writes pending parameter values into the tree under its lock before copying.
    if (auto xml = state.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

bool StatePersistence::load (juce::AudioProcessorValueTreeState& state, const void* data, int sizeInBytes)
{
    LoadRefusal::last = nullptr;
    auto loaded = parseStateBlock (data, sizeInBytes);

    if (!loaded.isValid())
        return false;
    if (!loaded.getType().toString().equalsIgnoreCase (state.state.getType().toString()))
        return LoadRefusal::refused ("another plug-in's root element", false);

    const auto parameterIds = parameterIdsInIdOrder (state.processor);

    for (auto child : loaded)
        if (namesAParameter (child, parameterIds))
            makeValueSafeToNarrow (child);

    // Left to itself, the tree would give every parameter the document does not name its default value.
    // An older or partial preset must leave those parameters as they are, and the next save must still
    // carry them, so each one is appended with its current value.
    for (const auto& parameterId : parameterIds)
    {
        if (treeNamesParameter (loaded, parameterId))
            continue;

        juce::ValueTree entry (parameterType);
        entry.setProperty (idProperty, parameterId, nullptr);
        entry.setProperty (valueProperty,
                           static_cast<double> (state.getRawParameterValue (parameterId)->load()), nullptr);
        loaded.appendChild (entry, nullptr);
    }

    if (!savesWithinLimits (largestSavedForm (loaded, parameterIds)))
        return false;

    writeTheValueEachParameterWillHave (loaded, state, parameterIds);
    state.replaceState (loaded);
    return true;
}
