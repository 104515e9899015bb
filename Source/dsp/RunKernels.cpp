#include "dsp/RunKernels.h"

#include <cmath>
#include <cstring>

// Compiled with -ffp-contract=off: every product and sum below must round on its own, as in the engine's
// frame-by-frame code, so no multiply and add may be fused.

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VELK_AVX2_VARIANT 1
#else
#define VELK_AVX2_VARIANT 0
#endif

#if defined(__GNUC__)
#define VELK_INLINE inline __attribute__ ((always_inline))
#else
#define VELK_INLINE inline
#endif

namespace
{
    using RunKernels::OwnLineRun;
    using RunKernels::PingPongRun;
    using RunKernels::Weights;

    // One sample frame, written as the engine's frame code writes it.

    VELK_INLINE float finiteOrZero (float value)
    {
        return std::isfinite (value) ? value : 0.0f;
    }

    VELK_INLINE float interpolated (const float* read, int k, float fraction)
    {
        return read[k] + fraction * (read[k + 1] - read[k]);
    }

    VELK_INLINE float mixed (float dry, float echo, const Weights& w)
    {
        return w.gain * (dry * w.dry + echo * w.wet);
    }

    VELK_INLINE float blended (float ownInput, float crossedInput, float blend)
    {
        return ownInput * (1.0f - blend) + crossedInput * blend;
    }

    VELK_INLINE void ownLineFrame (const OwnLineRun& run, int k, const Weights& w)
    {
        const auto x = run.samples[k];
        const auto y = interpolated (run.read, k, run.fraction);
        run.lineAtWrite[k] = finiteOrZero (x + y * w.feedback);
        run.samples[k] = mixed (x, y, w);
    }

    VELK_INLINE void pingPongFrame (const PingPongRun& run, int k, const Weights& w)
    {
        const auto xLeft = run.left.samples[k], xRight = run.right.samples[k];
        const auto yLeft = interpolated (run.left.read, k, run.left.fraction);
        const auto yRight = interpolated (run.right.read, k, run.right.fraction);
        run.left.lineAtWrite[k] = finiteOrZero (
            blended (xLeft + yLeft * w.feedback, (xLeft + xRight) * 0.5f + yRight * w.feedback, run.blend));
        run.right.lineAtWrite[k] =
            finiteOrZero (blended (xRight + yRight * w.feedback, yLeft * w.feedback, run.blend));
        run.left.samples[k] = mixed (xLeft, yLeft, w);
        run.right.samples[k] = mixed (xRight, yRight, w);
    }

#if defined(__GNUC__)
// Eight frames at a time in the compiler's generic vectors: one 256-bit register where the function is
// compiled for AVX2, two 128-bit ones elsewhere. Every lane rounds as the scalar code does. All of a
// group's reads come before its writes, which is what the frames would see one by one even where the
// reads run ahead of the writes in the same line: a group never reads what an earlier group wrote.
//
// The helpers pass vectors by value but are always inlined, so no call passes one between code compiled
// for different instruction sets; GCC's warning about that calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
    constexpr int lanes = 8;
    typedef float Floats __attribute__ ((vector_size (lanes * sizeof (float))));
    typedef int Ints __attribute__ ((vector_size (lanes * sizeof (int))));

    VELK_INLINE Floats load (const float* p)
    {
        Floats v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    VELK_INLINE void store (float* p, Floats v)
    {
        std::memcpy (p, &v, sizeof (v));
    }

    VELK_INLINE Floats splat (float value)
    {
        return Floats {} + value;
    }

    VELK_INLINE Floats finiteOrZero (Floats v)
    {
        const auto magnitude = (Floats) ((Ints) v & 0x7fffffff);
        const Ints finite = magnitude <= splat (3.40282347e+38f); // false for NaN
        return (Floats) ((Ints) v & finite);
    }

    VELK_INLINE void ownLineRun (const OwnLineRun& run, const Weights& w)
    {
        const auto fraction = splat (run.fraction), feedback = splat (w.feedback), dry = splat (w.dry),
                   wet = splat (w.wet), gain = splat (w.gain);
        int k = 0;
        for (; k + lanes <= run.count; k += lanes)
        {
            const auto s0 = load (run.read + k), s1 = load (run.read + k + 1), x = load (run.samples + k);
            const auto y = s0 + fraction * (s1 - s0);
            store (run.lineAtWrite + k, finiteOrZero (x + y * feedback));
            store (run.samples + k, gain * (x * dry + y * wet));
        }
        for (; k < run.count; ++k)
            ownLineFrame (run, k, w);
    }

    VELK_INLINE void pingPongRun (const PingPongRun& run, const Weights& w)
    {
        const auto leftFraction = splat (run.left.fraction), rightFraction = splat (run.right.fraction),
                   feedback = splat (w.feedback), dry = splat (w.dry), wet = splat (w.wet),
                   gain = splat (w.gain), blend = splat (run.blend), keep = splat (1.0f - run.blend),
                   half = splat (0.5f);
        int k = 0;
        for (; k + lanes <= run.left.count; k += lanes)
        {
            const auto l0 = load (run.left.read + k), l1 = load (run.left.read + k + 1);
            const auto r0 = load (run.right.read + k), r1 = load (run.right.read + k + 1);
            const auto xLeft = load (run.left.samples + k), xRight = load (run.right.samples + k);
            const auto yLeft = l0 + leftFraction * (l1 - l0);
            const auto yRight = r0 + rightFraction * (r1 - r0);
            const auto ownLeft = xLeft + yLeft * feedback,
                       crossedLeft = (xLeft + xRight) * half + yRight * feedback;
            const auto ownRight = xRight + yRight * feedback, crossedRight = yLeft * feedback;
            store (run.left.lineAtWrite + k, finiteOrZero (ownLeft * keep + crossedLeft * blend));
            store (run.right.lineAtWrite + k, finiteOrZero (ownRight * keep + crossedRight * blend));
            store (run.left.samples + k, gain * (xLeft * dry + yLeft * wet));
            store (run.right.samples + k, gain * (xRight * dry + yRight * wet));
        }
        for (; k < run.left.count; ++k)
            pingPongFrame (run, k, w);
    }
#else
    VELK_INLINE void ownLineRun (const OwnLineRun& run, const Weights& w)
    {
        for (int k = 0; k < run.count; ++k)
            ownLineFrame (run, k, w);
    }

    VELK_INLINE void pingPongRun (const PingPongRun& run, const Weights& w)
    {
        for (int k = 0; k < run.left.count; ++k)
            pingPongFrame (run, k, w);
    }
#endif

    void portableOwnLine (const OwnLineRun& run, const Weights& w)
    {
        ownLineRun (run, w);
    }

    void portablePingPong (const PingPongRun& run, const Weights& w)
    {
        pingPongRun (run, w);
    }

    constexpr RunKernels::Table portableTable { portableOwnLine, portablePingPong };

#if VELK_AVX2_VARIANT
    __attribute__ ((target ("avx2"))) void avx2OwnLine (const OwnLineRun& run, const Weights& w)
    {
        ownLineRun (run, w);
    }

    __attribute__ ((target ("avx2"))) void avx2PingPong (const PingPongRun& run, const Weights& w)
    {
        pingPongRun (run, w);
    }

    constexpr RunKernels::Table avx2Table { avx2OwnLine, avx2PingPong };
#endif
} // namespace

bool RunKernels::canRun (InstructionSet set)
{
    switch (set)
    {
        case InstructionSet::portable:
            return true;
        case InstructionSet::avx2:
#if VELK_AVX2_VARIANT
            return __builtin_cpu_supports ("avx2");
#else
            return false;
#endif
    }
    return false;
}

InstructionSet RunKernels::best()
{
    return canRun (InstructionSet::avx2) ? InstructionSet::avx2 : InstructionSet::portable;
}

const RunKernels::Table& RunKernels::tableFor (InstructionSet set)
{
#if VELK_AVX2_VARIANT
    if (set == InstructionSet::avx2 && canRun (set))
        return avx2Table;
#endif
    (void) set;
    return portableTable;
}

const char* RunKernels::nameOf (InstructionSet set)
{
    return set == InstructionSet::avx2 ? "AVX2" : "portable";
}
