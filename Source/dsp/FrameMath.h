#pragma once

#include <cmath>

// Always inlined, so that a loop compiled for a wider instruction set gets these in its own instructions.
#if defined(__GNUC__)
#define VELK_FRAME_MATH inline __attribute__ ((always_inline))
#else
#define VELK_FRAME_MATH inline
#endif

/** The arithmetic of one sample frame, written once for every loop of the engine: frame by frame, in
    vectors (the templates take the compiler's vector types as well as float) and in stretches. Each loop
    therefore rounds exactly as the others do; the files that use this are compiled without fused
    multiply-adds, which would round differently. */
namespace FrameMath
{
    /** Linear interpolation between two neighbouring samples of a line. */
    template <typename T> VELK_FRAME_MATH T interpolated (T s0, T s1, T fraction)
    {
        return s0 + fraction * (s1 - s0);
    }

    /** What a line takes in: the input plus the fed-back echo. */
    template <typename T> VELK_FRAME_MATH T fedBack (T input, T echo, T feedback)
    {
        return input + echo * feedback;
    }

    /** The output: the equal-power mix of dry input and echo, times the output gain. */
    template <typename T> VELK_FRAME_MATH T mixed (T dry, T echo, T dryWeight, T wetWeight, T gain)
    {
        return gain * (dry * dryWeight + echo * wetWeight);
    }

    /** Between a line's own input and the cross-fed one; a blend of exactly 0 or 1 gives exactly one of
        them. keep is 1 - blend, computed once by the caller. */
    template <typename T> VELK_FRAME_MATH T blended (T ownInput, T crossedInput, T blend, T keep)
    {
        return ownInput * keep + crossedInput * blend;
    }

    /** A value for each of the two cross-fed lines, or for the two channels they carry. */
    template <typename T> struct Pair
    {
        T left, right;
    };

    /** What the two cross-fed lines take in. The left line takes the mid of the input plus the right line's
        echo, the right line only the left line's echo, so repeats alternate left and right starting on the
        left; the blend glides from each channel's own line (0) to that routing (1). */
    template <typename T>
    VELK_FRAME_MATH Pair<T> pingPongLineInputs (Pair<T> dry, Pair<T> echo, T feedback, T blend, T keep)
    {
        return { blended (fedBack (dry.left, echo.left, feedback),
                          fedBack ((dry.left + dry.right) * 0.5f, echo.right, feedback), blend, keep),
                 blended (fedBack (dry.right, echo.right, feedback), echo.left * feedback, blend, keep) };
    }

    /** The two channels' outputs of a frame of the cross-fed lines: each mixes its own dry input and echo. */
    template <typename T>
    VELK_FRAME_MATH Pair<T> pingPongOutputs (Pair<T> dry, Pair<T> echo, T dryWeight, T wetWeight, T gain)
    {
        return { mixed (dry.left, echo.left, dryWeight, wetWeight, gain),
                 mixed (dry.right, echo.right, dryWeight, wetWeight, gain) };
    }

    /** Every sample stored in a delay line passes through here. A NaN or infinity from upstream (or a sum
        that overflows) would circulate in the line for ever and silence every echo after it; storing 0 in
        its place lets the echoes return as soon as the input does. */
    VELK_FRAME_MATH float lineSample (float value)
    {
        return std::isfinite (value) ? value : 0.0f;
    }
} // namespace FrameMath
