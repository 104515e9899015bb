#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

/** Test signals, one channel each, and ways to compare them. */
namespace TestSignals
{
    using Signal = std::vector<float>;

    // The rate most tests run at, its 20 ms ramp in samples (floor (0.02 * 48000)), and the mix law's
    // quarter turn as the engine writes it.
    constexpr double rate48k = 48000.0;
    constexpr int ramp48k = 960;
    constexpr float halfPi = 1.5707964f;

    /** A unit sample at the start, then silence. */
    inline Signal impulse (int length)
    {
        Signal s ((size_t) length, 0.0f);
        s[0] = 1.0f;
        return s;
    }

    /** White noise from the generator given; successive calls continue its sequence. */
    inline Signal noise (int length, juce::Random& random, float amplitude = 1.0f)
    {
        Signal s ((size_t) length);
        for (auto& x : s)
            x = amplitude * (random.nextFloat() * 2.0f - 1.0f);
        return s;
    }

    /** Full-scale white noise; the same seed gives the same noise. */
    inline Signal noise (int length, int seed)
    {
        juce::Random random (seed);
        return noise (length, random);
    }

    inline Signal sine (int length, double hz, double rate, float amplitude)
    {
        Signal s ((size_t) length);
        for (size_t n = 0; n < s.size(); ++n)
            s[n] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) n / rate);
        return s;
    }

    /** Index of the first sample whose bits differ, or -1. Bits, so that -0 and +0 or two NaNs count too. */
    inline long firstDifference (const Signal& a, const Signal& b)
    {
        for (size_t n = 0; n < std::min (a.size(), b.size()); ++n)
            if (std::memcmp (&a[n], &b[n], sizeof (float)) != 0)
                return (long) n;
        return a.size() == b.size() ? -1 : (long) std::min (a.size(), b.size());
    }

    /** A probe whose value is its own running index, continuous across calls. With mix 1 and no feedback
        each output is the index minus the delay at that index, so the trace is the delay in samples, frame
        by frame. */
    struct DelayClock
    {
        template <typename Rig> std::vector<double> trace (Rig& rig, int length)
        {
            Signal probe ((size_t) length);
            for (size_t n = 0; n < probe.size(); ++n)
                probe[n] = (float) (next + (int) n);
            const auto out = rig.runMono (probe);

            std::vector<double> delays (out.size());
            for (size_t n = 0; n < out.size(); ++n)
                delays[n] = (double) (next + (int) n) - (double) out[n];
            next += length;
            return delays;
        }

        int next = 0;
    };
} // namespace TestSignals
