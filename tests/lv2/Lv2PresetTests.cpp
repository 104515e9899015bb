// The factory presets as an LV2 host sees them: lilv must list the plug-in's default program and the five
// factory presets for our URI, and each preset, applied through lilv's state API to an instance of the
// built bundle after another preset, must give its own echoes: a click comes back at its delay time (at 120
// BPM for the beat divisions, as the host here reports no tempo), on its sides, at its mix, feedback and gain
// levels. As hosts do, lilv sets the preset's port values on the parameters' control ports after the
// restore; each preset must hold one for every parameter, so that a host's controls follow it.
//
// usage: velk_lv2_preset_tests PLUGIN_BUNDLE PRESET_BUNDLE

#include "LilvHost.h"

#include <lv2/presets/presets.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace
{
    using namespace LilvHost;

    const char* const ourUri = "https://velk.audio/plugins/velkdelay";
    constexpr double pi = 3.14159265358979323846;
    constexpr size_t echoesChecked = 4;

    // Different heights on the two sides, so a swapped or summed side shows.
    constexpr float leftClick = 1.0f, rightClick = 0.5f;

    struct ExpectedSound
    {
        const char* label;
        double delaySeconds, feedback, mix, gainDecibels;
        bool pingPong;
    };

    // What each preset must sound like, written out from its musical description rather than read from
    // the preset generator's table: at 120 BPM a quarter is 500 ms, a dotted eighth 375 ms, an eighth
    // 250 ms. "Default" is the plug-in's one program, which takes every parameter back to its default.
    const ExpectedSound expectedSounds[] = {
        { "Default", 0.500, 0.50, 0.50, 0.0, false },
        { "Slapback", 0.110, 0.10, 0.35, 0.0, false },
        { "Quarter Echo", 0.500, 0.35, 0.30, 0.0, false },
        { "Dotted Eighth", 0.375, 0.45, 0.35, 0.0, false },
        { "Ping-Pong Wide", 0.250, 0.50, 0.40, 0.0, true },
        { "Ambient Wash", 0.780, 0.82, 0.50, -3.0, false },
    };

    struct Arrival
    {
        double level;
        size_t spread; // samples after the first that may share the level
    };

    using ChannelResponse = std::map<size_t, Arrival>; // by first sample; silence elsewhere

    // The dry click at 0 on each side and the first echoes. Stereo: each side echoes its own click every
    // delay. Ping-pong: the mid of both clicks returns on the left after one delay, on the right after two,
    // and so on, each at the feedback times the one before.
    //
    // The engine reads its lines with linear interpolation and turns milliseconds into samples in single
    // precision, so a delay such as 110 ms lands a fraction of a sample (under a thousandth) past the whole
    // sample, and each pass through the line spreads an echo over one more sample. An echo's level is
    // therefore the sum over its first sample and as many after it as it has made passes.
    std::vector<ChannelResponse> expectedResponse (const ExpectedSound& sound)
    {
        const auto gain = std::pow (10.0, sound.gainDecibels / 20.0);
        const auto dry = std::cos (sound.mix * pi / 2.0) * gain, wet = std::sin (sound.mix * pi / 2.0) * gain;
        const auto delay = static_cast<size_t> (std::lround (sound.delaySeconds * sampleRate));
        const double clicks[] = { leftClick, rightClick };
        const auto mid = (clicks[0] + clicks[1]) / 2.0;

        std::vector<ChannelResponse> response (2);
        for (size_t side = 0; side < 2; ++side)
        {
            response[side][0] = { dry * clicks[side], 0 };
            for (size_t echo = 1; echo <= echoesChecked; ++echo)
            {
                const auto level = wet * std::pow (sound.feedback, static_cast<double> (echo - 1));
                if (!sound.pingPong)
                    response[side][echo * delay] = { level * clicks[side], echo };
                else if ((echo % 2 == 1) == (side == 0))
                    response[side][echo * delay] = { level * mid, echo };
            }
        }
        return response;
    }

    size_t framesToCheck (const ExpectedSound& sound)
    {
        return static_cast<size_t> (std::lround (sound.delaySeconds * sampleRate)) * echoesChecked + 100;
    }

    bool near (double got, double want)
    {
        return std::abs (got - want) <= 2.0e-6 + 1.0e-5 * std::abs (want);
    }

    // Every arrival at its level, almost all of it on its own first sample, and silence everywhere else;
    // prints the levels found.
    bool matches (const ExpectedSound& sound, const std::vector<std::vector<float>>& outputs)
    {
        const auto expected = expectedResponse (sound);
        int problems = 0;
        const auto report = [&problems] (const char* what, size_t frame, double got, double want)
        {
            if (problems++ < 8)
                std::printf ("\n    %s at sample %zu: %.7f, expected %.7f", what, frame, got, want);
        };

        for (size_t side = 0; side < 2; ++side)
        {
            std::printf ("  %-5s", side == 0 ? "left" : "right");
            const auto& samples = outputs[side];
            for (size_t frame = 0; frame < samples.size();)
            {
                const auto arrival = expected[side].find (frame);
                if (arrival == expected[side].end())
                {
                    if (!near (samples[frame], 0.0))
                        report ("sound", frame, samples[frame], 0.0);
                    ++frame;
                    continue;
                }

                const auto [level, spread] = arrival->second;
                double sum = 0.0;
                for (size_t i = frame; i <= frame + spread && i < samples.size(); ++i)
                    sum += static_cast<double> (samples[i]);
                std::printf (" %.4f@%.3fs", sum, static_cast<double> (frame) / sampleRate);
                if (!near (sum, level))
                    report ("level", frame, sum, level);
                if (std::abs (static_cast<double> (samples[frame])) < 0.99 * std::abs (level))
                    report ("first sample", frame, samples[frame], level);
                frame += spread + 1;
            }
            std::printf ("\n");
        }
        return problems == 0;
    }

    struct Node
    {
        explicit Node (LilvNode* n)
            : node (n, &lilv_node_free)
        {
        }
        std::unique_ptr<LilvNode, decltype (&lilv_node_free)> node;
        const LilvNode* get() const { return node.get(); }
    };

    /** Each preset lilv lists for the plug-in, by label. */
    std::map<std::string, std::string> listedPresets (LilvWorld* world, const LilvPlugin* plugin)
    {
        const Node presetClass (lilv_new_uri (world, LV2_PRESETS__Preset));
        const Node labelProperty (lilv_new_uri (world, LILV_NS_RDFS "label"));
        std::map<std::string, std::string> presets;
        LilvNodes* related = lilv_plugin_get_related (plugin, presetClass.get());
        LILV_FOREACH (nodes, i, related)
        {
            const LilvNode* preset = lilv_nodes_get (related, i);
            lilv_world_load_resource (world, preset);
            const Node label (lilv_world_get (world, preset, labelProperty.get(), nullptr));
            presets[label.get() != nullptr ? lilv_node_as_string (label.get()) : "(no label)"] =
                lilv_node_as_uri (preset);
        }
        lilv_nodes_free (related);
        return presets;
    }

    bool listsExactlyTheExpectedPresets (const std::map<std::string, std::string>& presets)
    {
        std::set<std::string> listed, wanted;
        for (const auto& [label, uri] : presets)
            listed.insert (label);
        for (const auto& sound : expectedSounds)
            wanted.insert (sound.label);

        std::printf ("lilv lists %zu presets:", presets.size());
        for (const auto& label : listed)
            std::printf (" \"%s\"", label.c_str());
        std::printf ("\n");
        return listed == wanted;
    }

    constexpr size_t parameterCount = 7;

    /** A preset's port values, set on the ports they name as a host sets them. */
    struct PortSetter
    {
        HostedPeer& peer;
        LV2_URID floatType;
        size_t parametersSet = 0;

        static void set (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
        {
            auto& setter = *static_cast<PortSetter*> (self);
            auto* port = setter.peer.controlPort (symbol);
            if (port == nullptr || type != setter.floatType || size != sizeof (float))
                return;
            *port = *static_cast<const float*> (value);
            ++setter.parametersSet;
        }
    };

    /** Applies the preset through lilv's state API, as hosts load presets; false when lilv has no state
        for it or it does not set every parameter's port. */
    bool restorePreset (LilvWorld* world, HostFeatures& features, HostedPeer& peer, const std::string& uri)
    {
        const Node presetNode (lilv_new_uri (world, uri.c_str()));
        LilvState* state = lilv_state_new_from_world (world, features.mapFeature(), presetNode.get());
        if (state == nullptr)
            return false;
        PortSetter setter { peer, features.map (LV2_ATOM__Float) };
        lilv_state_restore (state, peer.getInstance(), &PortSetter::set, &setter, 0, features.list());
        lilv_state_free (state);
        if (setter.parametersSet != parameterCount)
            std::printf ("  %s sets %zu of the %zu parameters' ports\n", uri.c_str(), setter.parametersSet,
                         parameterCount);
        return setter.parametersSet == parameterCount;
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s PLUGIN_BUNDLE PRESET_BUNDLE\n", argv[0]);
        return 2;
    }

    const std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> worldOwner (lilv_world_new(),
                                                                              &lilv_world_free);
    LilvWorld* const world = worldOwner.get();
    // Only the bundles under test, so that an installed copy cannot stand in for either.
    for (const auto* bundle : { argv[1], argv[2] })
    {
        const Node uri (lilv_new_uri (world, bundleUri (bundle).c_str()));
        lilv_world_load_bundle (world, uri.get());
    }

    const Node pluginUri (lilv_new_uri (world, ourUri));
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri.get());
    if (plugin == nullptr)
    {
        std::printf ("FAIL: no plug-in %s in %s\n", ourUri, argv[1]);
        return 1;
    }

    const auto presets = listedPresets (world, plugin);
    auto passed = listsExactlyTheExpectedPresets (presets);

    HostFeatures features;
    const PortClasses portClasses (world);
    const PeerSetup setup { "VelkDelay", ourUri, {}, "" };
    for (const auto& sound : expectedSounds)
    {
        const auto found = presets.find (sound.label);
        if (found == presets.end())
            continue;

        LilvInstance* instance = lilv_plugin_instantiate (plugin, sampleRate, features.list());
        if (instance == nullptr)
        {
            std::printf ("FAIL: %s does not instantiate\n", ourUri);
            return 1;
        }
        HostedPeer peer (setup, plugin, instance, features, portClasses);
        lilv_instance_activate (instance);

        // Another preset first, as a user goes from one to the next: each must replace every setting of
        // the one before ("Default" included, which takes them back to their defaults).
        const auto* before = std::string (sound.label) == "Ambient Wash" ? "Slapback" : "Ambient Wash";
        std::printf ("%s (%s), chosen after %s:\n", sound.label, found->second.c_str(), before);
        const auto restored = presets.count (before) != 0 &&
                              restorePreset (world, features, peer, presets.at (before)) &&
                              restorePreset (world, features, peer, found->second);
        const auto sounds =
            restored && matches (sound, peer.clickOutputs ({ leftClick, rightClick }, framesToCheck (sound)));
        std::printf ("  %s\n", !restored ? "FAIL: lilv has no state for it, or not a value for every port"
                               : sounds  ? "echoes as expected"
                                         : "FAIL: echoes differ");
        passed = passed && sounds;
    }

    std::printf ("%s\n", passed ? "all presets listed and sounding as expected" : "FAIL");
    return passed ? 0 : 1;
}
