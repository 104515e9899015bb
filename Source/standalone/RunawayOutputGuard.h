#pragma once

#include <atomic>

/** The standalone app's last line against a feedback loop it cannot see (a microphone in front of the
    speakers, a patch made in another program): each loop through the delay's feedback makes the output
    louder, far past anything the plug-in plays on its own. Called on the audio thread after the processor
    has written its block, it silences that block and every block after it from the first sample that is not
    finite or reaches the ceiling, so nothing over the ceiling ever leaves the app. The message thread reads
    why and lets the sound through again. Allocation- and lock-free: atomics only. */
class RunawayOutputGuard
{
public:
    /** +6 dBFS, twice full scale. A converter clips everything past full scale, so sound this loud is
        already distorting at the speakers; the plug-in gets there on its own only with a loud input held at
        high feedback and gain, while a loop multiplies the level at every pass and crosses it within a few
        passes (1.06, 5.4, 35.9 ... in a loop through a sound server's monitor). */
    static constexpr float ceiling = 2.0f;

    /** Audio thread: checks the block the processor wrote and silences it while muted. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    bool isMuted() const noexcept { return muted.load (std::memory_order_acquire); }

    /** The largest magnitude in the block that muted the output (infinity when it was not finite). */
    float peakThatMuted() const noexcept { return mutingPeak.load (std::memory_order_relaxed); }

    /** How many times the output has been muted since the app started. */
    int timesMuted() const noexcept { return mutes.load (std::memory_order_relaxed); }

    /** Message thread: lets the output through again, to be checked afresh from the next block. */
    void unmute() noexcept { muted.store (false, std::memory_order_release); }

private:
    static float largestMagnitude (float* const* channels, int numChannels, int numSamples) noexcept;
    static void silence (float* const* channels, int numChannels, int numSamples) noexcept;

    std::atomic<bool> muted { false };
    std::atomic<float> mutingPeak { 0.0f };
    std::atomic<int> mutes { 0 };
};
