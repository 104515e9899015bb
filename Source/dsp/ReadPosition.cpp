#include "dsp/ReadPosition.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
    std::uint32_t bitsOf (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    constexpr std::uint32_t exponentMask = 0x7f800000u, mantissaMask = 0x007fffffu;
    constexpr std::uint32_t exponentOf2To23 = (127u + 23u) << 23;

    /** Whether two floats of the same sign lie strictly inside one binade (neither is its power of two)
        below 2^23, where a float's step is at most half a sample.

        Why that is enough: if a difference (float) (w + k) - d rounds to a float strictly inside a binade,
        the exact difference lies inside it too, and there it rounds to a grid of steps of at most half a
        sample. A whole number w + k is an even number of such steps, so moving it by one moves the rounded
        difference by exactly one, ties included. Frames whose differences all round inside one binade
        therefore read at positions exactly one sample apart, with the same fraction. */
    bool insideOneBinade (float a, float b)
    {
        const auto bitsA = bitsOf (a), bitsB = bitsOf (b);
        const auto exponent = bitsA & exponentMask;
        return (bitsA >> 31) == (bitsB >> 31) && exponent == (bitsB & exponentMask) && exponent != 0 &&
               exponent < exponentOf2To23 && (bitsA & mantissaMask) != 0 && (bitsB & mantissaMask) != 0;
    }
} // namespace

ReadPosition::Run ReadPosition::settledRun (int write, int length, float delaySamples, int wanted)
{
    auto limit = std::min (wanted, length - write);
    const auto unwrapped = (float) write - delaySamples;
    const auto first = of (write, length, delaySamples);
    if (limit < 1 || !(first >= 0.0f))
        return {};

    const auto firstRead = (int) first;
    limit = std::min (limit, length - 1 - firstRead);
    if (firstRead < write)
        limit = std::min (limit, write - firstRead - 1);

    // Frame k's position before and after the wrap, as of() computes it. Whether frame k still belongs to
    // the run only ever turns from true to false as k grows: the unwrapped difference grows with k.
    const auto wraps = unwrapped < 0.0f;
    const auto belongs = [&] (int k)
    {
        const auto difference = (float) (write + k) - delaySamples;
        if (!wraps)
            return insideOneBinade (unwrapped, difference);
        return difference < 0.0f && insideOneBinade (unwrapped, difference) &&
               insideOneBinade (first, difference + (float) length);
    };

    if (limit < 1 || !belongs (0))
        return {};

    // Usually the whole stretch belongs; otherwise the longest run is found by bisection.
    if (!belongs (limit - 1))
    {
        int inside = 1, outside = limit - 1; // frame inside - 1 belongs, frame outside does not
        while (outside - inside > 0)
        {
            const auto middle = inside + (outside - inside) / 2;
            if (belongs (middle))
                inside = middle + 1;
            else
                outside = middle;
        }
        limit = inside;
    }
    return { firstRead, first - (float) firstRead, limit };
}
