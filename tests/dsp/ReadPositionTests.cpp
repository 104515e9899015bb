#include "dsp/ReadPosition.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>

// A settled run lets the engine read a stretch of the line in one pass instead of frame by frame; that is
// only exact if every frame of the run would have read the same place with the same fraction on its own.

namespace
{
    std::uint32_t bitsOf (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    struct Walk
    {
        int framesInRuns = 0, framesAlone = 0;
    };

    /** Plans runs block by block from a write index, as the engine does, and checks every frame of every
        run against the frame's own read position. */
    Walk walkTheLine (int length, float delaySamples, int firstWrite, int frames)
    {
        Walk walk;
        auto write = firstWrite;
        for (int done = 0; done < frames;)
        {
            const auto wanted = std::min (512 - done % 512, frames - done);
            const auto run = ReadPosition::settledRun (write, length, delaySamples, wanted);
            EXPECT_GE (run.length, 0);
            EXPECT_LE (run.length, wanted);
            EXPECT_LE (write + run.length, length) << "the write index must not wrap inside a run";

            if (run.length > 0)
            {
                EXPECT_LE (run.firstRead + run.length, length - 1) << "the last frame reads past the line";
                if (run.firstRead < write)
                {
                    EXPECT_LT (run.firstRead + run.length, write) << "a frame reads what the run writes";
                }
            }
            for (int k = 0; k < run.length; ++k)
            {
                const auto position = ReadPosition::of (write + k, length, delaySamples);
                const auto index = (int) position;
                if (index != run.firstRead + k || bitsOf (position - (float) index) != bitsOf (run.fraction))
                {
                    ADD_FAILURE() << std::setprecision (9) << "write " << write << ", frame " << k
                                  << " reads " << index << " + " << position - (float) index << ", the run "
                                  << run.firstRead + k << " + " << run.fraction;
                    return walk;
                }
            }

            const auto step = std::max (run.length, 1);
            (run.length > 0 ? walk.framesInRuns : walk.framesAlone) += step;
            done += step;
            write += step;
            if (write >= length)
                write -= length;
        }
        return walk;
    }
} // namespace

TEST (ReadPositionRuns, EveryFrameOfARunReadsWhereItsOwnFrameWouldAndRunsCoverNearlyEverything)
{
    struct Case
    {
        double rate;
        float delaySamples;
    };
    // Whole, half (a rounding tie) and arbitrary delays; the shortest and the longest the engine uses.
    const Case cases[] {
        { 48000.0, 24000.0f },   { 48000.0, 24000.5f }, { 48000.0, 12345.678f }, { 48000.0, 1.0f },
        { 48000.0, 1.5f },       { 48000.0, 7.25f },    { 48000.0, 48.0f },      { 48000.0, 96000.0f },
        { 48000.0, 95999.99f },  { 44100.0, 4410.0f },  { 44100.0, 88199.75f },  { 96000.0, 33.333f },
        { 192000.0, 1234.567f }, { 22050.0, 3.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, delay " << c.delaySamples);
        const auto length = (int) std::ceil (2.0 * c.rate) + 1;
        // Twice round the line, so runs meet both of its ends and every binade of read positions.
        const auto walk = walkTheLine (length, c.delaySamples, 0, 2 * length);
        if (c.delaySamples >= 16.0f)
        {
            EXPECT_GE (walk.framesInRuns, 99 * (walk.framesInRuns + walk.framesAlone) / 100);
        }
    }
}

TEST (ReadPositionRuns, RandomDelaysAndWritePositionsNeverGiveAFrameAWrongRead)
{
    juce::Random random (5);
    for (int trial = 0; trial < 2000; ++trial)
    {
        const auto length = 2 * (8000 + random.nextInt (384000)) + 1;
        // Often next to a power of two or a whole number of samples, where the rounding changes.
        auto delay = 1.0f + random.nextFloat() * (float) (length - 2);
        if (trial % 3 == 0)
            delay = std::ldexp (1.0f, random.nextInt (18)) + (float) (random.nextInt (5) - 2) * 0.25f;
        if (trial % 5 == 0)
            delay = std::round (delay) + (trial % 2 == 0 ? 0.5f : 0.0f);
        delay = juce::jlimit (1.0f, (float) (length - 1), delay);
        SCOPED_TRACE (testing::Message() << "line " << length << ", delay " << delay);
        walkTheLine (length, delay, random.nextInt (length), 2048);
    }
}

// Past 2^23 a float cannot tell a sample's halves apart, so such lines (minutes long at high rates) may go
// frame by frame there, but must never read wrongly.
TEST (ReadPositionRuns, LinesTooLongForAFloatsHalfSamplesStayExact)
{
    const auto length = (1 << 24) - 3;
    for (const auto delay : { 1000.5f, 9000000.0f, 16000000.25f })
    {
        SCOPED_TRACE (delay);
        walkTheLine (length, delay, (1 << 23) - 3000, 6000);
        walkTheLine (length, delay, length - 3000, 6000);
    }
}
