/*
 * Writes a plug-in state as an LV2 preset in Turtle and keeps the bundle's manifest listing it,
 * after taking the state out of a VST3 preset image. componentStateOf finds the "Comp" chunk in
 * the image, and withoutVst3ClientTrailer strips a trailing private-data block when its layout
 * checks out. writeToBundle then writes the preset file and rewrites manifest.ttl. Both the file
 * name and the preset URI come from fileNameFor, so the manifest's seeAlso and the preset's
 * subject stay in step. Writing the same label again replaces its old manifest entry instead of
 * adding a second one.
 */
#include "Lv2Presets.h"

#include "plugin/Lv2PortUnits.h"
#include "state/BoundedFileReader.h"

#include <cstring>
#include <locale>
#include <sstream>

namespace Lv2Presets
{
    namespace
    {
        // The marker that must end a component state for its trailer to be stripped.
        constexpr const char* trailerMagic = "JUCEPrivateData";

        const char* const prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                     "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                     "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                     "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

        juce::int64 readInt64 (const juce::MemoryBlock& block, size_t offset)
        {
            // Reads a little-endian 64-bit value at the given byte offset.
            juce::MemoryInputStream in (block, false);
            in.setPosition ((juce::int64) offset);
            return in.readInt64();
        }

        juce::String turtleString (const juce::String& text)
        {
            // Backslashes are escaped before quotes; in the other order, the backslash added for
            // each quote would be doubled.
            return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
        }

        /** A number as Turtle reads it, to six significant digits: a stored 0.82 (0.8199999928…) makes 82. */
        juce::String turtleNumber (double value)
        {
            std::ostringstream out;
            // The classic locale keeps the decimal separator a point whatever the process locale
            // is.
            out.imbue (std::locale::classic());
            out.precision (6);
            out << value;
            const auto text = juce::String (out.str());
            // Integral results such as 82 print without a point, so ".0" is added to make Turtle
            // read a decimal. A form such as "1e+06" already holds an "e" and is left as it is.
            return text.containsAnyOf (".e") ? text : text + ".0";
        }

        juce::String presetHead (const juce::String& pluginUri, const juce::String& label)
        {
            return "<" + presetUriFor (pluginUri, label) + ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" +
                   pluginUri + "> ;\n\trdfs:label " + turtleString (label) + " ;\n";
        }

        /** The value each parameter's control port takes for the state: the state's value in the port's
            unit (Lv2PortUnits.h), in the state's order. */
        juce::String portValues (const juce::MemoryBlock& state)
        {
            constexpr size_t headerSize = 8;
            // The first 8 bytes are skipped before the XML text, so a block of 8 bytes or fewer
            // has no parameters.
            if (state.getSize() <= headerSize)
                return {};
            const auto document = juce::parseXML (
                juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + headerSize,
                                        (int) (state.getSize() - headerSize)));
            if (document == nullptr)
                return {};

            juce::StringArray ports;
            for (const auto* parameter : document->getChildWithTagNameIterator ("PARAM"))
            {
                const auto id = parameter->getStringAttribute ("id");
                auto value = parameter->getDoubleAttribute ("value");
                // An ID with no unit entry keeps its stored value. An entry with portValuePerValue
                // 100 turns 0.82 into 82.
                for (const auto& unit : lv2PortUnits)
                    if (id == unit.id)
                        value *= unit.portValuePerValue;
                ports.add ("\t\tlv2:symbol " + turtleString (id) + " ;\n\t\tpset:value " +
                           turtleNumber (value) + " ;\n");
            }
            // A state without PARAM elements writes no lv2:port block. Otherwise each port becomes
            // one blank node in a comma-separated list.
            return ports.isEmpty() ? juce::String()
                                   : "\tlv2:port [\n" + ports.joinIntoString ("\t] , [\n") + "\t] ;\n";
        }

        // JUCE's LV2 client restores a preset from one property, the state block in JUCE's own base-64
        // text, under the plug-in's URI followed by ":StateString". The parameters' control ports get the
        // same values, which hosts set on them and show in their controls beside the restore.
        juce::String presetFile (const juce::String& pluginUri, const juce::String& label,
                                 const juce::MemoryBlock& state)
        {
            return juce::String (prefixes) + "\n" + presetHead (pluginUri, label) + portValues (state) +
                   "\tstate:state [\n\t\t<" + pluginUri + ":StateString> " +
                   turtleString (state.toBase64Encoding()) + " ;\n\t] .\n";
        }

        juce::String manifestEntry (const juce::String& pluginUri, const juce::String& label)
        {
            return presetHead (pluginUri, label) + "\trdfs:seeAlso <" + fileNameFor (label) + "> .\n";
        }

        /** The manifest's entries other than the given preset's, in their order. */
        juce::StringArray otherEntries (const juce::String& manifestText, const juce::String& presetUri)
        {
            juce::StringArray entries;
            for (const auto& block :
                 juce::StringArray::fromTokens (manifestText.replace ("\n\n", "\x01"), "\x01", {}))
            {
                const auto entry = block.trim();
                // Only blocks starting with '<' are kept, which drops the prefix lines. The given
                // preset's entry is also dropped so the caller can add it back fresh.
                if (entry.startsWithChar ('<') && !entry.startsWith ("<" + presetUri + ">"))
                    entries.add (entry + "\n");
            }
            return entries;
        }
    } // namespace

    juce::MemoryBlock componentStateOf (const juce::MemoryBlock& presetImage)
    {
        // The header is 48 bytes, and the list offset sits at byte 40, after 4 + 4 + 32. Each list
        // entry is a 4-byte ID plus two 64-bit values, 20 bytes in all.
        constexpr juce::int64 headerSize = 4 + 4 + 32 + 8, entrySize = 4 + 8 + 8;
        const auto total = (juce::int64) presetImage.getSize();
        if (total < headerSize || std::memcmp (presetImage.getData(), "VST3", 4) != 0)
            return {};

        const auto listOffset = readInt64 (presetImage, 40);
        // The offset must leave at least 8 bytes for the "List" tag and the 4-byte entry count.
        if (listOffset < headerSize || listOffset > total - 8 ||
            std::memcmp (presetImage.begin() + listOffset, "List", 4) != 0)
            return {};

        juce::MemoryInputStream in (presetImage, false);
        in.setPosition (listOffset + 4);
        const auto entries = (juce::int64) in.readInt();
        // The loop stops at the stated count or as soon as a whole 20-byte entry no longer fits,
        // so a count larger than the data is harmless.
        for (juce::int64 i = 0; i < entries && in.getPosition() + entrySize <= total; ++i)
        {
            char id[4];
            in.read (id, 4);
            const auto offset = in.readInt64();
            const auto size = in.readInt64();
            // Returns the first "Comp" entry whose range lies inside the image. Comparing size
            // with total - offset avoids overflowing offset + size.
            if (std::memcmp (id, "Comp", 4) == 0 && offset >= 0 && size >= 0 && offset <= total &&
                size <= total - offset)
                return { presetImage.begin() + offset, (size_t) size };
        }
        return {};
    }

    juce::MemoryBlock withoutVst3ClientTrailer (const juce::MemoryBlock& componentState)
    {
        const auto magicSize = std::strlen (trailerMagic);
        const auto total = componentState.getSize();
        // The trailer's fixed part is two 64-bit values plus the marker.
        const auto fixedSize = sizeof (juce::int64) + sizeof (juce::int64) + magicSize;
        if (total < fixedSize ||
            std::memcmp (componentState.begin() + total - magicSize, trailerMagic, magicSize) != 0)
            return componentState;

        // The private block's size is stored in the 64-bit value just before the marker.
        const auto privateSize = readInt64 (componentState, total - magicSize - sizeof (juce::int64));
        if (privateSize < 0 || (juce::uint64) privateSize > total - fixedSize)
            return componentState;

        // The layout is state, a zero 64-bit value, private data, the size, then the marker. For
        // example, total 100 and privateSize 9 give fixedSize 31 and stateSize 60, and bytes
        // 60..67 must read zero.
        const auto stateSize = total - fixedSize - (size_t) privateSize;
        if (readInt64 (componentState, stateSize) != 0)
            return componentState;
        return { componentState.getData(), stateSize };
    }

    juce::String fileNameFor (const juce::String& label)
    {
        juce::String name;
        // For example, "Slow Tape, 3/4!" gives "slow-tape-3-4.ttl". Runs of other characters,
        // including non-ASCII letters, collapse to one hyphen, and none starts the name.
        for (const auto c : label.toLowerCase())
        {
            if (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128)
                name << juce::String::charToString (c);
            else if (name.isNotEmpty() && !name.endsWithChar ('-'))
                name << "-";
        }
        return name.trimCharactersAtEnd ("-") + ".ttl";
    }

    juce::String presetUriFor (const juce::String& pluginUri, const juce::String& label)
    {
        // The URI uses the file name without its ".ttl".
        return pluginUri + "/presets/" + fileNameFor (label).upToLastOccurrenceOf (".ttl", false, false);
    }

    bool writeToBundle (const juce::File& bundle, const juce::String& pluginUri, const juce::String& label,
                        const juce::MemoryBlock& state, juce::String& whyNot)
    {
        const auto fileName = fileNameFor (label);
        // A label with no ASCII letter or digit gives ".ttl" and fails here without setting
        // whyNot.
        if (fileName == ".ttl" || !bundle.createDirectory())
            return false;

        const auto manifest = bundle.getChildFile ("manifest.ttl");
        juce::String manifestText;

        // A symbolic link whose target is missing is still read, so its failure is reported
        // instead of the link being replaced.
        if (manifest.exists() || manifest.isSymbolicLink())
        {
            // The read is limited to maxManifestBytes. On failure, the reader's reason is prefixed
            // with the manifest's path.
            const auto data = BoundedFileReader::read (manifest.getFullPathName(), maxManifestBytes, whyNot);
            if (!data.has_value())
            {
                whyNot = manifest.getFullPathName() + " is " + whyNot;
                return false;
            }
            manifestText = data->toString();
        }

        auto entries = otherEntries (manifestText, presetUriFor (pluginUri, label));
        entries.add (manifestEntry (pluginUri, label));

        // The preset file is written first, and the manifest is rewritten only if that succeeds.
        // Either write failing returns false without a reason in whyNot.
        return bundle.getChildFile (fileName).replaceWithText (presetFile (pluginUri, label, state), false,
                                                               false, "\n") &&
               manifest.replaceWithText (juce::String (prefixes) + "\n" + entries.joinIntoString ("\n"),
                                         false, false, "\n");
    }
} // namespace Lv2Presets
