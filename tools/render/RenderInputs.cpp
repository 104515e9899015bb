#include "RenderInputs.h"

#include <cstring>

namespace
{
    /** Calls back with the VST3 side of a hosted plug-in, which reads and writes .vstpreset images. */
    template <typename Action> bool withVst3Client (juce::AudioPluginInstance& instance, Action&& action)
    {
        struct Visitor final : juce::ExtensionsVisitor
        {
            explicit Visitor (Action& a)
                : act (a)
            {
            }
            void visitVST3Client (const VST3Client& client) override { result = act (client); }
            Action& act;
            bool result = false;
        } visitor { action };

        instance.getExtensions (visitor);
        return visitor.result;
    }

    void appendInt (juce::MemoryOutputStream& out, juce::int64 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.writeByte ((char) ((value >> (8 * i)) & 0xff));
    }

    /** A .vstpreset image holding a raw component state block, with the class ID taken from the
        plug-in's own preset image. */
    juce::MemoryBlock presetImageForStateBlock (const juce::MemoryBlock& state,
                                                const juce::MemoryBlock& ownPreset)
    {
        constexpr int headerSize = 4 + 4 + 32 + 8;
        if (ownPreset.getSize() < (size_t) headerSize)
            return {};

        juce::MemoryOutputStream out;
        out.write ("VST3", 4);
        appendInt (out, 1, 4);
        out.write (static_cast<const char*> (ownPreset.getData()) + 8, 32);
        appendInt (out, headerSize + (juce::int64) state.getSize(), 8);
        out.write (state.getData(), state.getSize());
        out.write ("List", 4);
        appendInt (out, 1, 4);
        out.write ("Comp", 4);
        appendInt (out, headerSize, 8);
        appendInt (out, (juce::int64) state.getSize(), 8);
        return out.getMemoryBlock();
    }
    // The sample sizes the readers convert. JUCE 7.0.5's AIFF reader takes any size from the header, and with
    // frames larger than its buffer it reads nothing per pass and never ends.
    bool hasSampleSizeTheReadersConvert (const juce::AudioFormatReader& reader)
    {
        const auto bits = reader.bitsPerSample;
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    }

    bool isAudioChunk (const char* id)
    {
        return std::memcmp (id, "data", 4) == 0 || std::memcmp (id, "SSND", 4) == 0;
    }

    // JUCE 7.0.5's WAV and AIFF readers allocate and walk whatever size a chunk's header claims: a 300-byte
    // WAV whose "smpl" chunk claimed 1.6 GB held the reader for minutes and gigabytes. So every chunk but the
    // audio itself must fit in the file. The audio may be cut short, as in a recording that stopped early; it
    // reads as silence past the end, and nothing after it can be read anyway.
    bool chunksFitInTheFile (juce::InputStream& stream)
    {
        const auto start = stream.getPosition();
        const auto total = stream.getTotalLength();
        char header[12] = {};
        if (total < 12 || stream.read (header, 12) != 12)
        {
            stream.setPosition (start);
            return true; // too short for either; the readers refuse it themselves
        }

        const auto isRiff = std::memcmp (header, "RIFF", 4) == 0 || std::memcmp (header, "RF64", 4) == 0;
        const auto isAiff = std::memcmp (header, "FORM", 4) == 0;
        auto fits = true;

        for (auto position = start + 12; (isRiff || isAiff) && position + 8 <= total;)
        {
            char id[4];
            stream.setPosition (position);
            stream.read (id, 4);
            const auto size =
                (juce::int64) (juce::uint32) (isRiff ? stream.readInt() : stream.readIntBigEndian());
            position += 8;

            if (size > total - position)
            {
                fits = isAudioChunk (id);
                break;
            }
            position += size + (size & 1); // chunks start on even offsets
        }

        stream.setPosition (start);
        return fits;
    }

    std::unique_ptr<juce::AudioFormatReader> usable (std::unique_ptr<juce::AudioFormatReader> reader)
    {
        if (reader == nullptr || !(reader->sampleRate > 0.0) || reader->lengthInSamples < 0 ||
            !hasSampleSizeTheReadersConvert (*reader))
            return {};
        return reader;
    }

    // The VST3 SDK's preset reader seeks to every offset the file states and its memory stream accepts
    // negative positions, so a crafted .vstpreset made the host code read before its buffer. A preset image
    // is the header ("VST3", version, 32-character class ID, the chunk list's offset), then anywhere after it
    // the list ("List", entry count, and per entry an ID, an offset and a size); every one of those must lie
    // inside the image.
    bool isWellFormedPresetImage (const juce::MemoryBlock& image)
    {
        constexpr juce::int64 headerSize = 4 + 4 + 32 + 8, listHeaderSize = 8, entrySize = 4 + 8 + 8;
        const auto total = (juce::int64) image.getSize();
        if (total < headerSize)
            return false;

        juce::MemoryInputStream in (image, false);
        in.setPosition (40);
        const auto listOffset = in.readInt64();
        if (listOffset < headerSize || listOffset > total - listHeaderSize)
            return false;

        in.setPosition (listOffset);
        char listId[4];
        in.read (listId, 4);
        const auto entries = (juce::int64) in.readInt();
        if (std::memcmp (listId, "List", 4) != 0 || entries < 0 ||
            entries > (total - listOffset - listHeaderSize) / entrySize)
            return false;

        for (juce::int64 i = 0; i < entries; ++i)
        {
            in.skipNextBytes (4);
            const auto offset = in.readInt64();
            const auto size = in.readInt64();
            if (offset < 0 || size < 0 || offset > total || size > total - offset)
                return false;
        }
        return true;
    }
} // namespace

std::unique_ptr<juce::AudioFormatReader> RenderInputs::openAudio (const juce::File& file)
{
    if (juce::FileInputStream stream (file); !stream.openedOk() || !chunksFitInTheFile (stream))
        return {};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return usable (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)));
}

std::unique_ptr<juce::AudioFormatReader> RenderInputs::openAudio (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr || !chunksFitInTheFile (*stream))
        return {};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return usable (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::move (stream))));
}

bool RenderInputs::loadPreset (juce::AudioPluginInstance& instance, const juce::MemoryBlock& data)
{
    const auto isPresetFile = data.getSize() >= 4 && std::memcmp (data.getData(), "VST3", 4) == 0;
    if (isPresetFile && !isWellFormedPresetImage (data))
        return false;

    return withVst3Client (instance,
                           [&] (const juce::ExtensionsVisitor::VST3Client& client) {
                               return client.setPreset (
                                   isPresetFile ? data : presetImageForStateBlock (data, client.getPreset()));
                           });
}

juce::MemoryBlock RenderInputs::presetOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock image;
    withVst3Client (instance,
                    [&] (const juce::ExtensionsVisitor::VST3Client& client)
                    {
                        image = client.getPreset();
                        return true;
                    });
    return image;
}
