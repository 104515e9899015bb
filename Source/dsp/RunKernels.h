#pragma once

/** The loops that carry a settled run of frames (see ReadPosition::settledRun) in one pass: each frame
    interpolates its echo, writes the line and mixes its output. They compute exactly what the engine's
    frame-by-frame code does, frame for frame, so their output is the same bit for bit.

    Each loop is compiled once for every instruction set below that the compiler can target; the engine
    picks the widest the processor runs, and tests force each in turn. */
enum class InstructionSet
{
    portable, // what the compiler targets by default (SSE2 on x86-64, NEON on arm64)
    avx2      // 256-bit vectors on x86-64; never fused multiply-adds
};

namespace RunKernels
{
    /** The controls every frame of a settled run shares. */
    struct Weights
    {
        float feedback, dry, wet, gain;
    };

    /** One channel through its own line, in place. read points at the line's sample firstRead, and frame k
        reads read[k] and read[k + 1]; lineAtWrite is the line at the write index. The two may overlap only
        with the reads ahead of the writes (a wrapped read position). */
    struct OwnLineRun
    {
        const float* read;
        float* lineAtWrite;
        float* samples;
        int count;
        float fraction;
    };

    /** Two channels through the cross-fed lines, in place; blend 0 routes each into its own line, 1 is
        ping-pong. */
    struct PingPongRun
    {
        OwnLineRun left, right;
        float blend;
    };

    struct Table
    {
        void (*ownLine) (const OwnLineRun&, const Weights&);
        void (*pingPong) (const PingPongRun&, const Weights&);
    };

    bool canRun (InstructionSet set);

    /** The widest instruction set this processor runs. */
    InstructionSet best();

    /** The loops for an instruction set; one the processor cannot run gives the portable ones. */
    const Table& tableFor (InstructionSet set);

    const char* nameOf (InstructionSet set);
} // namespace RunKernels
