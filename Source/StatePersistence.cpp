#include "PluginProcessor.h"

#include <cmath>
#include <limits>
#include <set>

// The saved state is the parameter tree as single-line XML in the framework's binary wrapper: the magic
// "VC2!", the text length as a little-endian 32-bit integer, the text, and a terminating zero byte.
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
    constexpr int maxStateTextBytes = 64 * 1024;

    // Our own documents hold eight elements. The XML parser and the value tree recurse once per nesting
    // level, so bounding the number of elements bounds the stack a crafted document can consume.
    constexpr int maxElementsInState = 256;

    // Every element the parser descends into starts at a '<' that is not followed by '/', so counting
    // those characters bounds the element count and the nesting depth whatever the text's syntax.
    int countPossibleElementStarts (const juce::String& text)
    {
        int count = 0;

        for (auto p = text.getCharPointer(); !p.isEmpty();)
            if (p.getAndAdvance() == '<' && *p != '/')
                ++count;

        return count;
    }

    // A document type declaration lets a document define entities, and the parser expands them
    // recursively without a bound (an entity that refers to itself never returns). Saved states never
    // contain one: the writer escapes every '<' inside attribute values.
    bool containsDocumentTypeDeclaration (const juce::String& text)
    {
        return text.contains ("<!DOCTYPE");
    }

    // Inside an element, the parser loops forever on a processing instruction followed by text. Saved states
    // have no processing instruction besides the declaration at the very start.
    bool hasProcessingInstructionBeyondDeclaration (const juce::String& text)
    {
        const auto first = text.indexOf ("<?");

        if (first < 0)
            return false;

        return text.substring (0, first).containsNonWhitespaceChars() || text.indexOf (first + 2, "<?") >= 0;
    }

    // The parser steps past the end of a text that ends inside a hexadecimal character reference ("&#x1F").
    bool endsInsideHexCharacterReference (const juce::String& text)
    {
        const auto lastReference = juce::jmax (text.lastIndexOf ("&#x"), text.lastIndexOf ("&#X"));
        return lastReference >= 0 &&
               text.substring (lastReference + 3).containsOnly ("0123456789abcdefABCDEF");
    }

    bool isSafeToParse (const juce::String& text)
    {
        return !containsDocumentTypeDeclaration (text) && !hasProcessingInstructionBeyondDeclaration (text) &&
               !endsInsideHexCharacterReference (text) &&
               countPossibleElementStarts (text) <= maxElementsInState;
    }

    // The text runs up to min (length field, bytes present) and ends early at the first zero byte; measured
    // on the bytes themselves so that a length larger than the data never reads past it.
    int textLengthInStateBlock (const char* text, int availableBytes)
    {
        int length = 0;

        while (length < availableBytes && text[length] != 0)
            ++length;

        return length;
    }

    // The parser steps over a UTF-8 sequence by its lead byte alone, so a broken sequence just before the end
    // makes it read past the text. The framework's writer only produces valid UTF-8.
    bool isValidUtf8 (const char* text, int numBytes)
    {
        return juce::CharPointer_UTF8::isValidString (text, numBytes);
    }

    std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= stateHeaderSize ||
            juce::ByteOrder::littleEndianInt (data) != stateMagic)
            return {};

        const auto lengthField =
            static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

        if (lengthField <= 0)
            return {};

        const auto* text = static_cast<const char*> (data) + stateHeaderSize;
        const auto textLength =
            textLengthInStateBlock (text, juce::jmin (sizeInBytes - stateHeaderSize, lengthField));

        if (textLength > maxStateTextBytes || !isValidUtf8 (text, textLength))
            return {};

        const juce::String xmlText (juce::CharPointer_UTF8 (text),
                                    juce::CharPointer_UTF8 (text + textLength));

        if (!isSafeToParse (xmlText))
            return {};

        return juce::parseXML (xmlText);
    }

    // Value trees have no equivalent of XML text, and converting one trips a debug assertion; dropping it
    // first gives the same tree quietly.
    void removeTextElements (juce::XmlElement& element)
    {
        element.deleteAllTextElements();

        for (auto* child : element.getChildIterator())
            removeTextElements (*child);
    }

    // XML forbids repeating an attribute within an element, but the parser accepts it. The tree reads the
    // first copy and the writer keeps the last, so such a document would save differently from what it
    // loaded.
    bool hasRepeatedProperty (const juce::ValueTree& tree)
    {
        std::set<juce::String> names;

        for (int i = 0; i < tree.getNumProperties(); ++i)
            if (!names.insert (tree.getPropertyName (i).toString()).second)
                return true;

        for (const auto& child : tree)
            if (hasRepeatedProperty (child))
                return true;

        return false;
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

    // What a load accepts is saved again later, with an element added for every parameter the document did
    // not name; that saved block must itself pass the element limit, or the next load would refuse it. The
    // saved text holds the declaration plus one element per tree node.
    bool savesWithinElementLimit (const juce::ValueTree& completedTree)
    {
        return 1 + countElements (completedTree) <= maxElementsInState;
    }

    bool treeNamesParameter (const juce::ValueTree& tree, const juce::String& parameterId)
    {
        for (const auto& child : tree)
            if (child.getProperty (idProperty).toString() == parameterId)
                return true;

        return false;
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

        const auto number = static_cast<double> (*value);
        constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());

        if (std::isnan (number))
            child.setProperty (valueProperty, 0.0, nullptr);
        else if (std::abs (number) > largest)
            child.setProperty (valueProperty, juce::jlimit (-largest, largest, number), nullptr);
    }
} // namespace

void BrevaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState writes pending parameter values into the tree under its lock before copying.
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void BrevaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = parseStateBlock (data, sizeInBytes);

    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    removeTextElements (*xml);
    auto loaded = juce::ValueTree::fromXml (*xml);

    if (hasRepeatedProperty (loaded))
        return;

    const auto parameterIds = parameterIdsInIdOrder (*this);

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
                           static_cast<double> (apvts.getRawParameterValue (parameterId)->load()), nullptr);
        loaded.appendChild (entry, nullptr);
    }

    if (!savesWithinElementLimit (loaded))
        return;

    apvts.replaceState (loaded);
}
