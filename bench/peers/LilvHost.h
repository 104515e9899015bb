#pragma once

// A small LV2 host on liblilv: URID mapping and the options plug-ins ask for, and one instantiated plug-in
// with every port connected to buffers of its own, run in 512-frame blocks as a DAW runs it. The peer
// benchmark times plug-ins in it; the LV2 preset test applies our presets in it and listens to the echoes.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace LilvHost
{
    constexpr double sampleRate = 48000.0;
    constexpr int32_t blockSize = 512;
    constexpr int signalBlocks = 375; // 4 s of signal, looped
    constexpr double warmUpSeconds = 2.0;
    constexpr size_t atomBufferBytes = 16384;

    inline long blocksFor (double seconds)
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
        LV2_URID_Map* mapFeature() { return &mapFeatureData; }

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

        // Once warmed up on silence, feeds one click into each input, of the given heights in turn, and
        // returns the given number of frames of every output.
        std::vector<std::vector<float>> clickOutputs (const std::vector<float>& heights, size_t frames)
        {
            const std::vector<std::vector<float>> silence (
                2, std::vector<float> (signalBlocks * blockSize, 0.0f));
            warmUp (silence);
            const size_t blocks = frames / blockSize + 1;
            std::vector<std::vector<float>> inputs (audioInputs.size(),
                                                    std::vector<float> (blocks * blockSize, 0.0f));
            for (size_t input = 0; input < inputs.size(); ++input)
                inputs[input][0] = heights[input % heights.size()];

            std::vector<std::vector<float>> outputs (audioOutputs.size());
            for (size_t block = 0; block < blocks; ++block)
            {
                for (size_t input = 0; input < inputs.size(); ++input)
                    lilv_instance_connect_port (instance, audioInputs[input],
                                                inputs[input].data() + block * blockSize);
                resetAtomBuffers();
                lilv_instance_run (instance, blockSize);
                for (size_t output = 0; output < outputs.size(); ++output)
                    outputs[output].insert (outputs[output].end(), audioOutputs[output].begin(),
                                            audioOutputs[output].end());
            }
            for (auto& output : outputs)
                output.resize (frames);
            return outputs;
        }

        // One click on both sides; the left output's peak near each given time, which shows the echo times
        // and the feedback a plug-in was really set to.
        std::vector<float> clickResponse (const std::vector<double>& seconds)
        {
            const auto frames = static_cast<size_t> (sampleRate * (seconds.back() + 0.1));
            const auto left = clickOutputs ({ 1.0f }, frames)[0];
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

        LilvInstance* getInstance() const { return instance; }

        /** The value of the control port with this symbol, as the host holds it for the plug-in's next run;
            nullptr when the plug-in has no such port. */
        float* controlPort (const std::string& symbol)
        {
            const uint32_t portCount = lilv_plugin_get_num_ports (plugin);
            for (uint32_t index = 0; index < portCount; ++index)
            {
                const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
                if (lilv_node_as_string (lilv_port_get_symbol (plugin, port)) == symbol)
                    return &controls[index];
            }
            return nullptr;
        }

        /** The value of the control port with this index, as controlPort(). */
        float* controlPort (uint32_t index) { return index < controls.size() ? &controls[index] : nullptr; }

        /** Points the audio inputs at the given channels (looped over if there are fewer) and empties the
            atom buffers; returns the first atom input, an empty sequence of atomBufferBytes in all, for the
            caller to write events into before lilv_instance_run. */
        LV2_Atom_Sequence* prepareBlock (std::vector<std::vector<float>>& inputs)
        {
            for (size_t channel = 0; channel < audioInputs.size(); ++channel)
                lilv_instance_connect_port (instance, audioInputs[channel],
                                            inputs[channel % inputs.size()].data());
            resetAtomBuffers();
            return atomInputs.empty() ? nullptr : reinterpret_cast<LV2_Atom_Sequence*> (atomInputs.front());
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
                if (auto* control = controlPort (setting.symbol))
                    *control = setting.value;
                else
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

    /** The file: URI of a bundle folder, with the trailing slash lilv wants. */
    inline std::string bundleUri (const std::string& path)
    {
        char* resolved = realpath (path.c_str(), nullptr);
        std::string uri = "file://" + std::string (resolved != nullptr ? resolved : path.c_str());
        std::free (resolved);
        if (uri.back() != '/')
            uri += '/';
        return uri;
    }
} // namespace LilvHost
