/*
 * Checks the host-state validators: a bounds check over the framework's value tree stream format
 * and a base64 state decoder. Helpers build streams by hand (zero-terminated texts, compressed
 * ints, raw bytes, joined with +), so a stream can claim counts and lengths its bytes cannot hold.
 * Everything the framework writes must pass and read back unchanged. Inflated counts, cut texts
 * and deep nesting are refused, and any accepted prefix of a real stream must be safe for the
 * framework's reader. Base64 states decode exactly, while other forms and sizes are refused.
 */
#include "state/HostStateChecks.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
    juce::MemoryBlock streamOf (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    // Takes a by value and appends b, so joining parts never alters the parts themselves.
    juce::MemoryBlock operator+ (juce::MemoryBlock a, const juce::MemoryBlock& b)
    {
        a.append (b.getData(), b.getSize());
        return a;
    }

    juce::MemoryBlock bytes (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;
        // Appends the first byte of each int's storage, its low byte on little-endian machines, so
        // values are meant to stay within 0 to 255.
        for (auto v : values)
            block.append (&v, 1);
        return block;
    }

    juce::MemoryBlock text (const char* s)
    {
        // The terminating zero is included, matching how names and types sit in the stream as
        // zero-terminated text.
        return juce::MemoryBlock (s, std::strlen (s) + 1);
    }

    juce::MemoryBlock compressedInt (int value)
    {
        juce::MemoryOutputStream out;
        // A compressed int starts with a byte giving how many magnitude bytes follow, its top bit
        // marking a negative value; the hand-made cases { 4, 0, 0, 0, 0x80 } and { 0x84, 0, 0, 0,
        // 0x80 } are 2^31 in both signs.
        out.writeCompressedInt (value);
        return out.getMemoryBlock();
    }

    // MemoryBlock's own comparison hands memcmp a null pointer for empty blocks.
    bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        // Sizes are compared first, and memcmp is reached only for non-empty blocks.
        return a.getSize() == b.getSize() &&
               (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
    }

    bool isBounded (const juce::MemoryBlock& block)
    {
        return HostStateChecks::isBoundedValueTreeData (block.getData(), block.getSize());
    }

    // Everything the framework can put into a value tree stream.
    juce::ValueTree everyKindOfValue()
    {
        // Besides the type and Bypass flag, the properties cover bool, int, int64, double, a
        // two-byte UTF-8 character, binary and a nested array, with a child that holds a
        // grandchild.
        juce::ValueTree tree ("JUCEPrivateData");
        tree.setProperty ("Bypass", true, nullptr);
        tree.setProperty ("int", 42, nullptr);
        tree.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
        tree.setProperty ("double", 0.25, nullptr);
        tree.setProperty ("text", juce::String::fromUTF8 ("caf\xc3\xa9"), nullptr);
        tree.setProperty ("binary", juce::var (juce::MemoryBlock ("\x01\x02\x03", 3)), nullptr);
        tree.setProperty ("array", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } },
                          nullptr);
        juce::ValueTree child ("Child");
        child.setProperty ("off", false, nullptr);
        child.appendChild (juce::ValueTree ("Grandchild"), nullptr);
        tree.appendChild (child, nullptr);
        return tree;
    }
} // namespace

TEST (HostStateChecks, ValueTreesTheFrameworkWritesPassAndReadBackTheSame)
{
    // A tree with a single false Bypass flag is tried too, next to the full one.
    for (const auto& tree :
         { everyKindOfValue(), juce::ValueTree ("JUCEPrivateData").setProperty ("Bypass", false, nullptr) })
    {
        const auto stream = streamOf (tree);
        EXPECT_TRUE (isBounded (stream)) << tree.toXmlString();
        EXPECT_TRUE (
            juce::ValueTree::readFromData (stream.getData(), stream.getSize()).isEquivalentTo (tree));
    }
}

TEST (HostStateChecks, ValueTreesWithCountsBeyondTheirBytesAreRefused)
{
    // A property named Bypass whose value length, 1, is encoded as the compressed int { 1, 1 },
    // followed by that single value byte 2.
    const auto bypass = text ("Bypass") + bytes ({ 1, 1, 2 });
    // The innermost tree has no properties and no children; each of the 100 wrappers adds one
    // child, so the stream nests 101 levels.
    auto nested = text ("T") + compressedInt (0) + compressedInt (0);
    for (int level = 0; level < 100; ++level)
        nested = text ("T") + compressedInt (0) + compressedInt (1) + nested;

    struct Case
    {
        const char* what;
        juce::MemoryBlock stream;
    };
    const Case cases[] = {
        { "empty", {} },
        { "type without its terminator", juce::MemoryBlock ("JUCEPrivateData", 15) },
        { "property count 2^31 - 1", text ("P") + compressedInt (0x7fffffff) + bypass + compressedInt (0) },
        { "child count 10^9", text ("P") + compressedInt (1) + bypass + compressedInt (1000000000) },
        { "array of 2^31 - 1 elements", text ("P") + compressedInt (1) + text ("a") + compressedInt (6) +
                                            bytes ({ 7 }) + compressedInt (0x7fffffff) + compressedInt (0) },
        { "binary value of 2 GB",
          text ("P") + compressedInt (1) + text ("b") + compressedInt (0x7fffffff) + bytes ({ 8, 1 }) },
        { "string longer than the stream",
          text ("P") + compressedInt (1) + text ("s") + compressedInt (100) + bytes ({ 5, 'x' }) },
        { "five-byte compressed int", text ("P") + bytes ({ 5, 1, 0, 0, 0, 0 }) },
        // The check itself negated this magnitude (undefined behaviour, which stops the sanitizer tree).
        { "property count of magnitude 2^31 with the sign bit",
          text ("P") + bytes ({ 0x84, 0, 0, 0, 0x80 }) },
        { "property count of magnitude 2^31", text ("P") + bytes ({ 4, 0, 0, 0, 0x80 }) },
        { "nested 101 levels deep", nested },
    };

    // Every row must be refused, whichever count or length it inflates.
    for (const auto& c : cases)
        EXPECT_FALSE (isBounded (c.stream)) << c.what;
}

TEST (HostStateChecks, EveryCutOfAValueTreeIsSafeForTheFrameworkToRead)
{
    // Whatever is accepted, the framework's reader must get through in bounded time; what is cut inside a
    // count or a value is refused.
    const auto stream = streamOf (everyKindOfValue());
    int refused = 0;

    // Every prefix from zero bytes up to one short of the whole stream is tried, and any prefix
    // that passes goes straight to the framework's reader.
    for (size_t length = 0; length < stream.getSize(); ++length)
    {
        if (!HostStateChecks::isBoundedValueTreeData (stream.getData(), length))
        {
            ++refused;
            continue;
        }
        juce::ValueTree::readFromData (stream.getData(), length);
    }

    // More than half the cuts must be refused.
    EXPECT_GT (refused, (int) stream.getSize() / 2);
}

TEST (HostStateChecks, Base64StatesDecodeExactlyAsTheFrameworkWritesThem)
{
    juce::Random random (5);
    // The sizes cover empty, each small length up to 7 and exactly the maximum; the fixed seed 5
    // makes the data the same on every run.
    for (size_t size : { 0, 1, 2, 3, 4, 5, 6, 7, 308, 1000, (int) HostStateChecks::maxStateBlockBytes })
    {
        juce::MemoryBlock block (size);
        random.fillBitsRandomly (block.getData(), block.getSize());
        const auto encoded = block.toBase64Encoding();

        const auto decoded =
            HostStateChecks::decodeBase64State (encoded.toRawUTF8(), encoded.getNumBytesAsUTF8());
        ASSERT_TRUE (decoded.has_value()) << size;
        EXPECT_TRUE (sameBytes (*decoded, block)) << size;

        // As LV2 hosts hand it over: with its terminating zero counted, and with more bytes after it.
        const auto withZero = std::string (encoded.toRawUTF8()) + std::string ("\0junk", 5);
        const auto fromHost = HostStateChecks::decodeBase64State (withZero.data(), withZero.size());
        ASSERT_TRUE (fromHost.has_value()) << size;
        EXPECT_TRUE (sameBytes (*fromHost, block)) << size;
    }
}

TEST (HostStateChecks, Base64TextsOfAnotherFormOrSizeAreRefused)
{
    // One byte over the maximum, encoded as the framework does, must be refused on its size alone.
    juce::MemoryBlock largest (HostStateChecks::maxStateBlockBytes + 1);
    const auto tooLarge = largest.toBase64Encoding();
    // The framework writes a decimal byte count, a dot, then the characters; several cases below
    // keep this text after the dot and change only what comes before it.
    const auto valid = juce::MemoryBlock ("VC2!", 4).toBase64Encoding();

    const std::string cases[] = {
        "",
        "4",
        ".abc",
        "-82.aBcD",
        "+4." + valid.fromFirstOccurrenceOf (".", false, false).toStdString(),
        " 4." + valid.fromFirstOccurrenceOf (".", false, false).toStdString(),
        "2147483648.aaaa",
        "4294967300.aaaa",
        "99999999999999999999.a",
        tooLarge.toStdString(),
        valid.toStdString() + "A",
        valid.dropLastCharacters (1).toStdString(),
        (valid.dropLastCharacters (1) + "/").toStdString(),
        valid.toStdString().insert (3, "\n"),
    };

    // The valid text must pass first, so the refusals below cannot come from a decoder that
    // refuses everything.
    ASSERT_TRUE (
        HostStateChecks::decodeBase64State (valid.toRawUTF8(), valid.getNumBytesAsUTF8()).has_value());
    for (const auto& c : cases)
        EXPECT_FALSE (HostStateChecks::decodeBase64State (c.data(), c.size()).has_value()) << c;
    // A null pointer with a non-zero length must be refused rather than read.
    EXPECT_FALSE (HostStateChecks::decodeBase64State (nullptr, 10).has_value());
}
