#include "state/HostStateChecks.h"

#include <cstring>
#include <limits>

namespace
{
    // Deep enough for any tree the framework writes for a plug-in; the reader recurses once a level.
    constexpr int maxNestingLevels = 32;

    // The type markers of the framework's binary var form.
    enum VarMarker : juce::uint8
    {
        intMarker = 1,
        trueMarker = 2,
        falseMarker = 3,
        doubleMarker = 4,
        stringMarker = 5,
        int64Marker = 6,
        arrayMarker = 7,
        binaryMarker = 8
    };

    /** Walks the stream the way ValueTree::readFromStream and var::readFromStream read it, consuming the
        same bytes, but failing wherever a count does not fit in what is left instead of trusting it. */
    class ValueTreeStreamWalker
    {
    public:
        ValueTreeStreamWalker (const void* data, std::size_t size)
            : bytes (static_cast<const juce::uint8*> (data))
            , remaining (size)
        {
        }

        bool walkTree (int depth)
        {
            if (depth > maxNestingLevels)
                return false;

            bool hasType = false;
            if (!skipString (hasType))
                return false;

            if (!hasType) // the reader stops at an untyped tree
                return true;

            int numProperties = 0;
            if (!readCompressedInt (numProperties))
                return false;

            if (numProperties < 0) // the reader stops here too
                return true;

            if (!fitsInRemaining (numProperties))
                return false;

            for (int i = 0; i < numProperties; ++i)
            {
                bool hasName = false;
                if (!skipString (hasName))
                    return false;

                if (hasName && !walkVar (depth + 1))
                    return false;
            }

            int numChildren = 0;
            if (!readCompressedInt (numChildren))
                return false;

            if (!fitsInRemaining (numChildren))
                return false;

            for (int i = 0; i < numChildren; ++i)
            {
                // The reader takes an untyped child's empty name and ends this tree there.
                if (remaining > 0 && bytes[0] == 0)
                    return skip (1);

                if (!walkTree (depth + 1))
                    return false;
            }

            return true;
        }

    private:
        // Every property, child and array element takes at least one byte, so a larger count is a lie.
        bool fitsInRemaining (int count) const
        {
            return count <= 0 || static_cast<std::size_t> (count) <= remaining;
        }

        bool skip (std::size_t count)
        {
            if (count > remaining)
                return false;

            bytes += count;
            remaining -= count;
            return true;
        }

        bool skipString (bool& isNotEmpty)
        {
            const auto* end = static_cast<const juce::uint8*> (std::memchr (bytes, 0, remaining));

            if (end == nullptr)
                return false;

            isNotEmpty = end != bytes;
            return skip (static_cast<std::size_t> (end - bytes) + 1);
        }

        bool readCompressedInt (int& value)
        {
            if (remaining == 0)
                return false;

            const auto sizeByte = bytes[0];
            const auto numBytes = static_cast<std::size_t> (sizeByte & 0x7f);
            skip (1);

            if (numBytes > 4 || numBytes > remaining)
                return false;

            juce::uint32 magnitude = 0;
            for (std::size_t i = 0; i < numBytes; ++i)
                magnitude |= static_cast<juce::uint32> (bytes[i]) << (8 * i);

            skip (numBytes);

            // The framework's reader turns a magnitude of 2^31 and more into a negative int, and negates
            // 2^31 with the sign bit, which int cannot hold: refused before any arithmetic on it.
            if (magnitude > static_cast<juce::uint32> (std::numeric_limits<int>::max()))
                return false;

            const auto number = static_cast<int> (magnitude);
            value = (sizeByte & 0x80) != 0 ? -number : number;
            return true;
        }

        bool walkVar (int depth)
        {
            if (depth > maxNestingLevels)
                return false;

            int numBytes = 0;
            if (!readCompressedInt (numBytes))
                return false;

            if (numBytes <= 0) // an empty var: the reader reads nothing more
                return true;

            if (static_cast<std::size_t> (numBytes) > remaining)
                return false;

            const auto marker = bytes[0];
            skip (1);
            const auto payload = static_cast<std::size_t> (numBytes - 1);

            switch (marker)
            {
                case intMarker:
                    return skip (4);
                case int64Marker:
                case doubleMarker:
                    return skip (8);
                case trueMarker:
                case falseMarker:
                    return true;
                case arrayMarker:
                    return walkArray (depth);
                case stringMarker:
                case binaryMarker:
                default:
                    return skip (payload);
            }
        }

        bool walkArray (int depth)
        {
            int numElements = 0;
            if (!readCompressedInt (numElements) || !fitsInRemaining (numElements))
                return false;

            for (int i = 0; i < numElements; ++i)
                if (!walkVar (depth + 1))
                    return false;

            return true;
        }

        const juce::uint8* bytes;
        std::size_t remaining;
    };

    constexpr const char* base64Characters =
        ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

    bool isBase64Character (char c)
    {
        return c != 0 && std::strchr (base64Characters, c) != nullptr;
    }

    std::size_t base64CharactersFor (std::size_t numBytes)
    {
        return (numBytes * 8 + 5) / 6;
    }
} // namespace

bool HostStateChecks::isBoundedValueTreeData (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return false;

    return ValueTreeStreamWalker (data, size).walkTree (0);
}

std::optional<juce::MemoryBlock> HostStateChecks::decodeBase64State (const char* text, std::size_t size)
{
    if (text == nullptr)
        return {};

    const auto* terminator = static_cast<const char*> (std::memchr (text, 0, size));
    const auto length = terminator != nullptr ? static_cast<std::size_t> (terminator - text) : size;

    // The size: decimal digits only, no sign or spaces, and never more than a state block.
    std::size_t position = 0;
    std::size_t numBytes = 0;

    for (; position < length && juce::CharacterFunctions::isDigit (text[position]); ++position)
    {
        numBytes = numBytes * 10 + static_cast<std::size_t> (text[position] - '0');

        if (numBytes > maxStateBlockBytes)
            return {};
    }

    if (position == 0 || position >= length || text[position] != '.')
        return {};

    const auto* characters = text + position + 1;
    const auto numCharacters = length - position - 1;

    if (numCharacters != base64CharactersFor (numBytes))
        return {};

    for (std::size_t i = 0; i < numCharacters; ++i)
        if (!isBase64Character (characters[i]))
            return {};

    // Now that the size is known to be small and the characters to be exactly the writer's, the
    // framework's decoder reads it as it always has.
    juce::MemoryBlock block;
    if (!block.fromBase64Encoding (juce::String (text, position + 1 + numCharacters)))
        return {};

    return block;
}
