// Runs our LV2 build and the delay plug-ins Debian ships as LV2 over the same stereo signal, block by block
// as a DAW would, and prints the CPU time each needs per second of audio.
//
// lv2apply would run a plug-in one frame at a time, which measures the host rather than the plug-in, so
// this host feeds 512-frame blocks and times nothing but the run calls.

#include "LilvHost.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <random>

namespace
{
    using namespace LilvHost;

    constexpr double measuredSeconds = 30.0;
    constexpr int rounds = 7;

    const char* const ourUri = "https://velk.audio/plugins/velkdelay";

    // 500 ms, 50 % feedback, 50 % mix, as near as each plug-in's controls allow. An equal-power 50 % mix is
    // 0.7071 dry and 0.7071 wet, which is what the peers with separate dry and wet levels get.
    std::vector<PeerSetup> peerSetups()
    {
        constexpr float halfPower = 0.70710678f;
        return {
            // Our parameters travel as patch messages, not control ports; their defaults are the settings
            // wanted.
            { "VelkDelay (ours)", ourUri, {}, "defaults: 500 ms, feedback 50 %, mix 50 %, stereo" },
            { "Calf Vintage Delay",
              "http://calf.sourceforge.net/plugins/VintageDelay",
              { { "timing", 1.0f }, // times in ms rather than BPM
                { "ms", 500.0f },
                { "subdiv", 4.0f },
                { "time_l", 4.0f }, // 4/4 of the 500 ms unit on both sides
                { "time_r", 4.0f },
                { "feedback", 0.5f },
                { "mix_mode", 0.0f }, // plain stereo, no ping-pong
                { "medium", 0.0f },   // plain, no tape colouring
                { "dry", halfPower },
                { "amount", halfPower } },
              "500 ms both sides, feedback 0.5, stereo mode, plain medium, dry = wet = 0.707" },
            { "LSP Slap-back Delay Stereo",
              "http://lsp-plug.in/plugins/lv2/slap_delay_stereo",
              { { "dm0", 1.0f }, // tap 0 by time
                { "dt0", 500.0f },
                { "dry", halfPower },
                { "wet", halfPower } },
              "one tap at 500 ms, dry = wet = 0.707; has no feedback" },
            { "LSP Artistic Delay Stereo",
              "http://lsp-plug.in/plugins/lv2/art_delay_stereo",
              { { "dmax", 1.0f }, // 2 s lines, like ours
                { "on0", 1.0f },
                { "dadd0", 0.5f },
                { "fbe0", 1.0f },
                { "fbg0", 0.5f },
                { "fbadd0", 0.5f },
                { "dry", halfPower },
                { "wet", halfPower } },
              "delay 0 at 0.5 s with feedback 0.5 at 0.5 s, dry = wet = 0.707" },
        };
    }

    // A plucked signal: a decaying noise burst on each side every 250 ms, the right side offset by 125 ms,
    // over quiet noise so no plug-in ever runs on digital silence.
    std::vector<std::vector<float>> makeSignal()
    {
        const size_t frames = static_cast<size_t> (signalBlocks) * blockSize;
        std::vector<std::vector<float>> channels (2, std::vector<float> (frames));
        std::mt19937 random (20261212u);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const size_t pluckPeriod = static_cast<size_t> (sampleRate * 0.25);
        for (size_t channel = 0; channel < 2; ++channel)
            for (size_t frame = 0; frame < frames; ++frame)
            {
                const size_t sinceOnset = (frame + channel * pluckPeriod / 2) % pluckPeriod;
                const float envelope = 0.8f * std::exp (-static_cast<float> (sinceOnset) / 2400.0f) + 0.01f;
                channels[channel][frame] = envelope * noise (random);
            }
        return channels;
    }

    double processCpuSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double> (now.tv_sec) + static_cast<double> (now.tv_nsec) * 1e-9;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
    }

} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <path to the built VelkDelay.lv2 bundle>\n", argv[0]);
        return 2;
    }

    // Freed last, after every instance and node that belongs to it.
    const std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> worldOwner (lilv_world_new(),
                                                                              &lilv_world_free);
    LilvWorld* const world = worldOwner.get();
    {
        // Our built bundle first, so an installed copy elsewhere on the LV2 path cannot stand in for it.
        LilvNode* ours = lilv_new_uri (world, bundleUri (argv[1]).c_str());
        lilv_world_load_bundle (world, ours);
        lilv_node_free (ours);
    }
    lilv_world_load_all (world);
    const LilvPlugins* plugins = lilv_world_get_all_plugins (world);

    HostFeatures features;
    const PortClasses portClasses (world);
    const auto host = [&] (const PeerSetup& setup) -> std::unique_ptr<HostedPeer>
    {
        LilvNode* uri = lilv_new_uri (world, setup.uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (plugins, uri);
        lilv_node_free (uri);
        LilvInstance* instance =
            plugin != nullptr ? lilv_plugin_instantiate (plugin, sampleRate, features.list()) : nullptr;
        if (instance == nullptr)
            return nullptr;
        auto peer = std::make_unique<HostedPeer> (setup, plugin, instance, features, portClasses);
        lilv_instance_activate (instance);
        return peer;
    };

    std::vector<std::unique_ptr<HostedPeer>> peers;
    const auto setups = peerSetups();
    for (const auto& setup : setups)
    {
        auto peer = host (setup);
        if (peer == nullptr)
        {
            std::printf ("%-28s not available\n", setup.label);
            continue;
        }
        for (const auto& symbol : peer->unknownControls())
            std::fprintf (stderr, "%s: no control port '%s'\n", setup.label, symbol.c_str());
        std::printf ("%-28s %s\n", setup.label, setup.uri);
        peers.push_back (std::move (peer));
    }

    const auto signal = makeSignal();
    for (auto& peer : peers)
        peer->warmUp (signal);

    // Rounds alternate between the plug-ins, so a slow moment of the machine is shared out, not pinned on
    // one.
    std::vector<std::vector<double>> cpuPerSecond (peers.size());
    std::vector<double> outputLevel (peers.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t peer = 0; peer < peers.size(); ++peer)
        {
            const double start = processCpuSeconds();
            peers[peer]->run (signal, blocksFor (measuredSeconds));
            cpuPerSecond[peer].push_back ((processCpuSeconds() - start) / measuredSeconds);
        }
    for (size_t peer = 0; peer < peers.size(); ++peer)
        outputLevel[peer] = peers[peer]->run (signal, signalBlocks, true);

    std::printf ("\nStereo, %.0f Hz, %d-frame blocks, median of %d rounds of %.0f s of audio each\n\n",
                 sampleRate, blockSize, rounds, measuredSeconds);
    std::printf ("| %-28s | %18s | %17s | %9s |\n", "Plug-in", "CPU ms per s audio", "Realtime factor",
                 "vs. ours");
    std::printf ("|%s|%s|%s|%s|\n", std::string (30, '-').c_str(), std::string (20, '-').c_str(),
                 std::string (19, '-').c_str(), std::string (11, '-').c_str());
    double ours = 0.0;
    for (size_t peer = 0; peer < peers.size(); ++peer)
        if (std::string (peers[peer]->getSetup().uri) == ourUri)
            ours = median (cpuPerSecond[peer]);
    for (size_t peer = 0; peer < peers.size(); ++peer)
    {
        const double cost = median (cpuPerSecond[peer]);
        std::printf ("| %-28s | %18.3f | %16.0fx | %8.1fx |\n", peers[peer]->getSetup().label, cost * 1000.0,
                     1.0 / cost, ours > 0.0 ? cost / ours : 0.0);
    }
    std::printf (
        "\nSettings; then the left output's peak near 0, 0.5, 1 and 1.5 s after one click into a fresh "
        "instance:\n");
    for (size_t peer = 0; peer < peers.size(); ++peer)
    {
        const auto& setup = peers[peer]->getSetup();
        std::printf ("  %-28s %s; output RMS %.3f\n", setup.label, setup.note, outputLevel[peer]);
        if (auto fresh = host (setup))
        {
            const auto peaks = fresh->clickResponse ({ 0.0, 0.5, 1.0, 1.5 });
            std::printf ("  %-28s click peaks %.3f, %.3f, %.3f, %.3f\n", "", static_cast<double> (peaks[0]),
                         static_cast<double> (peaks[1]), static_cast<double> (peaks[2]),
                         static_cast<double> (peaks[3]));
        }
    }

    return ours > 0.0 ? 0 : 1;
}
