/*
 * Checks that LinearRamp reproduces juce::SmoothedValue with linear smoothing bit for bit. Each
 * Script starts both ramps from the same initial value and applies the same list of moves to both.
 * After every move the test compares current value, target value and whether the ramp is still
 * moving. During a step move it also compares every returned sample. The scripts cover
 * retargeting, skips past the end, zero-step resets, resets mid-glide, jumps and non-finite
 * targets.
 */
#include "dsp/LinearRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace
{
    // What happens to a ramp between two looks at it.
    struct Move
    {
        // Which call a move makes on both ramps: aim sets the target, jump sets current and
        // target, reset sets the step count, skip advances, and step draws samples one by one.
        enum Kind
        {
            aim,
            step,
            skip,
            jump,
            reset
        } kind;
        // Read only by aim and jump; reset, skip and step read count instead.
        float value = 0.0f;
        int count = 0;
    };

    // Compares the stored bits rather than using ==, so two NaNs with the same payload count as
    // equal, while +0 and -0 count as different, as would any last-bit rounding difference.
    bool sameBits (float a, float b)
    {
        return std::memcmp (&a, &b, sizeof (float)) == 0;
    }

    struct Script
    {
        const char* name;
        float initial;
        std::vector<Move> moves;
    };
} // namespace

// The engine's ramp must give the values of the JUCE ramp it replaced bit for bit, or every echo would
// move by a rounding: after each move both are compared, as are the values the next steps return.
TEST (LinearRamp, GivesTheValuesOfJucesLinearSmoothedValueStepForStep)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // Each brace triple reads as kind, value, count, so { Move::reset, 0, 960 } asks for 960 steps
    // with value unused.
    const std::vector<Script> scripts {
        { "glide to the end and past it",
          500.0f,
          { { Move::reset, 0, 960 }, { Move::aim, 20.0f }, { Move::step, 0, 1000 } } },
        { "retarget mid-glide, then the same target again",
          0.5f,
          { { Move::reset, 0, 882 },
            { Move::aim, 0.95f },
            { Move::step, 0, 300 },
            { Move::aim, 0.1f },
            { Move::step, 0, 17 },
            { Move::aim, 0.1f },
            { Move::step, 0, 900 } } },
        { "skips shorter and longer than what is left",
          1.0f,
          { { Move::reset, 0, 960 },
            { Move::aim, 0.001f },
            { Move::skip, 0, 512 },
            { Move::step, 0, 3 },
            { Move::skip, 0, 445 },
            { Move::step, 0, 2 },
            { Move::skip, 0, 0 },
            { Move::aim, 3.0f },
            { Move::skip, 0, 5000 },
            { Move::step, 0, 2 } } },
        { "no steps: every target is a jump",
          0.0f,
          { { Move::reset, 0, 0 },
            { Move::aim, 1.0f },
            { Move::step, 0, 2 },
            { Move::aim, -1.0f },
            { Move::skip, 0, 4 } } },
        { "a reset mid-glide rests on the target",
          0.0f,
          { { Move::reset, 0, 100 },
            { Move::aim, 1.0f },
            { Move::step, 0, 10 },
            { Move::reset, 0, 4410 },
            { Move::step, 0, 2 },
            { Move::jump, 7.0f },
            { Move::aim, -7.0f },
            { Move::step, 0, 4411 } } },
        { "non-finite targets",
          1.0f,
          { { Move::reset, 0, 64 },
            { Move::aim, inf },
            { Move::step, 0, 70 },
            { Move::aim, nan },
            { Move::step, 0, 3 },
            { Move::jump, 0.25f },
            { Move::aim, -inf },
            { Move::skip, 0, 10 } } },
    };

    for (const auto& script : scripts)
    {
        SCOPED_TRACE (script.name);
        // Both ramps are built fresh for each script, so no state leaks from one script into the
        // next.
        LinearRamp ours { script.initial };
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> juces { script.initial };

        for (size_t m = 0; m < script.moves.size(); ++m)
        {
            SCOPED_TRACE ("move " + std::to_string (m));
            const auto& move = script.moves[m];
            switch (move.kind)
            {
                case Move::aim:
                    ours.aimAt (move.value);
                    juces.setTargetValue (move.value);
                    break;
                case Move::jump:
                    ours.jumpTo (move.value);
                    juces.setCurrentAndTargetValue (move.value);
                    break;
                case Move::reset:
                    ours.reset (move.count);
                    juces.reset (move.count);
                    break;
                case Move::skip:
                    ours.skip (move.count);
                    juces.skip (move.count);
                    break;
                case Move::step:
                    for (int k = 0; k < move.count; ++k)
                    {
                        // Both values are taken before comparing, so each ramp advances exactly
                        // once per iteration even when the assertion fails.
                        const auto a = ours.next(), b = juces.getNextValue();
                        ASSERT_TRUE (sameBits (a, b)) << "step " << k << ": " << a << " vs " << b;
                    }
                    break;
            }
            // These checks run after every move kind, not only step, so aim, reset, skip and jump
            // must leave the same state as the JUCE ramp too.
            ASSERT_TRUE (sameBits (ours.currentValue(), juces.getCurrentValue()));
            ASSERT_TRUE (sameBits (ours.targetValue(), juces.getTargetValue()));
            ASSERT_EQ (ours.isMoving(), juces.isSmoothing());
        }
    }
}
