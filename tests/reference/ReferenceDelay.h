#pragma once

// The delay engine's algorithm written out plainly, one sample frame at a time, with nothing cached and no
// shortcut: what the plug-in's optimised engine must reproduce bit for bit. The unit tests compare the two;
// the benchmarks time the plug-in against it. Header-only and free of the plug-in's own code on purpose.

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace reference
{
    /** The parameter values and host tempo a block sees, in the parameters' own units. */
    struct Controls
    {
        float delayTimeMs = 500.0f;
        bool beatsMode = false;
        float beatDivision = 2.0f; // choice index
        float feedback = 0.5f;
        float mix = 0.5f;
        float outputGainDb = 0.0f;
        bool pingPong = false;
        std::optional<double> hostBpm; // empty: the host reported no tempo for this block
    };

    /** A linear ramp: a new target restarts it from the present value; it lasts a fixed number of steps. */
    struct Ramp
    {
        void reset (int steps)
        {
            rampSteps = steps;
            jumpTo (target);
        }

        void jumpTo (float value)
        {
            current = target = value;
            stepsLeft = 0;
        }

        static bool isSameTarget (float a, float b)
        {
            if (!std::isfinite (a) || !std::isfinite (b))
                return a == b;
            const auto difference = std::abs (a - b);
            return difference < std::numeric_limits<float>::min() ||
                   difference <=
                       std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
        }

        void aimAt (float value)
        {
            if (isSameTarget (target, value))
                return;
            if (rampSteps <= 0)
            {
                jumpTo (value);
                return;
            }
            target = value;
            stepsLeft = rampSteps;
            step = (target - current) / (float) stepsLeft;
        }

        float next()
        {
            if (stepsLeft <= 0)
                return target;
            --stepsLeft;
            current = stepsLeft > 0 ? current + step : target;
            return current;
        }

        /** Jumps ahead by a whole block in one multiplication, as the engine does for a ramp it does not use.
         */
        void skip (int steps)
        {
            if (steps >= stepsLeft)
            {
                jumpTo (target);
                return;
            }
            current += step * (float) steps;
            stepsLeft -= steps;
        }

        bool isMoving() const { return stepsLeft > 0; }

        float current = 0.0f, target = 0.0f, step = 0.0f;
        int rampSteps = 0, stepsLeft = 0;
    };

    class ReferenceDelay
    {
    public:
        void prepare (double sampleRate, int numLines, const Controls& controls)
        {
            rate = sampleRate;
            length = sampleRate > 0.0 ? (int) std::ceil (2.0 * sampleRate) + 1 : 1;
            lines.assign ((std::size_t) numLines, std::vector<float> ((std::size_t) length, 0.0f));
            writes.assign ((std::size_t) numLines, 0);
            const auto steps = sampleRate > 0.0 ? (int) std::floor (0.02 * sampleRate) : 0;
            for (auto* ramp : { &time, &feedback, &mix, &gain, &pingPong })
                ramp->reset (steps);
            time.jumpTo (controls.delayTimeMs);
            feedback.jumpTo (controls.feedback);
            mix.jumpTo (controls.mix);
            gain.jumpTo (gainOf (controls.outputGainDb));
            pingPong.jumpTo (controls.pingPong ? 1.0f : 0.0f);
        }

        /** One block in place: numInputs channels carry audio in, channels up to numOutputs are cleared. */
        void process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                      const Controls& controls)
        {
            for (int c = numInputs; c < numOutputs; ++c)
                for (int n = 0; n < numSamples; ++n)
                    channels[c][n] = 0.0f;

            time.aimAt (targetTimeMs (controls));
            feedback.aimAt (controls.feedback);
            mix.aimAt (controls.mix);
            gain.aimAt (gainOf (controls.outputGainDb));
            pingPong.aimAt (controls.pingPong ? 1.0f : 0.0f);

            if (numInputs < 1 || numSamples < 1)
                return;

            const auto crossFeeds =
                numInputs >= 2 && lines.size() >= 2 && (pingPong.isMoving() || pingPong.current != 0.0f);
            if (!crossFeeds)
                pingPong.skip (numSamples);

            const auto sr = (float) rate;
            for (int n = 0; n < numSamples; ++n)
            {
                const auto t = time.next(), f = feedback.next(), m = mix.next(), g = gain.next();
                auto d = t * 0.001f * sr;
                if (d > (float) (length - 1))
                    d = (float) (length - 1);
                if (!(d >= 1.0f))
                    d = 1.0f;
                const auto fb = f < 0.0f ? 0.0f : (f > 0.95f ? 0.95f : f);
                const auto dry = std::cos (m * 1.5707964f), wet = std::sin (m * 1.5707964f);

                x.assign ((std::size_t) numInputs,
                          0.0f); // allocates only when a block has more channels than before
                y.assign ((std::size_t) numInputs, 0.0f);
                for (int c = 0; c < numInputs; ++c)
                {
                    x[(std::size_t) c] = channels[c][n];
                    if ((std::size_t) c < lines.size())
                        y[(std::size_t) c] = read ((std::size_t) c, d);
                }

                if (crossFeeds)
                {
                    const auto p = pingPong.next();
                    const auto left =
                        (x[0] + y[0] * fb) * (1.0f - p) + ((x[0] + x[1]) * 0.5f + y[1] * fb) * p;
                    const auto right = (x[1] + y[1] * fb) * (1.0f - p) + (y[0] * fb) * p;
                    write (0, left);
                    write (1, right);
                }
                for (int c = crossFeeds ? 2 : 0; c < numInputs; ++c)
                    if ((std::size_t) c < lines.size())
                        write ((std::size_t) c, x[(std::size_t) c] + y[(std::size_t) c] * fb);

                for (int c = 0; c < numInputs; ++c)
                    channels[c][n] = g * (x[(std::size_t) c] * dry + y[(std::size_t) c] * wet);
            }
        }

        const std::vector<std::vector<float>>& delayLines() const { return lines; }

    private:
        static float gainOf (float decibels)
        {
            return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
        }

        float targetTimeMs (const Controls& controls)
        {
            if (controls.hostBpm.has_value())
                bpm = *controls.hostBpm;
            if (!controls.beatsMode)
                return controls.delayTimeMs;

            static constexpr std::array<double, 11> beats {
                4.0, 2.0, 1.0, 0.5, 0.25, 3.0, 1.5, 0.75, (double) 1.333f, (double) 0.667f, (double) 0.333f
            };
            const auto index = (int) controls.beatDivision;
            const auto noteLength = index >= 0 && index <= 10 ? beats[(std::size_t) index] : 1.0;
            const auto ms = (float) (noteLength / bpm * 60000.0);
            return ms < 1.0f ? 1.0f : (ms > 2000.0f ? 2000.0f : ms);
        }

        float read (std::size_t line, float delaySamples) const
        {
            auto r = (float) writes[line] - delaySamples;
            while (r < 0.0f)
                r += (float) length;
            const auto i0 = (int) std::floor (r);
            const auto fraction = r - (float) i0;
            const auto s0 = lines[line][(std::size_t) (i0 % length)];
            const auto s1 = lines[line][(std::size_t) ((i0 + 1) % length)];
            return s0 + fraction * (s1 - s0);
        }

        void write (std::size_t line, float value)
        {
            // A value that is not finite is stored as silence, so the echoes recover after it.
            lines[line][(std::size_t) writes[line]] = std::isfinite (value) ? value : 0.0f;
            writes[line] = (writes[line] + 1) % length;
        }

        double rate = 0.0, bpm = 120.0;
        int length = 0;
        std::vector<std::vector<float>> lines;
        std::vector<int> writes;
        std::vector<float> x, y; // one frame's inputs and echoes
        Ramp time, feedback, mix, gain, pingPong;
    };
} // namespace reference
