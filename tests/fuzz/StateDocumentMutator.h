#pragma once

// A structure-aware mutator for the state fuzzers (libFuzzer's LLVMFuzzerCustomMutator): byte-level
// mutation seldom keeps a document well-formed while it grows, so half the time the XML document inside
// a state block is changed as a document: elements duplicated, swapped and renamed to other parameters,
// attribute values grown toward the limits with every escape and multi-byte character the writer treats
// specially, attributes added with names the framework treats specially. The block's length field is kept
// true. A quarter of the changes aim at the limits a load refuses at, in every form an element can take: the
// root or another element as an empty-element tag or with text and an end tag, counts of elements and
// attributes at each limit and one either side, and nesting. Each door fuzzer frames the block its own way (a
// mode byte, the VST3 client's trailer, the LV2 client's base-64 text); it unwraps the block, calls
// mutateBlock and wraps it again.

#include "support/StateDocuments.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace StateDocumentMutator
{
    using Random = std::minstd_rand;

    inline size_t pick (Random& random, size_t count)
    {
        return count == 0 ? 0 : std::uniform_int_distribution<size_t> (0, count - 1) (random);
    }

    template <typename T, size_t N> const T& pickFrom (Random& random, const T (&choices)[N])
    {
        return choices[pick (random, N)];
    }

    /** Where each element of the document starts and ends ("<tag ...>" up to its matching end, or
        "<tag .../>"), found without parsing: enough to cut, copy and move whole elements. */
    struct Span
    {
        size_t begin, end;
    };

    inline std::vector<Span> selfClosingElements (const std::string& text)
    {
        std::vector<Span> spans;
        for (size_t open = text.find ('<'); open != std::string::npos; open = text.find ('<', open + 1))
        {
            if (open + 1 >= text.size() || text[open + 1] == '/' || text[open + 1] == '?' ||
                text[open + 1] == '!')
                continue;
            const auto close = text.find ('>', open);
            if (close == std::string::npos)
                break;
            if (text[close - 1] == '/')
                spans.push_back ({ open, close + 1 });
        }
        return spans;
    }

    /** The value spans of attributes ("=" then a quote, up to the same quote). */
    inline std::vector<Span> attributeValues (const std::string& text)
    {
        std::vector<Span> spans;
        for (size_t equals = text.find ('='); equals != std::string::npos;
             equals = text.find ('=', equals + 1))
        {
            if (equals + 1 >= text.size() || (text[equals + 1] != '"' && text[equals + 1] != '\''))
                continue;
            const auto quote = text[equals + 1];
            const auto end = text.find (quote, equals + 2);
            if (end == std::string::npos)
                break;
            spans.push_back ({ equals + 2, end });
        }
        return spans;
    }

    const char* const parameterIds[] = { "delayTime", "delayMode",  "delayBeats", "feedback",
                                         "mix",       "outputGain", "pingPong",   "futureKnob" };

    // Pieces the writer writes back longer than they were read, or that reader and writer treat specially.
    const char* const valuePieces[] = {
        "&#128512;", "&#x1F600;", "&amp;",    "&quot;",       "&apos;",           "&lt;", "&gt;", "&#9;",
        "&#10;",     "&#13;",     "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "x",    "0",    "9",
        "e9",        "-",         "."
    };

    const char* const specialAttributes[] = { " base64:x=\"2147483647.A\"",
                                              " base64:value=\"-1.A\"",
                                              " base64:x=\"8.AAAAAAAAAAA\"",
                                              " value=\"nan\"",
                                              " id=\"mix\"",
                                              " a=''",
                                              " b=\"'\"",
                                              " c='\"'" };

    /** Where the root element's start tag begins and ends (its '>'), or nothing. */
    inline bool findRootTag (const std::string& text, Span& tag)
    {
        for (size_t open = text.find ('<'); open != std::string::npos; open = text.find ('<', open + 1))
        {
            if (open + 1 >= text.size() || text[open + 1] == '?' || text[open + 1] == '!' ||
                text[open + 1] == '/')
                continue;
            const auto close = text.find ('>', open);
            if (close == std::string::npos)
                return false;
            tag = { open, close };
            return true;
        }
        return false;
    }

    /** Elements and attributes as a reader counts them: start tags, and '=' before a quote. */
    inline size_t countElements (const std::string& text)
    {
        size_t count = 0;
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '<' && text[i + 1] != '/' && text[i + 1] != '?' && text[i + 1] != '!')
                ++count;
        return count;
    }

    inline size_t countAttributes (const std::string& text)
    {
        return attributeValues (text).size();
    }

    // Counts a load refuses at, and one either side: the saved form's 256 elements (with the declaration)
    // and 1 024 attributes, the parser's 256 elements, and an empty root's fourteen completed attributes.
    const int elementTargets[] = { 248, 249, 250, 254, 255, 256, 257, 258 };
    const int attributeTargets[] = { 1009, 1010, 1011, 1023, 1024, 1025, 1026 };

    /** Limits and forms: elements or attributes added up to a count at a limit, nesting, and elements
        written as empty-element tags or with text and an end tag, the root among them. */
    inline bool mutateAtTheLimits (std::string& text, size_t maxTextSize, Random& random)
    {
        Span root {};
        if (!findRootTag (text, root))
            return false;

        const auto rootIsEmpty = text[root.end - 1] == '/';
        const auto fits = [&] (size_t growth) { return text.size() + growth <= maxTextSize; };

        switch (pick (random, 5))
        {
            case 0: // the root as an empty-element tag: everything inside it is dropped
            {
                if (rootIsEmpty)
                    return false;
                text.replace (root.end, std::string::npos, "/>");
                return true;
            }
            case 1: // attributes added to the root or to one element, up to a count at a limit
            {
                const auto target = static_cast<size_t> (pickFrom (random, attributeTargets));
                const auto have = countAttributes (text);
                if (have >= target)
                    return false;
                std::string added;
                for (auto i = have; i < target; ++i)
                    added += " z" + std::to_string (i) + "=\"\"";
                if (!fits (added.size()))
                    return false;
                const auto elements = selfClosingElements (text);
                const auto at = elements.empty() || pick (random, 2) == 0
                                    ? (rootIsEmpty ? root.end - 1 : root.end)
                                    : elements[pick (random, elements.size())].end - 2;
                text.insert (at, added);
                return true;
            }
            case 2: // elements added inside the root, up to a count at a limit: empty, or with text and an
                    // end tag, side by side or nested
            {
                const auto target = static_cast<size_t> (pickFrom (random, elementTargets));
                const auto have = countElements (text);
                if (have >= target || rootIsEmpty)
                    return false;
                const auto count = target - have;
                const auto nested = pick (random, 2) == 0, empty = pick (random, 2) == 0;
                std::string added;
                for (size_t i = 0; i < count; ++i)
                    added += empty ? (nested && i + 1 < count ? "<n>" : "<f/>") : "<f>t</f>";
                if (nested && empty)
                    for (size_t i = 1; i < count; ++i)
                        added += "</n>";
                if (!fits (added.size()))
                    return false;
                text.insert (root.end + 1, added);
                return true;
            }
            case 3: // an empty-element tag given text and an end tag
            {
                const auto elements = selfClosingElements (text);
                if (elements.empty())
                    return false;
                const auto& element = elements[pick (random, elements.size())];
                auto name = text.substr (element.begin + 1, element.end - element.begin - 1);
                name = name.substr (0, name.find_first_of (" \t\r\n/"));
                const auto tail = ">text</" + name + ">";
                if (!fits (tail.size()))
                    return false;
                text.replace (element.end - 2, 2, tail);
                return true;
            }
            default: // the root's content wrapped in elements nested toward the limit
            {
                if (rootIsEmpty)
                    return false;
                const auto closing = text.rfind ("</");
                if (closing == std::string::npos || closing <= root.end)
                    return false;
                const auto target = static_cast<size_t> (pickFrom (random, elementTargets));
                const auto have = countElements (text);
                if (have >= target)
                    return false;
                const auto depth = target - have;
                if (!fits (depth * 7))
                    return false;
                text.insert (closing, StateDocuments::repeated ("</n>", static_cast<int> (depth)));
                text.insert (root.end + 1, StateDocuments::repeated ("<n>", static_cast<int> (depth)));
                return true;
            }
        }
    }

    /** One structural change to the document text; false when the text gives it nothing to work on. */
    inline bool mutateDocument (std::string& text, size_t maxTextSize, Random& random)
    {
        const auto elements = selfClosingElements (text);
        const auto values = attributeValues (text);

        if (pick (random, 4) == 0)
            return mutateAtTheLimits (text, maxTextSize, random);

        switch (pick (random, 6))
        {
            case 0: // an element again, right after itself or anywhere before the root closes
            {
                if (elements.empty())
                    return false;
                const auto& element = elements[pick (random, elements.size())];
                const auto copy = text.substr (element.begin, element.end - element.begin);
                const auto copies = 1 + pick (random, 1 + pick (random, 64));
                std::string run;
                for (size_t i = 0; i < copies && text.size() + run.size() + copy.size() <= maxTextSize; ++i)
                    run += copy;
                const auto& at = elements[pick (random, elements.size())];
                text.insert (at.end, run);
                return !run.empty();
            }
            case 1: // two elements swap places
            {
                if (elements.size() < 2)
                    return false;
                auto a = elements[pick (random, elements.size())],
                     b = elements[pick (random, elements.size())];
                if (a.begin == b.begin)
                    return false;
                if (a.begin > b.begin)
                    std::swap (a, b);
                const auto first = text.substr (a.begin, a.end - a.begin),
                           second = text.substr (b.begin, b.end - b.begin);
                text.replace (b.begin, b.end - b.begin, first);
                text.replace (a.begin, a.end - a.begin, second);
                return true;
            }
            case 2: // a value grown toward the limits with one kind of piece, or a mix of them
            {
                if (values.empty())
                    return false;
                const auto& value = values[pick (random, values.size())];
                const auto room = maxTextSize > text.size() ? maxTextSize - text.size() : 0;
                const auto target =
                    std::min (room, pick (random, 2) == 0 ? room : 1 + pick (random, 1 + room / 8));
                const std::string single = pickFrom (random, valuePieces);
                const auto mixed = pick (random, 3) == 0;
                std::string growth;
                while (true)
                {
                    const std::string piece = mixed ? pickFrom (random, valuePieces) : single;
                    if (growth.size() + piece.size() > target)
                        break;
                    growth += piece;
                }
                text.insert (value.begin + pick (random, value.end - value.begin + 1), growth);
                return !growth.empty();
            }
            case 3: // an element names another parameter
            {
                const auto id = text.find ("id=\"", pick (random, text.size()));
                if (id == std::string::npos)
                    return false;
                const auto end = text.find ('"', id + 4);
                if (end == std::string::npos)
                    return false;
                text.replace (id + 4, end - id - 4, pickFrom (random, parameterIds));
                return true;
            }
            case 4: // an attribute whose name or text the framework or XML treats specially
            {
                if (elements.empty())
                    return false;
                const auto& element = elements[pick (random, elements.size())];
                const std::string attribute = pickFrom (random, specialAttributes);
                if (text.size() + attribute.size() > maxTextSize)
                    return false;
                text.insert (element.end - 2, attribute);
                return true;
            }
            default: // an element cut out
            {
                if (elements.empty())
                    return false;
                const auto& element = elements[pick (random, elements.size())];
                text.erase (element.begin, element.end - element.begin);
                return true;
            }
        }
    }

    /** The document of a state block ("VC2!", length, text, zero byte) changed as a document, in a block
        again; a block of another shape comes back unchanged. */
    inline std::string mutateBlock (const std::string& block, size_t maxBlockSize, Random& random)
    {
        if (block.size() < 9 || block.compare (0, 4, "VC2!") != 0 || maxBlockSize < 9)
            return block;

        std::uint32_t length = 0;
        std::memcpy (&length, block.data() + 4, 4);
        auto text = block.substr (8, std::min<size_t> (length, block.size() - 8));
        text = text.substr (0, text.find ('\0'));

        for (auto changes = 1 + pick (random, 3); changes > 0; --changes)
            mutateDocument (text, maxBlockSize - 9, random);

        return StateDocuments::block (text);
    }

    /** What every state fuzzer's custom mutator does: half the time libFuzzer's own byte-level mutation,
        otherwise a structural one of the block that `unwrap (input, maxSize, block, maxBlockSize)` finds in
        the input (with the largest block its framing leaves room for), framed again by `wrap (input,
        block)`. */
    template <typename Unwrap, typename Wrap>
    size_t mutate (uint8_t* data, size_t size, size_t maxSize, unsigned int seed, Unwrap&& unwrap,
                   Wrap&& wrap)
    {
        Random random (seed);

        if (pick (random, 2) == 0)
            return LLVMFuzzerMutate (data, size, maxSize);

        const std::string input (reinterpret_cast<const char*> (data), size);
        std::string block;
        size_t maxBlockSize = 0;
        if (!unwrap (input, maxSize, block, maxBlockSize))
            return LLVMFuzzerMutate (data, size, maxSize);

        const auto output = wrap (input, mutateBlock (block, maxBlockSize, random));

        if (output.empty() || output.size() > maxSize)
            return LLVMFuzzerMutate (data, size, maxSize);

        std::memcpy (data, output.data(), output.size());
        return output.size();
    }
} // namespace StateDocumentMutator
