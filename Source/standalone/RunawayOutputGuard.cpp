/*
 * Scans each block the processor wrote for its largest magnitude and, once a sample reaches the
 * ceiling or is not finite, latches the muted flag and zeroes that block and every later one until
 * unmute() clears the flag. Detection and zeroing skip null channel pointers alike, and the peak
 * and the count are written only here, on the audio thread.
 */
#include "standalone/RunawayOutputGuard.h"

#include <cmath>
#include <cstring>
#include <limits>

void RunawayOutputGuard::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // An empty or missing block is left untouched and cannot trigger a mute.
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return;

    if (!isMuted())
    {
        const auto peak = largestMagnitude (channels, numChannels, numSamples);

        // A peak exactly at the ceiling mutes: 2.0 is not below 2.0, so it falls through.
        if (peak < ceiling)
            return;

        // Peak and count are stored before the release store of muted, so a reader that has seen
        // isMuted() return true also sees them.
        mutingPeak.store (peak, std::memory_order_relaxed);
        mutes.fetch_add (1, std::memory_order_relaxed);
        muted.store (true, std::memory_order_release);
    }

    silence (channels, numChannels, numSamples);
}

float RunawayOutputGuard::largestMagnitude (float* const* channels, int numChannels, int numSamples) noexcept
{
    auto peak = 0.0f;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        if (channels[channel] == nullptr)
            continue;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto magnitude = std::abs (channels[channel][i]);

            // NaN compares false with everything: counted as the loudest there is.
            if (!(magnitude <= peak))
                peak = std::isnan (magnitude) ? std::numeric_limits<float>::infinity() : magnitude;
        }
    }

    return peak;
}

void RunawayOutputGuard::silence (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
        if (channels[channel] != nullptr)
            std::memset (channels[channel], 0, sizeof (float) * (size_t) numSamples);
}
