// The vector helpers below (and FrameMath's templates used with vectors) pass vectors by value but are
// always inlined, so no call passes one between code compiled for different instruction sets; GCC's warning
// about that calling convention does not apply.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "dsp/RunKernels.h"

#include "dsp/FrameMath.h"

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
    using FrameMath::fedBack;
    using FrameMath::interpolated;
    using FrameMath::lineSample;
    using FrameMath::mixed;
    using FrameMath::Pair;
    using FrameMath::pingPongLineInputs;
    using FrameMath::pingPongOutputs;
    using RunKernels::OwnLineRun;
    using RunKernels::PingPongRun;
    using RunKernels::Weights;

    VELK_INLINE void ownLineFrame (const OwnLineRun& run, int k, const Weights& w)
    {
        const auto x = run.samples[k];
        const auto y = interpolated (run.read[k], run.read[k + 1], run.fraction);
        run.lineAtWrite[k] = lineSample (fedBack (x, y, w.feedback));
        run.samples[k] = mixed (x, y, w.dry, w.wet, w.gain);
    }

    VELK_INLINE void pingPongFrame (const PingPongRun& run, int k, const Weights& w)
    {
        const Pair<float> dry { run.left.samples[k], run.right.samples[k] };
        const Pair<float> echo { interpolated (run.left.read[k], run.left.read[k + 1], run.left.fraction),
                                 interpolated (run.right.read[k], run.right.read[k + 1],
                                               run.right.fraction) };
        const auto input = pingPongLineInputs (dry, echo, w.feedback, run.blend, 1.0f - run.blend);
        run.left.lineAtWrite[k] = lineSample (input.left);
        run.right.lineAtWrite[k] = lineSample (input.right);
        const auto output = pingPongOutputs (dry, echo, w.dry, w.wet, w.gain);
        run.left.samples[k] = output.left;
        run.right.samples[k] = output.right;
    }

#if defined(__GNUC__)
    // Frames in groups of the compiler's generic vectors: four lanes (SSE2, NEON) for the portable loops,
    // eight (one 256-bit register) for AVX2. Every lane rounds as the frame code above does. All of a group's
    // reads come before its writes, which is what the frames would see one by one even where the reads run
    // ahead of the writes in the same line: a group never reads what an earlier group wrote.
    template <int lanes> struct Vectors
    {
        typedef float Floats __attribute__ ((vector_size (lanes * sizeof (float))));

        static VELK_INLINE Floats load (const float* p)
        {
            Floats v;
            std::memcpy (&v, p, sizeof (v));
            return v;
        }

        static VELK_INLINE void store (float* p, Floats v) { std::memcpy (p, &v, sizeof (v)); }

        static VELK_INLINE Floats splat (float value) { return Floats {} + value; }

        static VELK_INLINE Floats lineSample (Floats v)
        {
            // v - v is 0 exactly where v is finite, NaN where it is infinite or NaN.
            return v - v == splat (0.0f) ? v : splat (0.0f);
        }
    };

    template <int lanes> VELK_INLINE void ownLineRun (const OwnLineRun& run, const Weights& w)
    {
        using V = Vectors<lanes>;
        const auto fraction = V::splat (run.fraction), feedback = V::splat (w.feedback),
                   dry = V::splat (w.dry), wet = V::splat (w.wet), gain = V::splat (w.gain);
        int k = 0;
        for (; k + lanes <= run.count; k += lanes)
        {
            const auto x = V::load (run.samples + k);
            const auto y = interpolated (V::load (run.read + k), V::load (run.read + k + 1), fraction);
            V::store (run.lineAtWrite + k, V::lineSample (fedBack (x, y, feedback)));
            V::store (run.samples + k, mixed (x, y, dry, wet, gain));
        }
        for (; k < run.count; ++k)
            ownLineFrame (run, k, w);
    }

    template <int lanes> VELK_INLINE void pingPongRun (const PingPongRun& run, const Weights& w)
    {
        using V = Vectors<lanes>;
        using Floats = typename V::Floats;
        const auto leftFraction = V::splat (run.left.fraction), rightFraction = V::splat (run.right.fraction),
                   feedback = V::splat (w.feedback), dry = V::splat (w.dry), wet = V::splat (w.wet),
                   gain = V::splat (w.gain), blend = V::splat (run.blend), keep = V::splat (1.0f - run.blend);
        int k = 0;
        for (; k + lanes <= run.left.count; k += lanes)
        {
            const Pair<Floats> x { V::load (run.left.samples + k), V::load (run.right.samples + k) };
            const Pair<Floats> y {
                interpolated (V::load (run.left.read + k), V::load (run.left.read + k + 1), leftFraction),
                interpolated (V::load (run.right.read + k), V::load (run.right.read + k + 1), rightFraction)
            };
            const auto input = pingPongLineInputs (x, y, feedback, blend, keep);
            V::store (run.left.lineAtWrite + k, V::lineSample (input.left));
            V::store (run.right.lineAtWrite + k, V::lineSample (input.right));
            const auto output = pingPongOutputs (x, y, dry, wet, gain);
            V::store (run.left.samples + k, output.left);
            V::store (run.right.samples + k, output.right);
        }
        for (; k < run.left.count; ++k)
            pingPongFrame (run, k, w);
    }

    constexpr int portableLanes = 4;
#else
    template <int> VELK_INLINE void ownLineRun (const OwnLineRun& run, const Weights& w)
    {
        for (int k = 0; k < run.count; ++k)
            ownLineFrame (run, k, w);
    }

    template <int> VELK_INLINE void pingPongRun (const PingPongRun& run, const Weights& w)
    {
        for (int k = 0; k < run.left.count; ++k)
            pingPongFrame (run, k, w);
    }

    constexpr int portableLanes = 1;
#endif

    void portableOwnLine (const OwnLineRun& run, const Weights& w)
    {
        ownLineRun<portableLanes> (run, w);
    }

    void portablePingPong (const PingPongRun& run, const Weights& w)
    {
        pingPongRun<portableLanes> (run, w);
    }

    constexpr RunKernels::Table portableTable { portableOwnLine, portablePingPong };

#if VELK_AVX2_VARIANT
    constexpr int avx2Lanes = 8;

    __attribute__ ((target ("avx2"))) void avx2OwnLine (const OwnLineRun& run, const Weights& w)
    {
        ownLineRun<avx2Lanes> (run, w);
    }

    __attribute__ ((target ("avx2"))) void avx2PingPong (const PingPongRun& run, const Weights& w)
    {
        pingPongRun<avx2Lanes> (run, w);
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
            __builtin_cpu_init(); // in case an engine is made by a static constructor, before libgcc's own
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
