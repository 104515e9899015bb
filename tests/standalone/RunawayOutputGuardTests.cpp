/*
 * Drives the guard with 64-frame stereo blocks: a quiet tone plus one chosen sample on the left
 * channel at frame 10. A block whose sample reaches the ceiling or is not finite must be silenced
 * and counted. The mute holds until unmute() is called, malformed block arguments change nothing,
 * and neither processing nor unmuting touches the heap. Each test builds its own guard, so no
 * state carries from one to the next.
 */
#include "standalone/RunawayOutputGuard.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace
{
    constexpr int blockLength = 64;

    /** A stereo block whose left channel holds `level` at frame 10, everything else a quiet tone. */
    struct Block
    {
        explicit Block (float level)
        {
            for (int i = 0; i < blockLength; ++i)
                left[(size_t) i] = right[(size_t) i] = 0.25f * std::sin ((float) i * 0.3f);
            left[10] = level;
        }

        bool isSilent() const
        {
            for (int i = 0; i < blockLength; ++i)
                if (left[(size_t) i] != 0.0f || right[(size_t) i] != 0.0f)
                    return false;
            return true;
        }

        std::array<float, blockLength> left {}, right {};
        std::array<float*, 2> channels { left.data(), right.data() };
    };

    struct Case
    {
        const char* what;
        // Sign does not matter: -1.99 passes and -8 mutes, so the magnitude is compared, and a
        // level exactly at the ceiling already mutes.
        float level;
        bool mutes;
    };

    // Up to the ceiling the output passes untouched: full scale, a hot +5.9 dBFS, either sign.
    const Case cases[] = {
        { "silence", 0.0f, false },
        { "full scale", 1.0f, false },
        { "just under +6 dBFS, negative", -1.99f, false },
        { "+6 dBFS", RunawayOutputGuard::ceiling, true },
        { "a runaway's +18 dBFS", -8.0f, true },
        { "infinity", std::numeric_limits<float>::infinity(), true },
        { "NaN", std::numeric_limits<float>::quiet_NaN(), true },
    };
} // namespace

TEST (RunawayOutputGuard, PassesWhatStaysUnderItsCeilingAndSilencesTheBlockThatCrossesIt)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RunawayOutputGuard guard;
        Block block (c.level);
        // A copy of the left channel before processing, so a passing block can be checked to come
        // through bit for bit.
        const auto before = block.left;

        guard.process (block.channels.data(), 2, blockLength);

        EXPECT_EQ (guard.isMuted(), c.mutes);
        EXPECT_EQ (guard.timesMuted(), c.mutes ? 1 : 0);
        if (c.mutes)
            EXPECT_TRUE (block.isSilent());
        else
            EXPECT_EQ (block.left, before);
    }
}

TEST (RunawayOutputGuard, StaysMutedUntilUnmutedAndSaysHowLoudItWas)
{
    RunawayOutputGuard guard;
    Block loud (-5.4f);
    guard.process (loud.channels.data(), 2, blockLength);
    // The reported peak is the magnitude, 5.4, of the -5.4 sample that set the mute.
    EXPECT_FLOAT_EQ (guard.peakThatMuted(), 5.4f);

    Block quiet (0.5f);
    guard.process (quiet.channels.data(), 2, blockLength);
    EXPECT_TRUE (quiet.isSilent()) << "a muted output stays silent, however quiet the next block";

    guard.unmute();
    Block afterwards (0.5f);
    guard.process (afterwards.channels.data(), 2, blockLength);
    EXPECT_FALSE (guard.isMuted());
    EXPECT_FALSE (afterwards.isSilent());

    // After unmuting, a new crossing mutes again and the count reaches 2, so the count runs on
    // across unmutes.
    Block again (3.0f);
    guard.process (again.channels.data(), 2, blockLength);
    EXPECT_TRUE (guard.isMuted());
    EXPECT_EQ (guard.timesMuted(), 2);
}

TEST (RunawayOutputGuard, OddBlocksChangeNothing)
{
    RunawayOutputGuard guard;
    Block block (8.0f);
    // The left pointer is null and the loud 8.0 sits only in the left array, so reading just the
    // channel that was given finds nothing loud.
    float* missing[] = { nullptr, block.right.data() };

    // A null channel array, zero channels, zero samples and a null channel pointer must each be
    // ignored without muting.
    guard.process (nullptr, 2, blockLength);
    guard.process (block.channels.data(), 0, blockLength);
    guard.process (block.channels.data(), 2, 0);
    guard.process (missing, 2, blockLength);
    EXPECT_FALSE (guard.isMuted()) << "the loud sample is in the channel that was not passed";
}

TEST (RunawayOutputGuard, MakesNoHeapCall)
{
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no heap counting in a sanitizer build";

    RunawayOutputGuard guard;
    Block loud (8.0f), quiet (0.1f);
    // Counting starts after the guard and blocks are built, so only the calls below are measured:
    // a passing block, a muting block, a block while muted, and unmute.
    const AllocationCounter::ScopedCount counting;
    guard.process (quiet.channels.data(), 2, blockLength);
    guard.process (loud.channels.data(), 2, blockLength);
    guard.process (quiet.channels.data(), 2, blockLength);
    guard.unmute();
    EXPECT_EQ (counting.counts().allocations + counting.counts().deallocations, 0u);
}
