// The built VST3 module as any host first meets it, through the SDK's interfaces alone (Vst3MiniHost): its
// factory and classes, and a click's echoes where the settings put them, on both sides in ping-pong. These
// need nothing but the module, so the Windows build runs them too.
// The module comes from VELK_VST3_MODULE.

#include "support/Vst3MiniHost.h"
#include "support/Vst3TestModule.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
    using Vst3TestModule::module;
    using Vst3TestModule::parameterTitled;

    constexpr double sampleRate = 48000.0;
    constexpr int32 blockSize = 512;

    std::string textOf (const char8* text, size_t size)
    {
        return std::string (text, strnlen (text, size));
    }
} // namespace

TEST (Vst3Module, ItsFactoryNamesTheVendorAndItsTwoClasses)
{
    auto* factory = module().factory();
    ASSERT_NE (factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_EQ (textOf (info.vendor, sizeof (info.vendor)), "Velk");

    ASSERT_EQ (factory->countClasses(), 2);
    std::vector<std::string> categories;
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo classInfo {};
        ASSERT_EQ (factory->getClassInfo (i, &classInfo), kResultOk);
        EXPECT_EQ (textOf (classInfo.name, sizeof (classInfo.name)), "VelkDelay");
        categories.push_back (textOf (classInfo.category, sizeof (classInfo.category)));
    }
    EXPECT_EQ (categories, (std::vector<std::string> { kVstAudioEffectClass, kVstComponentControllerClass }));

    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());
    EXPECT_EQ (plugin.parameters().size(), 8u) << "seven parameters and the client's Bypass";
}

namespace
{
    struct EchoCase
    {
        const char* name;
        const char* pingPong;
        const char* delayTime;
        /** Per echo k (1, 2, 3 ...): the side it comes back on (0 left, 1 right) and its size. */
        std::vector<std::pair<int, double>> echoes;
    };

    /** Sum of magnitudes of one output within [from, to): a click's echo spreads over a frame or two. */
    double energyBetween (const std::vector<float>& out, size_t from, size_t to)
    {
        double energy = 0.0;
        for (auto n = from; n < to && n < out.size(); ++n)
            energy += std::abs (out[n]);
        return energy;
    }
} // namespace

TEST (Vst3Module, AClicksEchoesComeBackWhereTheSettingsPutThem)
{
    const double wet = std::sin (0.5 * 1.5707963267948966); // mix 50 %, equal power
    // A click on the left only: in ping-pong the lines are fed its mid, half of it.
    const EchoCase cases[] = {
        { "stereo, the defaults", "Stereo", "500", { { 0, wet }, { 0, wet * 0.5 }, { 0, wet * 0.25 } } },
        { "ping-pong", "Ping Pong", "100", { { 0, wet * 0.5 }, { 1, wet * 0.25 }, { 0, wet * 0.125 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Vst3MiniHost::Plugin plugin (module());
        ASSERT_TRUE (plugin.isValid());
        ASSERT_TRUE (plugin.setUp (sampleRate, blockSize, 2));
        ASSERT_TRUE (plugin.activate());

        Vst3MiniHost::ParameterChanges changes;
        for (const auto& [title, text] :
             { std::pair { "Ping Pong", c.pingPong }, std::pair { "Delay Time", c.delayTime } })
        {
            const auto value = plugin.parameterValueForText (parameterTitled (plugin, title), text);
            ASSERT_TRUE (value.has_value()) << title;
            changes.add (parameterTitled (plugin, title), 0, *value);
        }

        // The settings glide in over 20 ms of silence before the click.
        for (int channel = 0; channel < 2; ++channel)
            std::fill (plugin.input (channel).begin(), plugin.input (channel).end(), 0.0f);
        ASSERT_EQ (plugin.process (blockSize, &changes, 120.0), kResultOk);
        for (int block = 0; block < 4; ++block)
            ASSERT_EQ (plugin.process (blockSize, nullptr, 120.0), kResultOk);

        const auto delay = (size_t) std::lround (std::atof (c.delayTime) * sampleRate / 1000.0);
        const auto length = delay * (c.echoes.size() + 1);
        std::vector<std::vector<float>> out (2, std::vector<float> (length, 0.0f));
        for (size_t start = 0; start < length; start += blockSize)
        {
            const auto frames = (int32) std::min<size_t> (blockSize, length - start);
            plugin.input (0)[0] = start == 0 ? 1.0f : 0.0f;
            ASSERT_EQ (plugin.process (frames, nullptr, 120.0), kResultOk);
            for (int channel = 0; channel < 2; ++channel)
                std::copy_n (plugin.output (channel).begin(), frames,
                             out[(size_t) channel].begin() + (long) start);
        }

        EXPECT_NEAR (out[0][0], std::cos (0.5 * 1.5707963267948966), 1e-6) << "the dry click";
        const auto half = delay / 2;
        EXPECT_EQ (energyBetween (out[0], 1, half) + energyBetween (out[1], 1, half), 0.0)
            << "nothing before the first echo";
        for (size_t k = 1; k <= c.echoes.size(); ++k)
        {
            const auto [side, size] = c.echoes[k - 1];
            const auto from = k * delay - half, to = k * delay + half;
            EXPECT_NEAR (energyBetween (out[(size_t) side], from, to), size, 1e-5) << "echo " << k;
            EXPECT_EQ (energyBetween (out[(size_t) (1 - side)], from, to), 0.0)
                << "echo " << k << " on the other side";
        }
    }
}
