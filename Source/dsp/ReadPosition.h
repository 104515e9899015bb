#pragma once

/** Where a delay line is read: one sample frame's read position, and the settled runs of frames whose read
    positions follow the write position exactly. Both the frame-by-frame loops and the run loops of the
    engine use these, so they round alike. */
namespace ReadPosition
{
    /** The read position (in samples, from the line's start) of the frame written at write, delaySamples
        behind it, wrapped once into the line. delaySamples is at least 1 and below length. */
    inline float of (int write, int length, float delaySamples)
    {
        auto read = (float) write - delaySamples;
        while (read < 0.0f)
            read += (float) length;
        return read;
    }

    /** A run of frames starting at a write index, all at the same delay: frame k reads the line at
        firstRead + k (and the sample after it) with the same fraction, exactly as of() computes it for that
        frame. */
    struct Run
    {
        int firstRead = 0;
        float fraction = 0.0f;
        int length = 0; // 0: the first frame must go on its own
    };

    /** The longest run of at most wanted frames from write that:
        - never wraps the write index or reads past the line's last sample;
        - reads nothing that the run itself writes, when it reads behind the write index;
        - keeps every frame's read position in one binade of floats (twice, counting the wrap), where
          subtracting the delay rounds the same way for every frame.
        Frames outside such a run go one by one. */
    Run settledRun (int write, int length, float delaySamples, int wanted);
} // namespace ReadPosition
