// Runs our LV2 build and the delay plug-ins Debian ships as LV2 over the same stereo signal, block by block
// as a DAW would, and prints the CPU time each needs per second of audio.
//
// lv2apply would run a plug-in one frame at a time, which measures the host rather than the plug-in, so
// this host feeds 512-frame blocks and times nothing but the run calls.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int32_t blockSize = 512;
    constexpr int signalBlocks = 375; // 4 s of signal, looped
    constexpr double warmUpSeconds = 2.0;
    constexpr double measuredSeconds = 30.0;
    constexpr int rounds = 7;
    constexpr size_t atomBufferBytes = 16384;

    long blocksFor (double seconds)
    {
        return std::lround (seconds * sampleRate / blockSize);
    }

    struct ControlSetting
    {
        const char* symbol;
        float value;
    };

    struct PeerSetup
    {
        const char* label;
        const char* uri;
        std::vector<ControlSetting> settings;
        const char* note;
    };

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

    class UridMap
    {
    public:
        LV2_URID map (const char* uri)
        {
            const auto found = ids.find (uri);
            if (found != ids.end())
                return found->second;
            const auto id = static_cast<LV2_URID> (ids.size() + 1);
            ids.emplace (uri, id);
            return id;
        }

        static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri)
        {
            return static_cast<UridMap*> (handle)->map (uri);
        }

    private:
        std::map<std::string, LV2_URID> ids;
    };

    // The features every plug-in here is offered: URID mapping, and options telling the block lengths and
    // rate.
    class HostFeatures
    {
    public:
        HostFeatures()
        {
            mapFeatureData = { &uridMap, &UridMap::mapCallback };
            const LV2_URID intType = uridMap.map (LV2_ATOM__Int);
            const LV2_URID floatType = uridMap.map (LV2_ATOM__Float);
            options = {
                { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t),
                  intType, &blockLength },
                { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                  intType, &blockLength },
                { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
                  intType, &minBlockLength },
                { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t),
                  intType, &sequenceSize },
                { LV2_OPTIONS_INSTANCE, 0, uridMap.map ("http://lv2plug.in/ns/ext/parameters#sampleRate"),
                  sizeof (float), floatType, &rate },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            };
            features = { { LV2_URID__map, &mapFeatureData },
                         { LV2_OPTIONS__options, options.data() },
                         { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
            for (auto& feature : features)
                featureList.push_back (&feature);
            featureList.push_back (nullptr);
        }

        HostFeatures (const HostFeatures&) = delete;
        HostFeatures& operator= (const HostFeatures&) = delete;

        const LV2_Feature* const* list() const { return featureList.data(); }
        LV2_URID map (const char* uri) { return uridMap.map (uri); }

    private:
        UridMap uridMap;
        LV2_URID_Map mapFeatureData {};
        int32_t blockLength = blockSize;
        int32_t minBlockLength = 1;
        int32_t sequenceSize = static_cast<int32_t> (atomBufferBytes);
        float rate = static_cast<float> (sampleRate);
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> features;
        std::vector<const LV2_Feature*> featureList;
    };

    struct PortClasses
    {
        explicit PortClasses (LilvWorld* world)
            : audio (lilv_new_uri (world, LILV_URI_AUDIO_PORT))
            , control (lilv_new_uri (world, LILV_URI_CONTROL_PORT))
            , atom (lilv_new_uri (world, LV2_ATOM__AtomPort))
            , input (lilv_new_uri (world, LILV_URI_INPUT_PORT))
            , output (lilv_new_uri (world, LILV_URI_OUTPUT_PORT))
        {
        }
        ~PortClasses()
        {
            for (auto* node : { audio, control, atom, input, output })
                lilv_node_free (node);
        }
        PortClasses (const PortClasses&) = delete;
        PortClasses& operator= (const PortClasses&) = delete;

        LilvNode *audio, *control, *atom, *input, *output;
    };

    // One instantiated plug-in with every port connected to buffers it owns.
    class HostedPeer
    {
    public:
        HostedPeer (const PeerSetup& setupToUse, const LilvPlugin* pluginToUse, LilvInstance* instanceToUse,
                    HostFeatures& features, const PortClasses& classes)
            : setup (setupToUse)
            , plugin (pluginToUse)
            , instance (instanceToUse)
        {
            sequenceType = features.map (LV2_ATOM__Sequence);
            chunkType = features.map (LV2_ATOM__Chunk);
            connectPorts (classes);
        }

        ~HostedPeer()
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }

        HostedPeer (const HostedPeer&) = delete;
        HostedPeer& operator= (const HostedPeer&) = delete;

        const PeerSetup& getSetup() const { return setup; }
        const std::vector<std::string>& unknownControls() const { return unknownSymbols; }

        // Runs the given number of blocks of the looped signal. Only untimed runs sum the output, so the
        // timed ones cost the plug-in's run and nothing of ours.
        double run (const std::vector<std::vector<float>>& signal, long blocks, bool measureLevel = false)
        {
            double sumOfSquares = 0.0;
            for (long block = 0; block < blocks; ++block)
            {
                const size_t offset = static_cast<size_t> (nextBlock) * blockSize;
                nextBlock = (nextBlock + 1) % signalBlocks;
                for (size_t channel = 0; channel < audioInputs.size(); ++channel)
                    lilv_instance_connect_port (instance, audioInputs[channel],
                                                const_cast<float*> (signal[channel % 2].data() + offset));
                resetAtomBuffers();
                lilv_instance_run (instance, blockSize);
                if (measureLevel)
                    for (const auto& output : audioOutputs)
                        for (const float sample : output)
                            sumOfSquares += static_cast<double> (sample) * sample;
            }
            const double sampled =
                static_cast<double> (blocks) * blockSize * static_cast<double> (audioOutputs.size());
            return sampled > 0.0 ? std::sqrt (sumOfSquares / sampled) : 0.0;
        }

        // Runs the signal, gives the plug-in's own threads time, and runs it again. LSP's delays allocate
        // their lines on a thread of their own after the first run and pass only the dry signal until then,
        // so without the pause the first timed seconds would cost them less than their real work.
        void warmUp (const std::vector<std::vector<float>>& signal)
        {
            run (signal, blocksFor (warmUpSeconds));
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            run (signal, blocksFor (warmUpSeconds));
        }

        // Once warmed up on silence, feeds one click on both sides and returns the left output's peak near
        // each given time, which shows the echo times and the feedback a plug-in was really set to.
        std::vector<float> clickResponse (const std::vector<double>& seconds)
        {
            const std::vector<std::vector<float>> silence (
                2, std::vector<float> (signalBlocks * blockSize, 0.0f));
            warmUp (silence);
            const size_t frames = static_cast<size_t> (sampleRate * (seconds.back() + 0.1));
            const size_t blocks = frames / blockSize + 1;
            std::vector<float> input (blocks * blockSize, 0.0f), left;
            input[0] = 1.0f;
            for (size_t block = 0; block < blocks; ++block)
            {
                for (const auto index : audioInputs)
                    lilv_instance_connect_port (instance, index, input.data() + block * blockSize);
                resetAtomBuffers();
                lilv_instance_run (instance, blockSize);
                left.insert (left.end(), audioOutputs[0].begin(), audioOutputs[0].end());
            }
            std::vector<float> peaks;
            const auto window = static_cast<long> (sampleRate * 0.005);
            for (const double time : seconds)
            {
                const long centre = std::lround (time * sampleRate);
                float peak = 0.0f;
                for (long frame = std::max (0L, centre - window); frame <= centre + window; ++frame)
                    peak = std::max (peak, std::abs (left[static_cast<size_t> (frame)]));
                peaks.push_back (peak);
            }
            return peaks;
        }

    private:
        void connectPorts (const PortClasses& classes)
        {
            const uint32_t portCount = lilv_plugin_get_num_ports (plugin);
            controls.assign (portCount, 0.0f);
            std::vector<float> minimums (portCount), maximums (portCount), defaults (portCount);
            lilv_plugin_get_port_ranges_float (plugin, minimums.data(), maximums.data(), defaults.data());

            for (uint32_t index = 0; index < portCount; ++index)
            {
                const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
                if (lilv_port_is_a (plugin, port, classes.audio))
                    connectAudio (index, lilv_port_is_a (plugin, port, classes.input));
                else if (lilv_port_is_a (plugin, port, classes.atom))
                    connectAtom (index, lilv_port_is_a (plugin, port, classes.input));
                else
                {
                    // Control ports, and anything else, get a float of their own; inputs start at the
                    // default.
                    controls[index] = std::isnan (defaults[index]) ? 0.0f : defaults[index];
                    if (!lilv_port_is_a (plugin, port, classes.control))
                        spareBuffers.emplace_back (blockSize, 0.0f);
                    lilv_instance_connect_port (instance, index,
                                                lilv_port_is_a (plugin, port, classes.control)
                                                    ? &controls[index]
                                                    : spareBuffers.back().data());
                }
            }
            applySettings();
        }

        void connectAudio (uint32_t index, bool isInput)
        {
            if (isInput)
            {
                audioInputs.push_back (index);
                return;
            }
            audioOutputs.emplace_back (blockSize, 0.0f);
            lilv_instance_connect_port (instance, index, audioOutputs.back().data());
        }

        void connectAtom (uint32_t index, bool isInput)
        {
            auto& buffer = atomBuffers.emplace_back (atomBufferBytes / sizeof (uint64_t), 0);
            (isInput ? atomInputs : atomOutputs).push_back (reinterpret_cast<LV2_Atom*> (buffer.data()));
            lilv_instance_connect_port (instance, index, buffer.data());
        }

        void applySettings()
        {
            for (const auto& setting : setup.settings)
            {
                bool found = false;
                const uint32_t portCount = lilv_plugin_get_num_ports (plugin);
                for (uint32_t index = 0; index < portCount && !found; ++index)
                {
                    const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
                    if (std::string (lilv_node_as_string (lilv_port_get_symbol (plugin, port))) ==
                        setting.symbol)
                    {
                        controls[index] = setting.value;
                        found = true;
                    }
                }
                if (!found)
                    unknownSymbols.emplace_back (setting.symbol);
            }
        }

        // An empty sequence in, and the whole capacity offered to each output, before every run.
        void resetAtomBuffers()
        {
            for (auto* atom : atomInputs)
            {
                atom->size = sizeof (LV2_Atom_Sequence_Body);
                atom->type = sequenceType;
                reinterpret_cast<LV2_Atom_Sequence*> (atom)->body = { 0, 0 };
            }
            for (auto* atom : atomOutputs)
            {
                atom->size = static_cast<uint32_t> (atomBufferBytes - sizeof (LV2_Atom));
                atom->type = chunkType;
            }
        }

        const PeerSetup& setup;
        const LilvPlugin* plugin;
        LilvInstance* instance;
        LV2_URID sequenceType = 0, chunkType = 0;
        std::vector<float> controls;
        std::vector<uint32_t> audioInputs;
        std::vector<std::vector<float>> audioOutputs, spareBuffers;
        std::vector<std::vector<uint64_t>> atomBuffers;
        std::vector<LV2_Atom*> atomInputs, atomOutputs;
        std::vector<std::string> unknownSymbols;
        int nextBlock = 0;
    };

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

    std::string bundleUri (const std::string& path)
    {
        char* resolved = realpath (path.c_str(), nullptr);
        std::string uri = "file://" + std::string (resolved != nullptr ? resolved : path.c_str());
        std::free (resolved);
        if (uri.back() != '/')
            uri += '/';
        return uri;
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
