#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    // Lines hold ceil(2 * rate) + 1 samples.
    constexpr size_t lineLength = 96001;

    void setParameter (BrevaneAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** A stereo processor with long, loud echoes: what keeps a poisoned line audible for longest. */
    void prepareForEchoes (BrevaneAudioProcessor& processor, bool pingPong)
    {
        processor.setPlayConfigDetails (2, 2, rate, blockSize);
        setParameter (processor, ParameterIds::delayTime, 250.0f);
        setParameter (processor, ParameterIds::feedback, 0.95f);
        setParameter (processor, ParameterIds::mix, 1.0f); // echoes only
        setParameter (processor, ParameterIds::pingPong, pingPong ? 1.0f : 0.0f);
        processor.prepareToPlay (rate, blockSize);
    }

    using Signal = std::vector<std::vector<float>>; // [channel][sample]

    Signal process (BrevaneAudioProcessor& processor, const Signal& input)
    {
        Signal output = input;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < input[0].size(); start += blockSize)
        {
            const auto length = (int) std::min ((size_t) blockSize, input[0].size() - start);
            buffer.setSize (2, length, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data() + start, length);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + length,
                           output[(size_t) c].begin() + (long) start);
        }
        return output;
    }

    Signal noise (size_t length)
    {
        juce::Random random (17);
        Signal signal (2, std::vector<float> (length));
        for (auto& channel : signal)
            for (auto& sample : channel)
                sample = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
        return signal;
    }

    bool sameBits (float a, float b)
    {
        return std::memcmp (&a, &b, sizeof (float)) == 0;
    }
} // namespace

// An upstream plug-in sends NaN or infinity for a while; once its input is finite again our output must be
// too (at the latest a line length later), and nothing before the burst may differ from a clean run.
TEST (NonFiniteInput, EchoesRecoverAfterABurstAndCleanInputIsUntouched)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<float> burstValues; // cycled through the burst
        size_t burstLength;
        bool leftOnly;
        bool pingPong;
    };
    const Case cases[] = {
        { "one NaN", { nan }, 1, true, false },
        { "+inf for a block", { inf }, blockSize, false, false },
        { "-inf on the left", { -inf }, 1000, true, false },
        { "NaN, +inf and -inf, longer than a line", { nan, inf, -inf }, lineLength + 5000, false, false },
        { "mixed, ping-pong on", { nan, -inf, inf }, 3000, true, true },
    };

    const size_t burstStart = 30000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto burstEnd = burstStart + c.burstLength;
        auto input = noise (burstEnd + 2 * lineLength);

        BrevaneAudioProcessor clean;
        prepareForEchoes (clean, c.pingPong);
        const auto reference = process (clean, input);

        for (size_t n = burstStart; n < burstEnd; ++n)
            for (size_t channel = 0; channel < (c.leftOnly ? 1u : 2u); ++channel)
                input[channel][n] = c.burstValues[n % c.burstValues.size()];

        BrevaneAudioProcessor hit;
        prepareForEchoes (hit, c.pingPong);
        const auto output = process (hit, input);

        for (size_t channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE (channel == 0 ? "left" : "right");
            size_t differingBefore = 0, nonFiniteAfter = 0;
            double energyAfter = 0.0;
            for (size_t n = 0; n < burstStart; ++n)
                differingBefore += sameBits (output[channel][n], reference[channel][n]) ? 0 : 1;
            for (size_t n = burstEnd + lineLength; n < output[channel].size(); ++n)
            {
                nonFiniteAfter += std::isfinite (output[channel][n]) ? 0 : 1;
                energyAfter += std::abs ((double) output[channel][n]);
            }
            EXPECT_EQ (differingBefore, 0u);
            EXPECT_EQ (nonFiniteAfter, 0u);
            EXPECT_GT (energyAfter, 0.0) << "the echoes of the input after the burst are heard";
        }

        if (c.leftOnly && !c.pingPong)
        {
            size_t rightDiffers = 0;
            for (size_t n = 0; n < output[1].size(); ++n)
                rightDiffers += sameBits (output[1][n], reference[1][n]) ? 0 : 1;
            EXPECT_EQ (rightDiffers, 0u) << "the untouched channel keeps its own line";
        }
    }
}
