/*
 * Tests that the processor's saved state reloads exactly, and that setStateInformation either
 * loads a block or leaves both the settings and the next save as they were. Blocks are built by
 * hand in the framework's binary XML wrapper: the four bytes "VC2!", a 32-bit little-endian
 * length, the UTF-8 text and a closing zero byte. textOf and documentOf read that same layout
 * back. Each test sets known values on a fresh instance, loads a block, then compares valuesOf and
 * saveState with what they gave before. lastStateWasLoaded tells an accepted load from a refusal,
 * larger tables of documents come from StateDocuments, and BoundedWork measures what loading and
 * saving cost.
 */
#include "plugin/PluginProcessor.h"
#include "support/BoundedWork.h"
#include "support/ProcessorRig.h"
#include "support/StateDocuments.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
    using Values = std::map<juce::String, float>;

    // Every parameter id the tests read back. valuesOf walks this list, so a parameter left out
    // here would never be compared.
    const char* const allIds[] = { ParameterIds::delayTime, ParameterIds::delayMode, ParameterIds::delayBeats,
                                   ParameterIds::feedback,  ParameterIds::mix,       ParameterIds::outputGain,
                                   ParameterIds::pingPong };

    // Every one differs from the defaults and from the other set, and several are off the exact binary grid.
    const Values someValues { { "delayTime", 123.4f }, { "delayMode", 1.0f }, { "delayBeats", 7.0f },
                              { "feedback", 0.57f },   { "mix", 0.83f },      { "outputGain", -7.3f },
                              { "pingPong", 1.0f } };
    // This is the set an instance is moved to before a load, so any value the load fails to set
    // leaves a visible difference.
    const Values otherValues { { "delayTime", 1500.0f }, { "delayMode", 0.0f }, { "delayBeats", 10.0f },
                               { "feedback", 0.1f },     { "mix", 0.2f },       { "outputGain", 4.2f },
                               { "pingPong", 0.0f } };

    // Applies each entry through ProcessorRig::set in the map's key order. Ids not in the map keep
    // their current values.
    void setValues (BrevaneAudioProcessor& processor, const Values& values)
    {
        for (const auto& [id, value] : values)
            ProcessorRig::set (processor, id, value);
    }

    // Reads every id in allIds, so two results compare equal only when all seven parameters match
    // exactly, with no tolerance.
    Values valuesOf (BrevaneAudioProcessor& processor)
    {
        Values values;
        for (auto* id : allIds)
            values[id] = ProcessorRig::value (processor, id);
        return values;
    }

    juce::MemoryBlock saveState (BrevaneAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void loadState (BrevaneAudioProcessor& processor, const juce::MemoryBlock& block)
    {
        // The size is narrowed to int because setStateInformation takes an int. The blocks built
        // here stay far below that range.
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    // Writes the wrapper by hand so the length field can disagree with the text: the magic, the
    // given length as a little-endian 32-bit int, the text bytes and one zero byte. With an exact
    // length the block is 8 + text size + 1 bytes.
    juce::MemoryBlock blockWithLength (const std::string& text, juce::int32 lengthField)
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt (lengthField);
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock blockWithLength (const juce::String& text, juce::int32 lengthField)
    {
        // Converts to a std::string first, so the bytes written are the string's UTF-8 form.
        return blockWithLength (text.toStdString(), lengthField);
    }

    juce::MemoryBlock blockWithText (const juce::String& text)
    {
        // Uses the UTF-8 byte count rather than the character count, so the length field matches
        // the bytes that follow for any text.
        return blockWithLength (text, static_cast<juce::int32> (text.getNumBytesAsUTF8()));
    }

    juce::MemoryBlock blockWithDocument (const juce::String& body, const juce::String& root = "Brevane")
    {
        // Wraps a body in the declaration and a root element, with the single space between them
        // that the reference block also has. Passing another root exercises the root check.
        return blockWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + body + "</" +
                              root + ">");
    }

    juce::String textOf (const juce::MemoryBlock& block)
    {
        // Skips the 8 header bytes and drops the closing zero, so the text length is the block
        // size less 9. The length field itself is not consulted.
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                       static_cast<int> (block.getSize()) - 9);
    }

    std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& block)
    {
        // Returns null when the text does not parse, which callers check before walking the
        // children.
        return juce::parseXML (textOf (block));
    }

    juce::MemoryBlock blockFromBase64 (const char* base64)
    {
        juce::MemoryOutputStream out;
        juce::Base64::convertFromBase64 (out, base64);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock blockOf (const std::string& bytes)
    {
        // Copies every byte, zero bytes included, which a C string would cut short.
        return juce::MemoryBlock (bytes.data(), bytes.size());
    }

    std::string repeated (const std::string& text, size_t times)
    {
        std::string result;
        for (size_t i = 0; i < times; ++i)
            result += text;
        return result;
    }

    /** What a processor saves after a load it accepted: a fresh instance set otherwise loads it into the
        same settings and saves the same bytes. */
    void expectReopensAsSaved (BrevaneAudioProcessor& processor)
    {
        const auto saved = saveState (processor);
        BrevaneAudioProcessor reopened;
        // Starting from the other set means any parameter the saved block failed to restore would
        // still differ from the original.
        setValues (reopened, otherValues);
        loadState (reopened, saved);
        EXPECT_TRUE (reopened.lastStateWasLoaded()) << saved.getSize() << " bytes";
        EXPECT_EQ (valuesOf (reopened), valuesOf (processor));
        // Comparing bytes as well as values checks that the writer is stable: loading its own
        // output and saving again gives the identical block.
        EXPECT_EQ (saveState (reopened), saved);
    }
} // namespace

TEST (StateSaving, FreshInstanceWritesTheReferenceBlock)
{
    BrevaneAudioProcessor processor;
    const auto block = saveState (processor);

    // Entries come in alphabetical order of id, which is the order a fresh instance writes.
    const juce::String expectedText =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Brevane><PARAM id=\"delayBeats\" value=\"2.0\"/>"
        "<PARAM id=\"delayMode\" value=\"0.0\"/><PARAM id=\"delayTime\" value=\"500.0\"/>"
        "<PARAM id=\"feedback\" value=\"0.5\"/><PARAM id=\"mix\" value=\"0.5\"/>"
        "<PARAM id=\"outputGain\" value=\"0.0\"/><PARAM id=\"pingPong\" value=\"0.0\"/></Brevane>";
    const auto expected = blockWithText (expectedText);

    // 8 header bytes, the 299 bytes of text and the closing zero make 308.
    ASSERT_EQ (block.getSize(), 308u);
    // The length field sits after the 4 magic bytes and counts the text alone, without the zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4)), 299u);
    EXPECT_EQ (block, expected) << textOf (block);
}

TEST (StateSaving, SaveChangeLoadRestoresEveryValueExactly)
{
    BrevaneAudioProcessor processor;
    setValues (processor, someValues);
    const auto saved = valuesOf (processor);
    const auto block = saveState (processor);

    setValues (processor, otherValues);
    // Without this check the test could pass trivially: if setting otherValues changed nothing,
    // the later equality would prove nothing about loading.
    ASSERT_NE (valuesOf (processor), saved);
    loadState (processor, block);

    EXPECT_EQ (valuesOf (processor), saved);
    // The text written must carry enough digits that reading it back gives the same floats, and so
    // the same bytes.
    EXPECT_EQ (saveState (processor), block);
}

TEST (StateLoading, RejectedBlocksChangeNothing)
{
    const auto valid = blockWithDocument ("<PARAM id=\"mix\" value=\"0.25\"/>");
    auto wrongMagic = valid;
    // Turns the last magic byte into '?', so the header reads VC2? while the length and the text
    // stay valid.
    static_cast<char*> (wrongMagic.getData())[3] = '?';

    const auto validText = textOf (valid);
    // 100 000 opening tags followed by as many closing ones: well-formed, but that many levels
    // deep.
    const auto nested = repeated ("<a>", 100000) + repeated ("</a>", 100000);

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // Each case is refused for one reason alone. Where the framing is not the point, the length is
    // 0x7fffffff, which the framing test shows is read only up to the closing zero, so the content
    // alone decides. A length of 60 ends 12 bytes into the PARAM element (declaration 38 bytes,
    // space 1, <Brevane> 9). The zero-byte case's 20 bytes are the 9 of <Brevane>, the zero and
    // the 10 of </Brevane>, so the text ends before the root closes.
    const Case cases[] = {
        { "empty", {} },
        { "header only", juce::MemoryBlock (valid.getData(), 8) },
        { "wrong magic", wrongMagic },
        { "zero length", blockWithLength (validText, 0) },
        { "negative length", blockWithLength (validText, -5) },
        { "length cuts the document short", blockWithLength (validText, 60) },
        { "zero byte inside the document", blockWithLength (std::string ("<Brevane>\0</Brevane>", 20), 20) },
        { "not well-formed", blockWithDocument ("<PARAM id=\"mix\" value=\"0.25\">") },
        { "plain text", blockWithText ("mix=0.25") },
        { "other root", blockWithDocument ("<PARAM id=\"mix\" value=\"0.25\"/>", "Brevanes") },
        { "self-referencing entity",
          blockWithText ("<!DOCTYPE Brevane [<!ENTITY ab \"&xab;\">]><Brevane><PARAM id=\"mix\" "
                         "value=\"&ab;\"/></Brevane>") },
        { "broken UTF-8 sequence",
          blockWithLength (
              std::string ("<Brevane><PARAM id=\"mix\" value=\"0.25\"/><X a=\"\xd3\"\" b=\"1\"/></Brevane>"),
              0x7fffffff) },
        { "processing instruction inside an element",
          blockWithDocument ("<PARAM id=\"mix\" value=\"0.25\"/><?pi?>text") },
        { "text ends inside a character reference",
          blockWithLength (std::string ("<Brevane><PARAM id=\"mix\" value=\"0.25\"/>&#x4"), 0x7fffffff) },
        { "undefined entity", blockWithDocument ("<PARAM id=\"mix\" value=\"&half;\"/>") },
        // Found by fuzzing: an attribute value starting "&<Other>>>>" made JUCE 7.0.5's parser re-read
        // entity text as elements and run off the end of a heap buffer.
        { "entity text re-read as elements (206 bytes)",
          blockFromBase64 (
              "VkMyISQBAAA8P3htbCB2ZXJzaW9uPSIxLjAiIFtuY29kaW5nPSJVVEYtODI/PiA8QnJldmFuZT48UEFSImZl"
              "ZWRiYWNrIiB2YWx1ZT0iNyIvPjxQQVJBTSBpZD0iZGVsYXkgVGltZSIgdmEgdmFsdWU9IiY8T3RoZXI+Pj4+"
              "Pj4+Pj4+IGlkIHZhbHVlPSI3Ii8+PFBBUkFNIGlkPSJkZWxheSBUaW1lIiB2YWdQb25nIiB2YWx1ZT0iJiN4"
              "MTU7Ii8+PC9CcmV2YW5lPgA=") },
        { "repeated attribute", blockWithDocument ("<PARAM id=\"mix\" value=\"0.25\" value=\"0.5\"/>") },
        { "text beyond 64 KiB", blockWithDocument ("<PARAM id=\"mix\" value=\"0.25\" padding=\"" +
                                                   juce::String::repeatedString ("x", 65536) + "\"/>") },
        { "more than 256 elements", blockWithLength ("<Brevane><PARAM id=\"mix\" value=\"0.25\"/>" +
                                                         repeated ("<a/>", 300) + "</Brevane>",
                                                     0x7fffffff) },
        { "100 000 nested elements",
          blockWithLength ("<Brevane><PARAM id=\"mix\" value=\"0.25\"/>" + nested + "</Brevane>",
                           0x7fffffff) },
    };

    for (const auto& c : cases)
    {
        // A fresh instance per case, so a refusal that left partial changes cannot carry into the
        // next case.
        BrevaneAudioProcessor processor;
        setValues (processor, someValues);
        const auto valuesBefore = valuesOf (processor);
        // The byte comparison catches changes that values cannot show, such as unknown content
        // kept from a load.
        const auto blockBefore = saveState (processor);

        loadState (processor, c.block);

        EXPECT_EQ (valuesOf (processor), valuesBefore) << c.what;
        EXPECT_EQ (saveState (processor), blockBefore) << c.what;
    }
}

TEST (StateLoading, DocumentValuesAreReadLeniently)
{
    struct Case
    {
        const char* what;
        juce::String body;
        const char* id;
        float expected;
    };
    // Each expected value is the parameter's own reading of the text after clamping to its range
    // and snapping to its step. For example, "abc" reads as 0 and lands on delayTime's lowest
    // value, 1.0; 7 and inf land on the highest, 0.95 and 2000.0; and -1e300 lands on outputGain's
    // -12.0.
    const Case cases[] = {
        { "missing value gives the default", "<PARAM id=\"feedback\"/>", "feedback", 0.5f },
        { "above the range is clamped", "<PARAM id=\"feedback\" value=\"7\"/>", "feedback", 0.95f },
        { "off the grid is snapped", "<PARAM id=\"delayTime\" value=\"123.456\"/>", "delayTime", 123.5f },
        { "leading number only", "<PARAM id=\"outputGain\" value=\"-3.5 dB\"/>", "outputGain", -3.5f },
        { "no number counts as 0", "<PARAM id=\"delayTime\" value=\"abc\"/>", "delayTime", 1.0f },
        { "nan counts as no number", "<PARAM id=\"feedback\" value=\"nan\"/>", "feedback", 0.0f },
        { "infinity is clamped", "<PARAM id=\"delayTime\" value=\"inf\"/>", "delayTime", 2000.0f },
        { "beyond float is clamped", "<PARAM id=\"outputGain\" value=\"-1e300\"/>", "outputGain", -12.0f },
        { "an endless exponent is infinity", "<PARAM id=\"delayTime\" value=\"1e00018446744073709551616\"/>",
          "delayTime", 2000.0f },
        { "an endless negative exponent is zero", "<PARAM id=\"feedback\" value=\"5E-4294967296999\"/>",
          "feedback", 0.0f },
        { "later duplicate wins", "<PARAM id=\"mix\" value=\"0.1\"/><PARAM id=\"mix\" value=\"0.9\"/>", "mix",
          0.9f },
        { "any tag with the id names the parameter", "<Other id=\"mix\" value=\"0.3\"/>", "mix", 0.3f },
        { "text content is ignored", "hello<PARAM id=\"mix\" value=\"0.4\">x</PARAM>", "mix", 0.4f },
    };

    for (const auto& c : cases)
    {
        BrevaneAudioProcessor processor;
        setValues (processor, someValues);
        // Starting from someValues means a case that disturbed any other id would show up in the
        // full comparison below.
        auto expected = valuesOf (processor);
        expected[c.id] = c.expected;

        loadState (processor, blockWithDocument (c.body));

        const auto loaded = valuesOf (processor);
        // Checks every parameter, not only c.id, so a case that moved another value also fails.
        for (const auto& [id, value] : expected)
            EXPECT_NEAR (loaded.at (id), value, 1.0e-4f) << c.what << ": " << id;

        // Whatever was read, the next save reproduces it.
        BrevaneAudioProcessor reopened;
        // The reopened instance starts at its defaults, so an exact match shows the save wrote
        // every value it had read.
        loadState (reopened, saveState (processor));
        EXPECT_EQ (valuesOf (reopened), loaded) << c.what;
    }
}

TEST (StateLoading, PartialDocumentKeepsAndSavesCurrentValues)
{
    BrevaneAudioProcessor processor;
    setValues (processor, someValues);
    auto expected = valuesOf (processor);
    // The document names only mix, so the other six must keep someValues rather than fall back to
    // their defaults.
    expected["mix"] = 0.25f;

    loadState (processor, blockWithDocument ("<PARAM id=\"mix\" value=\"0.25\"/>"));
    EXPECT_EQ (valuesOf (processor), expected);

    const auto document = documentOf (saveState (processor));
    ASSERT_NE (document, nullptr);
    juce::StringArray order;
    for (auto* child : document->getChildIterator())
    {
        order.add (child->getStringAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");
    }
    // The loaded entry keeps its place first. The six missing parameters follow in the
    // alphabetical order a fresh save uses, each given a value.
    EXPECT_EQ (order.joinIntoString (","), "mix,delayBeats,delayMode,delayTime,feedback,outputGain,pingPong");

    // A project saved right after loading the old preset reopens with the user's values.
    BrevaneAudioProcessor reopened;
    loadState (reopened, saveState (processor));
    EXPECT_EQ (valuesOf (reopened), expected);
}

TEST (StateLoading, UnknownContentAndRootSpellingSurviveLoadAndSave)
{
    const juce::String unknownChild = "<PARAM id=\"futureKnob\" value=\"3.0\" colour=\"red\"/>";
    BrevaneAudioProcessor processor;
    // A lowercase root carrying an extra attribute, plus a child naming an id that no parameter
    // has.
    loadState (processor,
               blockWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <brevane preset=\"Dub\">" +
                              unknownChild + "<PARAM id=\"mix\" value=\"0.25\"/></brevane>"));

    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("mix")->load(), 0.25f);
    const auto text = textOf (saveState (processor));
    // The root's spelling, its attribute and the unknown child must come back verbatim, in their
    // place before mix.
    EXPECT_TRUE (
        text.contains ("<brevane preset=\"Dub\">" + unknownChild + "<PARAM id=\"mix\" value=\"0.25\"/>"))
        << text;
}

TEST (StateLoading, AttributesNamedLikeTheFrameworksBinaryFormStayTheirText)
{
    // The framework's own conversion from XML decodes an attribute named "base64:..." into binary of the
    // size before the dot: -1 threw std::bad_alloc, 2^31 - 1 took a minute and gigabytes, and a
    // well-formed one came back from a save encoded anew. Each is an unknown attribute like any other.
    for (const auto& c : StateDocuments::attributesNamedLikeBinary())
    {
        SCOPED_TRACE (c.what);
        BrevaneAudioProcessor processor;
        setValues (processor, someValues);
        loadState (processor, blockOf (c.block));

        ASSERT_TRUE (processor.lastStateWasLoaded());
        EXPECT_FLOAT_EQ (valuesOf (processor).at ("mix"), 0.25f);
        const auto saved = saveState (processor);
        // c.attribute is matched whole and followed by the tag's end, so it must survive as its
        // element's final attribute with its text unchanged.
        EXPECT_TRUE (textOf (saved).contains (" " + juce::String (c.attribute) + ">") ||
                     textOf (saved).contains (" " + juce::String (c.attribute) + "/>"))
            << textOf (saved);

        BrevaneAudioProcessor reopened;
        loadState (reopened, saved);
        EXPECT_TRUE (reopened.lastStateWasLoaded());
        // A second load and save must give the same bytes, so the attribute is not re-encoded on
        // the second pass either.
        EXPECT_EQ (saveState (reopened), saved);
    }
}

TEST (StateLoading, WhatIsSavedDependsOnTheSettingsAloneNotOnHowTheDocumentSpelledThem)
{
    // Values spelled otherwise than the writer spells them, one clamped by its parameter, one named twice:
    // instances with different histories save the same bytes, which save again unchanged. (Through the VST3
    // client the document's own spellings used to survive in one instance and not in another; the door
    // fuzzer's corpus keeps that input.)
    const auto document =
        blockWithDocument ("<PARAM id=\"delayMode\" value=\"-4.0\"/><PARAM id=\"feedback\" value=\"0.50\"/>"
                           "<PARAM id=\"mix\" value=\"0.3\"/><PARAM id=\"delayTime\" value=\"500\"/>"
                           "<PARAM id=\"mix\" value=\"0.5000\"/><PARAM id=\"delayBeats\" value=\"2\"/>"
                           "<PARAM id=\"outputGain\" value=\"-0.0\"/><PARAM id=\"pingPong\" value=\"0\"/>");

    BrevaneAudioProcessor unchanged; // saved once, so nothing is waiting to be written
    saveState (unchanged);
    loadState (unchanged, document);

    BrevaneAudioProcessor changed; // every value differs from the document's until it loads
    setValues (changed, someValues);
    loadState (changed, document);

    // Each parameter's entry (the last one naming it, which the tree reads) carries its value as written.
    const auto saved = saveState (unchanged);
    // The earlier mix entry keeps its 0.3 beside the later 0.5, and delayMode's -4.0 is saved as
    // the clamped 0.0.
    EXPECT_TRUE (
        textOf (saved).contains ("<PARAM id=\"delayMode\" value=\"0.0\"/><PARAM id=\"feedback\" "
                                 "value=\"0.5\"/><PARAM id=\"mix\" value=\"0.3\"/><PARAM "
                                 "id=\"delayTime\" value=\"500.0\"/><PARAM id=\"mix\" value=\"0.5\"/>"))
        << textOf (saved);
    // Both instances end with the same settings, although one started from defaults and the other
    // from someValues.
    EXPECT_EQ (valuesOf (changed), valuesOf (unchanged));
    // Same bytes from both histories.
    EXPECT_EQ (saveState (changed), saved) << textOf (saved);

    BrevaneAudioProcessor reopened;
    loadState (reopened, saved);
    EXPECT_EQ (saveState (reopened), saved);
}

TEST (StateLoading, BlockFramingIsReadLikeTheFrameworkWritesIt)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Brevane><PARAM id=\"mix\" value=\"0.25\"/></Brevane>";
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // The length field is honoured only as far as the data and the first zero byte reach. A length
    // past the end, a zero before the stated length and a block missing its final zero all still
    // give the complete document.
    const Case cases[] = {
        { "exact length", blockWithLength (text, static_cast<juce::int32> (text.size())) },
        { "length beyond the data", blockWithLength (text, 0x7fffffff) },
        { "zero byte ends the text early", blockWithLength (text + std::string (1, '\0') + "<junk", 1000) },
        { "no trailing zero",
          juce::MemoryBlock (blockWithLength (text, static_cast<juce::int32> (text.size())).getData(),
                             blockWithLength (text, static_cast<juce::int32> (text.size())).getSize() - 1) },
    };

    for (const auto& c : cases)
    {
        BrevaneAudioProcessor processor;
        loadState (processor, c.block);
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("mix")->load(), 0.25f) << c.what;
    }
}

TEST (StateLoading, TextAroundTheRootElementIsToleratedAsBefore)
{
    const std::string root = "<Brevane><PARAM id=\"mix\" value=\"0.25\"/></Brevane>";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    struct Case
    {
        const char* what;
        std::string text;
    };
    // All five cases wrap the same root with an exact length, so only the text around the root
    // varies.
    const Case cases[] = {
        { "whitespace before the declaration", " \r\n\t" + declaration + " " + root },
        { "no declaration", root },
        { "a comment before the root", declaration + "<!-- saved by hand -->" + root },
        { "text after the root", declaration + root + " trailing <junk" },
        { "another encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + root },
    };

    for (const auto& c : cases)
    {
        BrevaneAudioProcessor processor;
        loadState (processor, blockWithLength (c.text, static_cast<juce::int32> (c.text.size())));
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("mix")->load(), 0.25f) << c.what;
    }
}

TEST (StateLoading, WhatALoadAcceptsSavesIntoABlockThatLoadsAgain)
{
    // Documents at the limits, each naming mix only: completed with the six other parameters, and with
    // what the reader unescaped escaped again by the writer, the saved block must still load, into the same
    // values and the same bytes. Each group has documents on both sides of its limit.
    struct Group
    {
        const char* what;
        std::vector<juce::String> bodies;
    };
    const auto mix = juce::String ("<PARAM id=\"mix\" value=\"0.25\"/>");
    // Bodies are filled in below, and each group must end with both accepted and refused
    // documents.
    Group groups[] = { { "elements near the element limit", {} },
                       { "text that grows past 64 KiB when completed", {} },
                       { "quotation marks the writer escapes into six characters each", {} } };

    // Between 240 and 256 unknown children besides mix and the root. The check that both outcomes
    // occur places the element limit inside this range.
    for (int unknownChildren = 240; unknownChildren <= 256; ++unknownChildren)
    {
        auto body = mix;
        for (int i = 0; i < unknownChildren; ++i)
            body << "<u" << i << "/>";
        groups[0].bodies.push_back (body);
    }
    // Eleven bodies, with padding from 64 936 to 65 436 bytes in steps of 50. Completing each
    // document with the six other entries adds to what is saved.
    for (int padding = 65536 - 600; padding <= 65536 - 100; padding += 50)
        groups[1].bodies.push_back (mix + "<u p=\"" + juce::String::repeatedString ("x", padding) + "\"/>");
    // Each double quote inside a single-quoted value is saved as &quot;, six bytes. So 10 000
    // quotes become 60 000 bytes, 10 900 become 65 400 and 11 000 become 66 000, either side of 65
    // 536.
    for (int quotes : { 10000, 10900, 11000 })
        groups[2].bodies.push_back (mix + "<u p='" + juce::String::repeatedString ("\"", quotes) + "'/>");

    for (const auto& group : groups)
    {
        SCOPED_TRACE (group.what);
        int accepted = 0, refused = 0;

        for (const auto& body : group.bodies)
        {
            BrevaneAudioProcessor processor;
            setValues (processor, someValues);
            const auto before = valuesOf (processor);
            loadState (processor, blockWithDocument (body));

            // A refused body must leave the values as set, and an accepted one must then survive a
            // save and reopen.
            if (!processor.lastStateWasLoaded())
            {
                ++refused;
                EXPECT_EQ (valuesOf (processor), before);
                continue;
            }

            ++accepted;
            EXPECT_FLOAT_EQ (valuesOf (processor).at ("mix"), 0.25f);
            expectReopensAsSaved (processor);
        }

        // Both counts above zero show that the limit lies inside each group's range rather than
        // beyond it.
        EXPECT_GT (accepted, 0);
        EXPECT_GT (refused, 0);
    }

    // Measured in the bytes the writer writes: the earlier of two entries for one parameter is saved as it
    // came (emoji as "&#128512;", nine bytes for four), and so are unknown attributes with every escape.
    for (const auto& c : StateDocuments::nearTheLimits())
    {
        SCOPED_TRACE (c.what);
        BrevaneAudioProcessor processor;
        setValues (processor, someValues);
        const auto before = saveState (processor);
        loadState (processor, blockOf (c.block));
        // c.loads fixes which side of the limit each document is on, so a limit that moved fails
        // here.
        EXPECT_EQ (processor.lastStateWasLoaded(), c.loads);

        if (!processor.lastStateWasLoaded())
        {
            // After a refusal the whole saved block, not only the values, must match what was
            // saved before the load.
            EXPECT_EQ (saveState (processor), before);
            continue;
        }

        EXPECT_FLOAT_EQ (valuesOf (processor).at ("mix"), 0.25f);
        expectReopensAsSaved (processor);
    }
}

TEST (StateLoading, EveryRefusalInEveryFormChangesNothingAndWhatLoadsReopens)
{
    for (const auto& c : StateDocuments::everyRefusalInEveryForm())
    {
        SCOPED_TRACE (c.what);
        BrevaneAudioProcessor processor;
        setValues (processor, someValues);
        const auto valuesBefore = valuesOf (processor);
        const auto blockBefore = saveState (processor);
        loadState (processor, blockOf (c.block));
        // ASSERT ends the whole test at the first mismatch, because the checks below depend on
        // which branch applies.
        ASSERT_EQ (processor.lastStateWasLoaded(), c.loads);

        if (c.loads)
        {
            expectReopensAsSaved (processor);
            continue;
        }

        EXPECT_EQ (valuesOf (processor), valuesBefore);
        EXPECT_EQ (saveState (processor), blockBefore);
    }
}

TEST (StateLoading, AnyStateUpTo64KiBIsLoadedOrRefusedInBoundedWork)
{
    // Through setStateInformation, as the standalone app's "Load a saved state..." and its settings file
    // reach it; the format doors have their own tables.
    for (const auto& shape : StateDocuments::heaviestShapes())
    {
        SCOPED_TRACE (shape.what);
        // Shapes are kept to 64 KiB, the size the bound is stated for.
        ASSERT_LE (shape.block.size(), 65536u);
        const auto block = blockOf (shape.block);
        BrevaneAudioProcessor processor;
        // Load and save are measured separately, and each is bounded relative to the block's size.
        const auto load = BoundedWork::measure ([&] { loadState (processor, block); });
        BoundedWork::print (shape.what, block.getSize(), processor.lastStateWasLoaded(), load);
        BoundedWork::expectWithinBounds (load, block.getSize());

        // What a host does next: save the project.
        const auto save = BoundedWork::measure ([&] { saveState (processor); });
        // The save runs on the same instance after the load, so it writes whatever the load kept.
        BoundedWork::expectWithinBounds (save, block.getSize());
    }
}
