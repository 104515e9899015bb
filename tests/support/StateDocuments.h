#pragma once

// State blocks that reach the limits of loading, written by hand with the standard library alone, so that
// every door's tests (the processor, the VST3 and LV2 modules driven without JUCE, the standalone app and
// velk-render) use the same documents.

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace StateDocuments
{
    /** "VC2!", the text's length as a little-endian 32-bit integer, the text and a zero byte. */
    inline std::string block (const std::string& text)
    {
        const auto length = static_cast<std::uint32_t> (text.size());
        std::string result = "VC2!";
        for (int i = 0; i < 4; ++i)
            result += static_cast<char> ((length >> (8 * i)) & 0xff);
        return result + text + std::string (1, '\0');
    }

    /** The declaration, then the root "Brevane" with the given attributes and body. */
    inline std::string document (const std::string& body, const std::string& rootAttributes = {})
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Brevane" + rootAttributes + ">" + body +
               "</Brevane>";
    }

    inline std::string repeated (const std::string& text, int times)
    {
        std::string result;
        for (int i = 0; i < times; ++i)
            result += text;
        return result;
    }

    const std::string mixAtAQuarter = "<PARAM id=\"mix\" value=\"0.25\"/>";
    const std::string grinningFace =
        "\xf0\x9f\x98\x80"; // U+1F600, which the framework's writer saves as "&#128512;"

    /** A document with an attribute whose name the framework's own XML conversion reads as base-64 binary
        of the size before the dot, and the attribute's text as it must come back from a save. */
    struct NamedLikeBinary
    {
        const char* what;
        std::string block;
        std::string attribute;
    };

    inline std::vector<NamedLikeBinary> attributesNamedLikeBinary()
    {
        const auto onRoot = [] (const char* what, const std::string& attribute) {
            return NamedLikeBinary { what, block (document (mixAtAQuarter, " " + attribute)), attribute };
        };
        const auto onMix = [] (const char* what, const std::string& attribute)
        {
            return NamedLikeBinary {
                what, block (document ("<PARAM id=\"mix\" value=\"0.25\" " + attribute + "/>")), attribute
            };
        };
        return {
            onRoot ("a size of -1 on the root", "base64:x=\"-1.A\""),
            onRoot ("a size of 2^31 - 1 on the root", "base64:x=\"2147483647.A\""),
            onRoot ("a size of 2 * 10^8 on the root", "base64:x=\"200000000.A\""),
            onRoot ("a well-formed encoding of eight bytes", "base64:x=\"8.AAAAAAAAAAA\""),
            onMix ("the parameter's own value named so", "base64:value=\"4.AAAAAA\""),
        };
    }

    /** The same parameter named again and again with a long escaped text, then once with 0.25: the earlier
        entries are saved as they came, every emoji as the nine characters "&#128512;". */
    inline std::string mixRepeatedWithEmoji (int copies, int emojiPerCopy = 31)
    {
        const auto copy = "<PARAM id=\"mix\" value='" + repeated (grinningFace, emojiPerCopy) + "'/>";
        return block (document (repeated (copy, copies) + mixAtAQuarter));
    }

    /** A state that loads or is refused at one of the limits, and which of the two it must be. */
    struct NearLimit
    {
        std::string what;
        std::string block;
        bool loads;
    };

    /** Documents on both sides of the limits of what is saved after the load: 65 545 bytes for the whole
        block with every parameter's value at its longest, 256 elements and 1 024 attributes. */
    inline std::vector<NearLimit> nearTheLimits()
    {
        const auto unknownChildren = [] (int count)
        {
            std::string body = mixAtAQuarter;
            for (int i = 0; i < count; ++i)
                body += "<u" + std::to_string (i) + "/>";
            return block (document (body));
        };
        const auto accentedPadding = [] (int count) { // two bytes each, "&#233;" (six) when saved
            return block (document (mixAtAQuarter + "<u p=\"" + repeated ("\xc3\xa9", count) + "\"/>"));
        };
        const auto escapesPadding = [] (int count) { // every escape the writer writes, mixed
            return block (document (
                mixAtAQuarter + "<u p='" +
                repeated ("&amp;&lt;&gt;\"&#x1F600;&#9;" + grinningFace + "\xc3\xa9", count) + "'/>"));
        };
        const auto unknownAttributes = [] (int count)
        {
            std::string element = "<u";
            for (int i = 0; i < count; ++i)
                element += " a" + std::to_string (i) + "=\"\"";
            return block (document (mixAtAQuarter + element + "/>"));
        };
        const auto unknownAttributesBesideABareParameter = [] (int count) { // its value added by the load
            std::string element = "<u";
            for (int i = 0; i < count; ++i)
                element += " a" + std::to_string (i) + "=\"\"";
            return block (document (mixAtAQuarter + "<PARAM id=\"feedback\"/>" + element + "/>"));
        };
        // Saved, the block holds 509 bytes besides the copies or 518 besides the unknown attribute, each copy
        // takes 305 bytes, each accented letter 6 and each run of escapes 47.
        return {
            { "247 copies of a parameter with 31 emoji each (37 KB; saved, 75 815 bytes)",
              mixRepeatedWithEmoji (247), false },
            { "213 copies of a parameter with 31 emoji each", mixRepeatedWithEmoji (213), true },
            { "214 copies of a parameter with 31 emoji each", mixRepeatedWithEmoji (214), false },
            { "10 837 accented letters in an unknown attribute", accentedPadding (10837), true },
            { "10 838 accented letters in an unknown attribute", accentedPadding (10838), false },
            { "1 383 runs of every escape in an unknown attribute", escapesPadding (1383), true },
            { "1 384 runs of every escape in an unknown attribute", escapesPadding (1384), false },
            { "247 unknown children (with the root, seven parameters and the declaration, 256)",
              unknownChildren (247), true },
            { "248 unknown children", unknownChildren (248), false },
            { "1 010 unknown attributes (with the seven parameters' fourteen, 1 024)",
              unknownAttributes (1010), true },
            { "1 011 unknown attributes", unknownAttributes (1011), false },
            { "1 010 unknown attributes and a parameter without its value, which the load adds",
              unknownAttributesBesideABareParameter (1010), true },
            { "1 011 unknown attributes and a parameter without its value",
              unknownAttributesBesideABareParameter (1011), false },
        };
    }

    /** Every place where loading refuses a document or stops reading it, each met in every form the XML
        parser can hand it: the element at fault as an empty-element tag or with children, text and an end
        tag, as the root or nested, and the counts at each limit and one past it. What a check sees differs
        with the form (the parser reports the end of an empty-element tag even after it has been told to
        stop), so each form is a case of its own. */
    inline std::vector<NearLimit> everyRefusalInEveryForm()
    {
        const char* const parameterIds[] = { "delayBeats", "delayMode",  "delayTime", "feedback",
                                             "mix",        "outputGain", "pingPong" };
        std::string allParameters; // 7 elements, 14 attributes
        for (const auto* id : parameterIds)
            allParameters += std::string ("<PARAM id=\"") + id + "\" value=\"" +
                             (std::string (id) == "mix" ? "0.25" : "0.0") + "\"/>";
        const auto declaration = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> ");
        const auto attributes = [] (int count)
        {
            std::string text;
            for (int i = 0; i < count; ++i)
                text += " a" + std::to_string (i) + "=\"\"";
            return text;
        };
        const auto fillers = [] (int count) { return repeated ("<f/>", count); };

        // The element that reaches a limit, in each form, written after what comes before it.
        struct Form
        {
            const char* what;
            int elementsAroundIt; // besides it, the root, the seven parameters and the fillers
            std::string (*write) (const std::string& attributesOfIt, const std::string& before);
        };
        const Form forms[] = {
            { "a child of the root as an empty-element tag", 0,
              [] (const std::string& a, const std::string& before) { return before + "<u" + a + "/>"; } },
            { "a child of the root with text and an end tag", 0,
              [] (const std::string& a, const std::string& before)
              { return before + "<u" + a + ">text</u>"; } },
            { "nested, as an empty-element tag", 1,
              [] (const std::string& a, const std::string& before)
              { return "<w>" + before + "<u" + a + "/>text</w>"; } },
            { "nested, with text and an end tag", 1,
              [] (const std::string& a, const std::string& before)
              { return "<w>" + before + "<u" + a + ">text</u>text</w>"; } },
            { "nested, with a child, text and an end tag", 2,
              [] (const std::string& a, const std::string& before)
              { return "<w>" + before + "<u" + a + ">text<v/>text</u></w>"; } },
        };

        std::vector<NearLimit> cases;
        const auto add = [&] (const std::string& what, const std::string& text, bool loads) {
            cases.push_back ({ what, block (text), loads });
        };

        // Elements: the parser stops at the 257th; the saved form, with the declaration, holds at most 256.
        for (const auto& form : forms)
            for (const auto& [elements, loads, where] :
                 { std::tuple { 255, true, "at the limit" }, std::tuple { 256, false, "refused once saved" },
                   std::tuple { 257, false, "refused by the parser" } })
            {
                const auto before = fillers (elements - 1 - 7 - form.elementsAroundIt - 1);
                const auto it = form.write ("", before);
                add (std::to_string (elements) + " elements in all, ending in " + form.what + " (" + where +
                         ")",
                     declaration + "<Brevane>" + allParameters + it + "</Brevane>", loads);
            }

        // Attributes: the parser stops at the 1 025th; the saved form holds at most 1 024.
        for (const auto& form : forms)
            for (const auto& [count, loads] : { std::pair { 1024, true }, std::pair { 1025, false } })
                add (std::to_string (count) + " attributes, the last on " + form.what,
                     declaration + "<Brevane>" + allParameters + form.write (attributes (count - 14), "") +
                         "</Brevane>",
                     loads);

        // The root itself: as an empty-element tag the load appends the seven parameters (fourteen
        // attributes) to it, so the saved form's limit comes before the parser's.
        for (const auto& [count, loads, where] : { std::tuple { 1010, true, "at the limit once completed" },
                                                   std::tuple { 1011, false, "refused once completed" },
                                                   std::tuple { 1024, false, "refused once completed" },
                                                   std::tuple { 1025, false, "refused by the parser" } })
        {
            add (std::to_string (count) + " attributes on the root as an empty-element tag (" + where + ")",
                 declaration + "<Brevane" + attributes (count) + "/>", loads);
            add (std::to_string (count) + " attributes on the root with children, text and an end tag",
                 declaration + "<Brevane" + attributes (count) + ">" + mixAtAQuarter +
                     "text<u>text</u></Brevane>",
                 count + 14 <= 1024);
        }

        // Size: the text is read up to 64 KiB, and the saved form must fit 65 545 bytes. An empty root gets
        // the seven parameters appended, each value at its longest text (32 characters) when measured.
        std::size_t completedParameters = 0;
        for (const auto* id : parameterIds)
            completedParameters += std::string ("<PARAM id=\"\" value=\"\"/>").size() + std::strlen (id) + 32;
        const auto emptyRootWithPadding = [&] (std::size_t padding)
        { return declaration + "<Brevane p=\"" + std::string (padding, 'x') + "\"/>"; };
        const auto largestPadding = 65545 - 8 - declaration.size() - std::string ("<Brevane p=\"\">").size() -
                                    completedParameters - std::string ("</Brevane>").size() - 1;
        add ("an empty root whose completed form saves into 65 545 bytes",
             emptyRootWithPadding (largestPadding), true);
        add ("an empty root whose completed form saves into 65 546 bytes",
             emptyRootWithPadding (largestPadding + 1), false);
        add ("an empty root in a text over 64 KiB", emptyRootWithPadding (65536), false);
        add ("a nested empty element in a text over 64 KiB",
             declaration + "<Brevane>" + allParameters + "<w><u p=\"" + std::string (65536, 'x') +
                 "\"/></w></Brevane>",
             false);

        // Document types and processing instructions; whatever follows the root is not read.
        add ("a document type before an empty root", declaration + "<!DOCTYPE Brevane><Brevane/>", false);
        add ("a document type before a root with children",
             declaration + "<!DOCTYPE Brevane><Brevane>" + mixAtAQuarter + "</Brevane>", false);
        add ("a processing instruction before an empty root", declaration + "<?pi?><Brevane/>", false);
        add ("a processing instruction between children",
             declaration + "<Brevane>" + mixAtAQuarter + "<?pi?><u/></Brevane>", false);
        add ("a processing instruction inside a nested element",
             declaration + "<Brevane>" + mixAtAQuarter + "<w>text<?pi?></w></Brevane>", false);
        add ("a processing instruction after an empty root", declaration + "<Brevane/><?pi?>", true);

        // Documents that are not well-formed, in each form.
        add ("a repeated attribute on an empty root", declaration + "<Brevane a=\"\" a=\"\"/>", false);
        add ("a repeated attribute on a nested empty element",
             declaration + "<Brevane>" + mixAtAQuarter + "<w><u a=\"\" a=\"\"/></w></Brevane>", false);
        add ("an undefined entity in a nested empty element",
             declaration + "<Brevane>" + mixAtAQuarter + "<w><u a=\"&half;\"/></w></Brevane>", false);
        add ("a nested element left open", declaration + "<Brevane>" + mixAtAQuarter + "<w>text</Brevane>",
             false);
        add ("an end tag that does not match", declaration + "<Brevane><w>text</v></Brevane>", false);
        add ("text that ends inside an empty root's tag", declaration + "<Brevane a=\"\"", false);
        add ("text that ends after an empty nested element", declaration + "<Brevane><u/>", false);

        // The root's name, compared without regard to letter case.
        add ("another plug-in's empty root", declaration + "<Other/>", false);
        add ("another plug-in's root with children", declaration + "<Other>" + mixAtAQuarter + "</Other>",
             false);
        add ("an empty root spelled in lower case", declaration + "<brevane/>", true);

        return cases;
    }

    /** Both tables above: what every door must load or refuse whole. */
    inline std::vector<NearLimit> atEveryLimitAndRefusal()
    {
        auto cases = nearTheLimits();
        for (auto& c : everyRefusalInEveryForm())
            cases.push_back (std::move (c));
        return cases;
    }

    /** States of up to 64 KiB shaped for the most work per byte in each step of a load: the parser, the
        tree's properties and children, the number reading of values, the framework's name pool, the
        measuring of the saved form. Each is loaded or refused; either way in bounded work. */
    struct Shape
    {
        const char* what;
        std::string block;
    };

    inline std::vector<Shape> heaviestShapes()
    {
        // Up to a block of 64 KiB, or to just within what loads once completed with the other parameters.
        const auto fill = [] (size_t budget, const std::string& head, const auto& piece,
                              const std::string& tail, int maxPieces = 1 << 20)
        {
            std::string body = head;
            for (int i = 0; i < maxPieces; ++i)
            {
                const auto next = piece (i);
                if (body.size() + next.size() + tail.size() > budget)
                    break;
                body += next;
            }
            return block (document (body + tail));
        };
        constexpr size_t all = 65536 - 9 - 60, loadable = 65536 - 9 - 60 - 500;
        const auto attribute = [] (const std::string& prefix, const std::string& value)
        { return [=] (int i) { return " " + prefix + std::to_string (i) + "=\"" + value + "\""; }; };
        const auto character = [] (const std::string& text) { return [=] (int) { return text; }; };
        const auto longName = "a" + repeated ("n", 56) + "_";
        const auto nested = [] (int depth)
        { return block (document (repeated ("<n>", depth) + mixAtAQuarter + repeated ("</n>", depth))); };
        const auto elementOfFourAttributes = [] (int)
        { return std::string ("<u a=\"\" b=\"\" c=\"\" d=\"\"/>"); };

        return {
            { "8 000 attributes in one element", fill (all, "<u", attribute ("a", ""), "/>") },
            { "1 000 attributes in one element, with names of 60 characters",
              fill (all, "<u", attribute (longName, ""), "/>", 1000) },
            { "1 000 attributes named base64:... claiming 2^31 - 1 bytes",
              fill (loadable, "<u", attribute ("base64:a", "2147483647.A"), "/>", 1000) },
            { "247 elements of 4 attributes each", fill (all, "", elementOfFourAttributes, "", 247) },
            { "one attribute of 64 KiB", fill (loadable, "<u p=\"", character ("x"), "\"/>") },
            { "one attribute of emoji as character references",
              fill (all, "<u p=\"", character ("&#128512;"), "\"/>") },
            { "one attribute of emoji, within the limit once saved",
              fill (loadable / 9 * 4, "<u p=\"", character (grinningFace), "\"/>") },
            { "a value of 64 KiB of digits",
              fill (all, "<PARAM id=\"delayTime\" value=\"1", character ("0"), "\"/>") },
            { "a value with an exponent of 64 KiB of digits",
              fill (all, "<PARAM id=\"delayTime\" value=\"1e", character ("7"), "\"/>") },
            { "a parameter named 240 times with long values",
              fill (
                  loadable, "",
                  [] (int) { return "<PARAM id=\"mix\" value=\"" + repeated ("0", 250) + "\"/>"; },
                  mixAtAQuarter) },
            { "elements nested 246 deep", nested (246) },
        };
    }

    /** The framework's base-64 text, as MemoryBlock::toBase64Encoding writes it: the size, a dot, then six
        bits a character, least significant first. */
    inline std::string juceBase64 (const std::string& bytes)
    {
        static const char* const characters =
            ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        const auto numCharacters = (bytes.size() * 8 + 5) / 6;
        std::string text = std::to_string (bytes.size()) + ".";

        for (size_t i = 0; i < numCharacters; ++i)
        {
            unsigned value = 0;
            for (size_t bit = 0; bit < 6; ++bit)
            {
                const auto position = i * 6 + bit;
                if (position / 8 < bytes.size() &&
                    ((static_cast<unsigned char> (bytes[position / 8]) >> (position % 8)) & 1) != 0)
                    value |= 1u << bit;
            }
            text += characters[value];
        }

        return text;
    }

    /** The bytes of the framework's base-64 text (of a size below ten million); empty for anything else. */
    inline std::string fromJuceBase64 (const std::string& text)
    {
        static const std::string characters =
            ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        const auto dot = text.find ('.');
        if (dot == std::string::npos || dot == 0 || dot > 7)
            return {};

        size_t size = 0;
        for (size_t i = 0; i < dot; ++i)
        {
            if (text[i] < '0' || text[i] > '9')
                return {};
            size = size * 10 + static_cast<size_t> (text[i] - '0');
        }

        std::string bytes (size, '\0');
        for (size_t i = dot + 1; i < text.size() && text[i] != '\0'; ++i)
        {
            const auto value = characters.find (text[i]);
            if (value == std::string::npos)
                return {};
            for (size_t bit = 0; bit < 6; ++bit)
            {
                const auto position = (i - dot - 1) * 6 + bit;
                if (position / 8 < bytes.size() && ((value >> bit) & 1) != 0)
                    bytes[position / 8] = static_cast<char> (bytes[position / 8] | (1 << (position % 8)));
            }
        }
        return bytes;
    }
} // namespace StateDocuments
