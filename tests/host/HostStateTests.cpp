#include "HostedPlugin.h"

namespace
{
    struct HostedValue
    {
        const char* name;
        float normalised;
    };

    // Normalised values away from the defaults.
    const HostedValue changedValues[] = {
        { "Delay Time", 0.25f }, { "Delay Mode", 1.0f },  { "Beat Division", 0.7f }, { "Feedback", 0.2f },
        { "Mix", 0.83f },        { "Output Gain", 0.1f }, { "Ping Pong", 1.0f },     { "Bypass", 1.0f },
    };

    // Compared as the plug-in's own texts, in real units, since the host keeps an unsnapped copy of what it
    // set.
    juce::StringArray valuesOf (juce::AudioPluginInstance& instance)
    {
        juce::StringArray values;
        for (const auto& v : changedValues)
            values.add (HostedPlugin::parameterNamed (instance, v.name)->getCurrentValueAsText());
        return values;
    }

    // The plug-in's own block as the host stores it inside its project entry.
    juce::MemoryBlock componentStateIn (const juce::MemoryBlock& hostBlock)
    {
        juce::MemoryBlock component;
        if (auto xml =
                juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), (int) hostBlock.getSize()))
            if (auto* child = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());
        return component;
    }
} // namespace

TEST (HostState, SavedStateRestoresEveryParameterAndBypass)
{
    auto original = HostedPlugin::load();
    ASSERT_NE (original, nullptr);

    for (const auto& v : changedValues)
    {
        auto* parameter = HostedPlugin::parameterNamed (*original, v.name);
        ASSERT_NE (parameter, nullptr) << v.name;
        HostedPlugin::setFromHost (*parameter, v.normalised);
    }

    const auto expected = valuesOf (*original);
    juce::MemoryBlock hostBlock;
    original->getStateInformation (hostBlock);

    const auto component = componentStateIn (hostBlock);
    ASSERT_GT (component.getSize(), 15u);
    EXPECT_EQ (component.toString().substring (0, 4), "VC2!");
    EXPECT_EQ (juce::String::fromUTF8 (
                   static_cast<const char*> (component.getData()) + component.getSize() - 15, 15),
               "JUCEPrivateData");

    auto restored = HostedPlugin::load();
    ASSERT_NE (restored, nullptr);
    ASSERT_NE (valuesOf (*restored), expected);
    restored->setStateInformation (hostBlock.getData(), (int) hostBlock.getSize());

    EXPECT_EQ (valuesOf (*restored).joinIntoString (", "), expected.joinIntoString (", "));
}

namespace
{
    /** The host's project entry with the plug-in's own block replaced. */
    juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostBlock,
                                          const juce::MemoryBlock& component)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), (int) hostBlock.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return {};

        auto* child = xml->getChildByName ("IComponent");
        child->deleteAllTextElements();
        child->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    /** A state block whose trailer says its private section is privateDataSize bytes long. */
    juce::MemoryBlock withTrailerSize (const juce::MemoryBlock& component, juce::uint64 privateDataSize)
    {
        auto forged = component;
        const auto sizeField = forged.getSize() - 15 - sizeof (juce::uint64);
        for (size_t i = 0; i < sizeof (juce::uint64); ++i)
            forged[sizeField + i] = (char) ((privateDataSize >> (8 * i)) & 0xff);
        return forged;
    }

    /** The plug-in's state followed by a well-formed trailer around a private section of the given bytes. */
    juce::MemoryBlock withPrivateSection (const juce::MemoryBlock& ownState, const juce::MemoryBlock& section)
    {
        juce::MemoryOutputStream out;
        out.write (ownState.getData(), ownState.getSize());
        out.writeInt64 (0);
        out.write (section.getData(), section.getSize());
        out.writeInt64 ((juce::int64) section.getSize());
        out << "JUCEPrivateData";
        return out.getMemoryBlock();
    }

    /** A value tree nested thousands deep, as its binary stream form. */
    juce::MemoryBlock deeplyNestedTree()
    {
        juce::MemoryOutputStream out;
        for (int level = 0; level < 20000; ++level)
        {
            out << "n"; // type, zero-terminated
            out.writeByte (0);
            out.writeCompressedInt (0); // no properties
            out.writeCompressedInt (1); // one child
        }
        out << "n";
        out.writeByte (0);
        out.writeCompressedInt (0);
        out.writeCompressedInt (0);
        return out.getMemoryBlock();
    }
} // namespace

// The VST3 client appends a trailer to the plug-in's block and trusts its size field on loading unless the
// build checks it; a crafted project or preset must change nothing rather than make it read outside the data.
TEST (HostState, ForgedStateTrailersChangeNothing)
{
    auto original = HostedPlugin::load();
    ASSERT_NE (original, nullptr);
    juce::MemoryBlock hostBlock;
    original->getStateInformation (hostBlock);
    const auto component = componentStateIn (hostBlock);
    ASSERT_GT (component.getSize(), 31u);
    // The plug-in's own block ends with its zero byte, right before the client's 8 zero bytes.
    const auto ownStateSize =
        (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4)) + 9;
    const juce::MemoryBlock ownState (component.getData(), ownStateSize);

    struct Case
    {
        const char* what;
        juce::MemoryBlock component;
    };
    const Case cases[] = {
        { "size field far beyond the block", withTrailerSize (component, 0x7fffffffffffffffull) },
        { "size field just beyond the block", withTrailerSize (component, component.getSize()) },
        { "size field past the 64-bit end", withTrailerSize (component, ~0ull) },
        { "private section nested 20 000 deep", withPrivateSection (ownState, deeplyNestedTree()) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto restored = HostedPlugin::load();
        ASSERT_NE (restored, nullptr);
        for (const auto& v : changedValues)
            HostedPlugin::setFromHost (*HostedPlugin::parameterNamed (*restored, v.name), v.normalised);
        const auto before = valuesOf (*restored);

        const auto forgedHostBlock = withComponentState (hostBlock, c.component);
        ASSERT_FALSE (forgedHostBlock.isEmpty());
        restored->setStateInformation (forgedHostBlock.getData(), (int) forgedHostBlock.getSize());

        EXPECT_EQ (valuesOf (*restored).joinIntoString (", "), before.joinIntoString (", "));
    }
}
