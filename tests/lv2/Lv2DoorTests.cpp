// The built LV2 bundle as an LV2 host drives it, in our lilv host (bench/peers/LilvHost.h): every property,
// type and content a host can hand the state interface's restore(), the heap calls of run() on the audio
// thread with every parameter and the tempo moving, and the parameters' control ports as hosts read, set
// and follow them. The bundle's folder comes from VELK_LV2_BUNDLE.

#include "LilvHost.h"
#include "support/AllocationCounter.h"
#include "support/BoundedWork.h"
#include "support/StateDocuments.h"

#include <lv2/atom/forge.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names; so does what includes it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "support/WindowPixels.h"
#include <dlfcn.h>

using namespace LilvHost;

namespace
{
    const std::string ourUri = "https://velk.audio/plugins/velkdelay";
    const std::string stateKey = ourUri + ":StateString";
    const std::string programKey = ourUri + ":Program";

    struct Property
    {
        LV2_URID type;
        std::string bytes;
    };
    using Properties = std::map<LV2_URID, Property>;

    /** One instance of the built plug-in with its state interface. */
    class Lv2Plugin
    {
    public:
        Lv2Plugin()
        {
            const char* bundle = std::getenv ("VELK_LV2_BUNDLE");
            if (bundle == nullptr)
                return;
            LilvNode* bundleNode = lilv_new_uri (world.get(), bundleUri (bundle).c_str());
            lilv_world_load_bundle (world.get(), bundleNode);
            lilv_node_free (bundleNode);

            LilvNode* uri = lilv_new_uri (world.get(), ourUri.c_str());
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri);
            lilv_node_free (uri);
            if (plugin == nullptr)
                return;

            auto* instance = lilv_plugin_instantiate (plugin, sampleRate, features.list());
            if (instance == nullptr)
                return;
            peer = std::make_unique<HostedPeer> (setup, plugin, instance, features, classes);
            lilv_instance_activate (instance);
            state = static_cast<const LV2_State_Interface*> (
                lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        }

        bool isValid() const { return state != nullptr; }
        const LilvPlugin* lilvPlugin() const { return plugin; }
        LV2_Handle handle() const { return lilv_instance_get_handle (peer->getInstance()); }
        LilvWorld* lilvWorld() { return world.get(); }
        LV2_URID_Map* mapFeature() { return features.mapFeature(); }
        LV2_URID map (const std::string& uri) { return features.map (uri.c_str()); }
        HostedPeer& hosted() { return *peer; }

        Properties store()
        {
            Properties stored;
            state->save (lilv_instance_get_handle (peer->getInstance()), &storeProperty, &stored, 0,
                         features.list());
            return stored;
        }

        LV2_State_Status restore (const Properties& properties)
        {
            return state->restore (lilv_instance_get_handle (peer->getInstance()), &retrieveProperty,
                                   const_cast<Properties*> (&properties), 0, features.list());
        }

        /** The parameter's control port as the host holds it for the next run; nullptr without one. */
        float* port (const std::string& id) { return peer->controlPort (id); }

        /** Sets one parameter as a host does: its control port, read by the plug-in in the next block,
            run here. */
        void setParameter (const std::string& id, float value)
        {
            auto* control = port (id);
            ASSERT_NE (control, nullptr) << "no control port " << id;
            *control = value;
            runBlock();
        }

        /** One block of silence, as a host runs the plug-in while nothing plays. */
        void runBlock()
        {
            std::vector<std::vector<float>> silence (2, std::vector<float> ((size_t) blockSize, 0.0f));
            peer->prepareBlock (silence);
            lilv_instance_run (peer->getInstance(), (uint32_t) blockSize);
        }

    private:
        static LV2_State_Status storeProperty (LV2_State_Handle handle, uint32_t key, const void* value,
                                               size_t size, uint32_t type, uint32_t)
        {
            (*static_cast<Properties*> (handle))[key] = { type, std::string (static_cast<const char*> (value),
                                                                             size) };
            return LV2_STATE_SUCCESS;
        }

        static const void* retrieveProperty (LV2_State_Handle handle, uint32_t key, size_t* size,
                                             uint32_t* type, uint32_t* flags)
        {
            const auto& properties = *static_cast<const Properties*> (handle);
            const auto found = properties.find (key);
            if (found == properties.end())
                return nullptr;
            *size = found->second.bytes.size();
            *type = found->second.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return found->second.bytes.data();
        }

        std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world { lilv_world_new(), &lilv_world_free };
        const LilvPlugin* plugin = nullptr;
        HostFeatures features;
        PortClasses classes { world.get() };
        PeerSetup setup { "VelkDelay", "", {}, "" };
        std::unique_ptr<HostedPeer> peer;
        const LV2_State_Interface* state = nullptr;
    };
} // namespace

TEST (Lv2StateDoor, HostilePropertiesAreRefusedWithAnErrorAndChangeNothing)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isValid()) << "VELK_LV2_BUNDLE must name the built VelkDelay.lv2";
    const auto before = plugin.store();
    const auto state = plugin.map (stateKey);
    const auto program = plugin.map (programKey);
    const auto stringType = plugin.map (LV2_ATOM__String);
    const auto intType = plugin.map (LV2_ATOM__Int);
    const auto chunkType = plugin.map (LV2_ATOM__Chunk);
    ASSERT_EQ (before.count (state), 1u);
    const auto& saved = before.at (state).bytes;

    // A well-formed encoding of a block that is not a state (its XML declaration overwritten): the
    // processor refuses it.
    auto notAState = saved;
    for (auto i = saved.find ('.') + 12; i < saved.find ('.') + 40; ++i)
        notAState[i] = 'A';

    struct Case
    {
        const char* what;
        Properties properties;
        LV2_State_Status expected;
    };
    const Case cases[] = {
        { "negative size",
          { { state, { stringType, std::string ("-82.") + saved.substr (saved.find ('.') + 1) } } },
          LV2_STATE_ERR_UNKNOWN },
        { "size of 2^31", { { state, { stringType, "2147483648.AAAA" } } }, LV2_STATE_ERR_UNKNOWN },
        { "size of 2^32 - 1", { { state, { stringType, "4294967295.xyz" } } }, LV2_STATE_ERR_UNKNOWN },
        { "27 characters",
          { { state, { stringType, "-1.aaaaaaaaaaaaaaaaaaaaaaa" } } },
          LV2_STATE_ERR_UNKNOWN },
        { "no size", { { state, { stringType, "AAAA" } } }, LV2_STATE_ERR_UNKNOWN },
        { "empty", { { state, { stringType, "" } } }, LV2_STATE_ERR_UNKNOWN },
        { "characters missing",
          { { state, { stringType, saved.substr (0, saved.size() - 4) } } },
          LV2_STATE_ERR_UNKNOWN },
        { "bytes that are not text",
          { { state, { stringType, std::string ("12.\xff\xfe\x80\0\x01", 8) } } },
          LV2_STATE_ERR_UNKNOWN },
        { "a block that is not a state", { { state, { stringType, notAState } } }, LV2_STATE_ERR_UNKNOWN },
        { "a 1 MB string", { { state, { stringType, std::string (1 << 20, 'A') } } }, LV2_STATE_ERR_UNKNOWN },
        { "the state as an integer",
          { { state, { intType, std::string (4, '\0') } } },
          LV2_STATE_ERR_BAD_TYPE },
        { "the state as a chunk", { { state, { chunkType, saved } } }, LV2_STATE_ERR_BAD_TYPE },
        { "a program number of the wrong size",
          { { program, { intType, std::string (3, '\1') } } },
          LV2_STATE_ERR_NO_PROPERTY },
        { "another key only",
          { { plugin.map (ourUri + ":Other"), { stringType, saved } } },
          LV2_STATE_ERR_NO_PROPERTY },
        { "nothing", {}, LV2_STATE_ERR_NO_PROPERTY },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (plugin.restore (c.properties), c.expected) << c.what;
        EXPECT_EQ (plugin.store().at (state).bytes, saved) << c.what;
    }
}

TEST (Lv2StateDoor, AStoredStateRestoresAndIsStoredAgainTheSame)
{
    Lv2Plugin source, plugin;
    ASSERT_TRUE (source.isValid() && plugin.isValid());
    const auto state = plugin.map (stateKey);
    const auto stringType = plugin.map (LV2_ATOM__String);

    // Another instance's state, as a host copies it into a project and back.
    auto stored = source.store();
    auto text = stored.at (state).bytes;
    EXPECT_EQ (plugin.restore ({ { state, { stringType, text } } }), LV2_STATE_SUCCESS);
    EXPECT_EQ (plugin.store().at (state).bytes, text);

    // A program number, as hosts restore the plug-in's own program.
    const int32_t first = 0;
    EXPECT_EQ (plugin.restore ({ { plugin.map (programKey),
                                   { plugin.map (LV2_ATOM__Int),
                                     std::string (reinterpret_cast<const char*> (&first), 4) } } }),
               LV2_STATE_SUCCESS);
}

//==============================================================================
TEST (Lv2StateDoor, AttributesNamedLikeTheFrameworksBinaryFormRestoreAsTheirText)
{
    for (const auto& c : StateDocuments::attributesNamedLikeBinary())
    {
        SCOPED_TRACE (c.what);
        Lv2Plugin plugin, reopened;
        ASSERT_TRUE (plugin.isValid() && reopened.isValid());
        const auto state = plugin.map (stateKey);
        const auto stringType = plugin.map (LV2_ATOM__String);

        ASSERT_EQ (plugin.restore ({ { state, { stringType, StateDocuments::juceBase64 (c.block) } } }),
                   LV2_STATE_SUCCESS);
        const auto stored = plugin.store().at (state).bytes;
        EXPECT_NE (StateDocuments::fromJuceBase64 (stored).find (" " + c.attribute), std::string::npos)
            << StateDocuments::fromJuceBase64 (stored);

        ASSERT_EQ (
            reopened.restore ({ { reopened.map (stateKey), { reopened.map (LV2_ATOM__String), stored } } }),
            LV2_STATE_SUCCESS);
        EXPECT_EQ (reopened.store().at (reopened.map (stateKey)).bytes, stored);
    }
}

TEST (Lv2StateDoor, StatesAtEveryLimitAndRefusalRestoreAndReopenTheSameOrAreRefusedWhole)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isValid());
    const auto state = plugin.map (stateKey);
    const auto stringType = plugin.map (LV2_ATOM__String);
    const auto before = plugin.store().at (state).bytes;

    for (const auto& c : StateDocuments::atEveryLimitAndRefusal())
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (plugin.restore ({ { state, { stringType, before } } }), LV2_STATE_SUCCESS);
        const auto result =
            plugin.restore ({ { state, { stringType, StateDocuments::juceBase64 (c.block) } } });
        const auto stored = plugin.store().at (state).bytes;

        if (!c.loads)
        {
            EXPECT_EQ (result, LV2_STATE_ERR_UNKNOWN);
            EXPECT_TRUE (stored == before) << "the stored state changed";
            continue;
        }

        ASSERT_EQ (result, LV2_STATE_SUCCESS);
        Lv2Plugin reopened;
        ASSERT_EQ (
            reopened.restore ({ { reopened.map (stateKey), { reopened.map (LV2_ATOM__String), stored } } }),
            LV2_STATE_SUCCESS);
        EXPECT_TRUE (reopened.store().at (reopened.map (stateKey)).bytes == stored) << "stored differently";
    }
}

TEST (Lv2StateDoor, AnyStateUpTo64KiBIsRestoredOrRefusedInBoundedWork)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isValid());
    const auto state = plugin.map (stateKey);
    const auto stringType = plugin.map (LV2_ATOM__String);
    const auto before = plugin.store().at (state).bytes;

    for (const auto& shape : StateDocuments::heaviestShapes())
    {
        SCOPED_TRACE (shape.what);
        ASSERT_EQ (plugin.restore ({ { state, { stringType, before } } }), LV2_STATE_SUCCESS);
        const Properties properties { { state, { stringType, StateDocuments::juceBase64 (shape.block) } } };
        auto result = LV2_STATE_ERR_UNKNOWN;
        const auto load = BoundedWork::measure ([&] { result = plugin.restore (properties); });
        const auto size = properties.at (state).bytes.size();
        BoundedWork::print (shape.what, size, result == LV2_STATE_SUCCESS, load);
        BoundedWork::expectWithinBounds (load, size);
    }
}

TEST (Lv2AudioThread, RunAndReactivationMakeNoHeapCallAfterTheFirstBlock)
{
    if (!AllocationCounter::available())
        GTEST_SKIP() << "no allocation counting in a sanitizer build";

    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isValid());

    struct Automated
    {
        const char* id;
        float low, high;
    };
    // On their ports, in the units hosts show: feedback and mix in percent.
    const Automated automated[] = { { "delayTime", 1.0f, 2000.0f }, { "delayMode", 0.0f, 1.0f },
                                    { "delayBeats", 0.0f, 10.0f },  { "feedback", 0.0f, 95.0f },
                                    { "mix", 0.0f, 100.0f },        { "outputGain", -12.0f, 6.0f },
                                    { "pingPong", 0.0f, 1.0f } };
    std::vector<float*> ports;
    for (const auto& a : automated)
        ports.push_back (plugin.port (a.id));
    ASSERT_EQ (std::count (ports.begin(), ports.end(), nullptr), 0) << "a parameter without a control port";
    const auto position = plugin.map (LV2_TIME__Position), bpm = plugin.map (LV2_TIME__beatsPerMinute),
               speed = plugin.map (LV2_TIME__speed);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, plugin.mapFeature());
    std::vector<std::vector<float>> inputs (2, std::vector<float> ((size_t) blockSize, 0.0f));
    auto& hosted = plugin.hosted();
    AllocationCounter::Counts firstBlock, blocks, reactivation;
    int numBlocks = 0;

    std::thread audioThread (
        [&]
        {
            std::mt19937 random (3);
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            const float tempi[] = { 120.0f, 97.5f, 60.0f, 180.0f };

            const auto writeEvents = [&] (LV2_Atom_Sequence* sequence, int block)
            {
                lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (sequence), atomBufferBytes);
                LV2_Atom_Forge_Frame sequenceFrame, objectFrame;
                lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &objectFrame, 0, position);
                lv2_atom_forge_key (&forge, speed);
                lv2_atom_forge_float (&forge, 1.0f);
                lv2_atom_forge_key (&forge, bpm);
                lv2_atom_forge_float (&forge, tempi[(block / 8) % 4]);
                lv2_atom_forge_pop (&forge, &objectFrame);
                lv2_atom_forge_pop (&forge, &sequenceFrame);
                for (size_t i = 0; i < ports.size(); ++i)
                    *ports[i] = automated[i].low + unit (random) * (automated[i].high - automated[i].low);
            };

            const auto runCounted = [&] (uint32_t frames, int block, AllocationCounter::Counts& into)
            {
                for (auto& channel : inputs)
                    for (auto& sample : channel)
                        sample = unit (random) * 2.0f - 1.0f;
                auto* sequence = hosted.prepareBlock (inputs);
                if (sequence != nullptr)
                    writeEvents (sequence, block);
                AllocationCounter::ScopedCount count;
                lilv_instance_run (hosted.getInstance(), frames);
                into.allocations += count.counts().allocations;
                into.deallocations += count.counts().deallocations;
            };

            runCounted ((uint32_t) blockSize, 0, firstBlock);
            for (int round = 0; round < 10; ++round)
                for (uint32_t frames = 1; frames <= (uint32_t) blockSize;
                     frames += (frames < 16 ? 1 : 37), ++numBlocks)
                    runCounted (frames, numBlocks, blocks);

            for (int i = 0; i < 3; ++i)
            {
                AllocationCounter::ScopedCount count;
                lilv_instance_deactivate (hosted.getInstance());
                lilv_instance_activate (hosted.getInstance());
                reactivation.allocations += count.counts().allocations;
                reactivation.deallocations += count.counts().deallocations;
            }
        });
    audioThread.join();

    EXPECT_GT (numBlocks, 250);
    EXPECT_EQ (blocks.allocations, 0u) << "in " << numBlocks << " blocks";
    EXPECT_EQ (blocks.deallocations, 0u);
    EXPECT_EQ (reactivation.allocations, 0u);
    std::cout << "LV2: first block " << firstBlock.allocations << " allocations, then " << blocks.allocations
              << " in " << numBlocks << " blocks and " << reactivation.allocations
              << " in 3 re-activations\n";
}

//==============================================================================
// What the bundle's data tells a host about the discrete parameters, read with lilv as hosts read it, and a
// host's choice from those scale points sent back as the parameter's value.

namespace
{
    /** JUCE's base-64 form of a memory block ("size.digits", its own digit table, low bits first). */
    std::string decodeJuceBase64 (const std::string& text)
    {
        static const std::string digits = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        const auto dot = text.find ('.');
        std::string bytes (std::stoul (text.substr (0, dot)), '\0');
        size_t bit = 0;
        for (const char c : text.substr (dot + 1))
        {
            const auto value = digits.find (c);
            if (value == std::string::npos)
                break;
            for (int b = 0; b < 6; ++b, ++bit)
                if (((value >> b) & 1u) != 0 && bit / 8 < bytes.size())
                    bytes[bit / 8] = (char) (bytes[bit / 8] | (1 << (bit % 8)));
        }
        return bytes;
    }

    /** The value a stored state holds for a parameter, from its saved document. */
    std::string savedValueOf (const std::string& stateString, const std::string& id)
    {
        const auto document = decodeJuceBase64 (stateString);
        const auto key = "id=\"" + id + "\" value=\"";
        const auto start = document.find (key);
        return start == std::string::npos
                   ? std::string()
                   : document.substr (start + key.size(),
                                      document.find ('"', start + key.size()) - start - key.size());
    }

    struct ScalePoint
    {
        std::string label;
        float value;
    };

    const LilvPort* portOf (Lv2Plugin& plugin, const char* symbol)
    {
        LilvNode* node = lilv_new_string (plugin.lilvWorld(), symbol);
        const auto* port = lilv_plugin_get_port_by_symbol (plugin.lilvPlugin(), node);
        lilv_node_free (node);
        return port;
    }

    /** The port's scale points as a host lists them, in the order of their values (lilv's own order is
        its store's), with the names as written (see namesAHostTakesForOne). */
    std::vector<ScalePoint> scalePointsOf (Lv2Plugin& plugin, const LilvPort* port)
    {
        std::vector<ScalePoint> points;
        LilvScalePoints* found = lilv_port_get_scale_points (plugin.lilvPlugin(), port);
        LILV_FOREACH (scale_points, i, found)
        {
            const auto* point = lilv_scale_points_get (found, i);
            points.push_back ({ lilv_node_as_string (lilv_scale_point_get_label (point)),
                                lilv_node_as_float (lilv_scale_point_get_value (point)) });
        }
        lilv_scale_points_free (found);
        std::sort (points.begin(), points.end(),
                   [] (const ScalePoint& a, const ScalePoint& b) { return a.value < b.value; });
        return points;
    }

    /** A name as a host shows it: a trailing space is not seen. */
    std::string shown (std::string name)
    {
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        return name;
    }

    /** Ardour 7 compares scale point names by the numbers in them and takes a name that ends in a number
        and another going on after that number ("1/4", "1/4 .") for one, keeping only one of them in its
        menu. The pairs of names it would take for one. */
    std::vector<std::string> namesAHostTakesForOne (const std::vector<ScalePoint>& points)
    {
        const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
        std::vector<std::string> pairs;
        for (const auto& a : points)
            for (const auto& b : points)
                if (!a.label.empty() && isDigit (a.label.back()) && b.label.size() > a.label.size() &&
                    b.label.compare (0, a.label.size(), a.label) == 0 && !isDigit (b.label[a.label.size()]))
                    pairs.push_back ("\"" + a.label + "\" and \"" + b.label + "\"");
        return pairs;
    }

    /** The parameter's value in the plug-in's stored state, scaled to its port's units. */
    float storedValue (Lv2Plugin& plugin, const std::string& id, float portPerValue = 1.0f)
    {
        const auto text = savedValueOf (plugin.store().at (plugin.map (stateKey)).bytes, id);
        return text.empty() ? NAN : std::stof (text) * portPerValue;
    }
} // namespace

TEST (Lv2Manifest, ScalePointsLieInTheirParametersRangeAndSelectTheirOwnStep)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isValid());

    struct Discrete
    {
        const char* id;
        std::vector<const char*> labels;
    };
    const Discrete discrete[] = {
        { "delayMode", { "MS", "Beats" } },
        { "delayBeats",
          { "1/1", "1/2", "1/4", "1/8", "1/16", "1/2 .", "1/4 .", "1/8 .", "1/2 T", "1/4 T", "1/8 T" } },
        { "pingPong", { "Stereo", "Ping Pong" } },
    };

    for (const auto& parameter : discrete)
    {
        SCOPED_TRACE (parameter.id);
        const auto* port = portOf (plugin, parameter.id);
        ASSERT_NE (port, nullptr) << "no control port";
        LilvNode *defaultNode = nullptr, *minimumNode = nullptr, *maximumNode = nullptr;
        lilv_port_get_range (plugin.lilvPlugin(), port, &defaultNode, &minimumNode, &maximumNode);
        const auto minimum = minimumNode != nullptr ? lilv_node_as_float (minimumNode) : NAN;
        const auto maximum = maximumNode != nullptr ? lilv_node_as_float (maximumNode) : NAN;
        for (auto* node : { defaultNode, minimumNode, maximumNode })
            lilv_node_free (node);

        const auto points = scalePointsOf (plugin, port);
        ASSERT_EQ (points.size(), parameter.labels.size());
        for (const auto& point : points)
        {
            SCOPED_TRACE (point.label);
            EXPECT_GE (point.value, minimum);
            EXPECT_LE (point.value, maximum);

            // The host's choice: the point's value set on the port.
            const auto step = std::find_if (parameter.labels.begin(), parameter.labels.end(),
                                            [&] (const char* label) { return shown (point.label) == label; });
            ASSERT_NE (step, parameter.labels.end()) << "a label the parameter does not show";
            plugin.setParameter (parameter.id, point.value);
            const auto stored = plugin.store();
            EXPECT_EQ (savedValueOf (stored.at (plugin.map (stateKey)).bytes, parameter.id),
                       std::to_string (step - parameter.labels.begin()) + ".0");
        }
    }
}

//==============================================================================
// The parameters' control ports, as a host reads them from the bundle, sets them, saves them beside the
// plug-in's state and restores both.

namespace
{
    struct ParameterPort
    {
        const char* symbol;
        const char* name;
        float minimum, maximum, defaultValue;
        const char* unit; // nullptr: none
        float portPerValue;
        std::vector<const char*> labels;
    };

    const ParameterPort parameterPorts[] = {
        { "delayTime", "Delay Time", 1.0f, 2000.0f, 500.0f, LV2_UNITS__ms, 1.0f, {} },
        { "delayMode", "Delay Mode", 0.0f, 1.0f, 0.0f, nullptr, 1.0f, { "MS", "Beats" } },
        { "delayBeats",
          "Beat Division",
          0.0f,
          10.0f,
          2.0f,
          nullptr,
          1.0f,
          { "1/1", "1/2", "1/4", "1/8", "1/16", "1/2 .", "1/4 .", "1/8 .", "1/2 T", "1/4 T", "1/8 T" } },
        { "feedback", "Feedback", 0.0f, 95.0f, 50.0f, LV2_UNITS__pc, 100.0f, {} },
        { "mix", "Mix", 0.0f, 100.0f, 50.0f, LV2_UNITS__pc, 100.0f, {} },
        { "outputGain", "Output Gain", -12.0f, 6.0f, 0.0f, LV2_UNITS__db, 1.0f, {} },
        { "pingPong", "Ping Pong", 0.0f, 1.0f, 0.0f, nullptr, 1.0f, { "Stereo", "Ping Pong" } },
    };

    const ParameterPort& parameterPort (const std::string& symbol)
    {
        return *std::find_if (std::begin (parameterPorts), std::end (parameterPorts),
                              [&] (const ParameterPort& p) { return symbol == p.symbol; });
    }

    /** The state a host saves after setting the given ports (in their units) on a fresh instance. */
    Properties stateWith (const std::vector<std::pair<std::string, float>>& settings)
    {
        Lv2Plugin source;
        for (const auto& [symbol, value] : settings)
            source.setParameter (symbol, value);
        return source.store();
    }

    class LilvUri
    {
    public:
        LilvUri (LilvWorld* world, const char* uri)
            : node (lilv_new_uri (world, uri))
        {
        }
        ~LilvUri() { lilv_node_free (node); }
        LilvUri (const LilvUri&) = delete;
        LilvUri& operator= (const LilvUri&) = delete;
        operator const LilvNode*() const { return node; }

    private:
        LilvNode* node;
    };

    bool pluginHas (Lv2Plugin& plugin, const char* predicate, const char* object)
    {
        LilvUri p (plugin.lilvWorld(), predicate), o (plugin.lilvWorld(), object);
        LilvNodes* values = lilv_plugin_get_value (plugin.lilvPlugin(), p);
        const auto has = values != nullptr && lilv_nodes_contains (values, o);
        lilv_nodes_free (values);
        return has;
    }
} // namespace

TEST (Lv2Ports, EachParameterIsAControlPortWithItsRangeUnitAndNamesInADelayPlugin)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isValid());
    auto* world = plugin.lilvWorld();
    const auto* lilvPlugin = plugin.lilvPlugin();

    EXPECT_TRUE (pluginHas (plugin, LILV_NS_RDF "type", LV2_CORE__DelayPlugin)) << "not described as a delay";
    LilvUri writable (world, LV2_PATCH__writable);
    LilvNodes* properties = lilv_plugin_get_value (lilvPlugin, writable);
    EXPECT_EQ (properties != nullptr ? lilv_nodes_size (properties) : 0u, 0u)
        << "parameters offered as properties beside their ports";
    lilv_nodes_free (properties);

    LilvUri input (world, LILV_URI_INPUT_PORT), control (world, LILV_URI_CONTROL_PORT),
        unitPredicate (world, LV2_UNITS__unit), render (world, LV2_UNITS__render),
        enumeration (world, LV2_CORE__enumeration),
        notOnGui (world, "http://lv2plug.in/ns/ext/port-props#notOnGUI");

    for (const auto& expected : parameterPorts)
    {
        SCOPED_TRACE (expected.symbol);
        const auto* port = portOf (plugin, expected.symbol);
        ASSERT_NE (port, nullptr) << "no control port";
        EXPECT_TRUE (lilv_port_is_a (lilvPlugin, port, input) && lilv_port_is_a (lilvPlugin, port, control));

        LilvNode* name = lilv_port_get_name (lilvPlugin, port);
        EXPECT_STREQ (lilv_node_as_string (name), expected.name);
        lilv_node_free (name);

        LilvNode *defaultNode = nullptr, *minimumNode = nullptr, *maximumNode = nullptr;
        lilv_port_get_range (lilvPlugin, port, &defaultNode, &minimumNode, &maximumNode);
        ASSERT_TRUE (defaultNode != nullptr && minimumNode != nullptr && maximumNode != nullptr);
        EXPECT_FLOAT_EQ (lilv_node_as_float (minimumNode), expected.minimum);
        EXPECT_FLOAT_EQ (lilv_node_as_float (maximumNode), expected.maximum);
        EXPECT_FLOAT_EQ (lilv_node_as_float (defaultNode), expected.defaultValue);
        // What a host shows from the start is what the plug-in holds.
        EXPECT_FLOAT_EQ (storedValue (plugin, expected.symbol, expected.portPerValue), expected.defaultValue);
        for (auto* node : { defaultNode, minimumNode, maximumNode })
            lilv_node_free (node);

        LilvNodes* units = lilv_port_get_value (lilvPlugin, port, unitPredicate);
        const auto* unit = units != nullptr && lilv_nodes_size (units) == 1
                               ? lilv_nodes_get (units, lilv_nodes_begin (units))
                               : nullptr;
        if (expected.unit == nullptr)
            EXPECT_EQ (units != nullptr ? lilv_nodes_size (units) : 0u, 0u) << "a unit on a switch or choice";
        else if (unit == nullptr)
            ADD_FAILURE() << "no unit, wanted " << expected.unit;
        else
        {
            EXPECT_STREQ (lilv_node_as_uri (unit), expected.unit);
            // How hosts write a value in the unit, known without the LV2 units data installed.
            LilvNode* format = lilv_world_get (world, unit, render, nullptr);
            EXPECT_NE (format, nullptr) << "no units:render for " << expected.unit;
            lilv_node_free (format);
        }
        lilv_nodes_free (units);

        std::vector<std::string> labels;
        const auto points = scalePointsOf (plugin, port);
        for (const auto& point : points)
        {
            labels.push_back (shown (point.label));
            EXPECT_EQ (point.value, (float) (labels.size() - 1)) << point.label;
        }
        EXPECT_EQ (labels, std::vector<std::string> (expected.labels.begin(), expected.labels.end()));
        EXPECT_EQ (namesAHostTakesForOne (points), std::vector<std::string>());
        EXPECT_EQ (lilv_port_has_property (lilvPlugin, port, enumeration), !expected.labels.empty());
    }

    // The host's own switches are no controls of the plug-in's.
    for (const char* symbol : { "freeWheeling", "enabled" })
    {
        const auto* port = portOf (plugin, symbol);
        ASSERT_NE (port, nullptr) << symbol;
        EXPECT_TRUE (lilv_port_has_property (lilvPlugin, port, notOnGui)) << symbol;
    }
}

TEST (Lv2Ports, TheHostsChangesApplyAndNeverOverrideANewerValue)
{
    Lv2Plugin plugin;
    ASSERT_TRUE (plugin.isValid());
    const auto state = plugin.map (stateKey);
    const auto mix = parameterPort ("mix"), feedback = parameterPort ("feedback");
    const auto restored = stateWith ({ { "mix", 25.0f }, { "delayTime", 300.0f } });

    // A host's control moved.
    plugin.setParameter ("mix", 80.0f);
    EXPECT_FLOAT_EQ (storedValue (plugin, "mix", mix.portPerValue), 80.0f);

    // A state restored while the host's ports still hold the old values (a preset or an old session
    // saved with the state alone): the state stands, block after block.
    ASSERT_EQ (plugin.restore ({ { state, restored.at (state) } }), LV2_STATE_SUCCESS);
    for (int block = 0; block < 3; ++block)
        plugin.runBlock();
    EXPECT_FLOAT_EQ (storedValue (plugin, "mix", mix.portPerValue), 25.0f) << "the port's old 80 came back";
    EXPECT_FLOAT_EQ (storedValue (plugin, "delayTime"), 300.0f);

    // The host's next change applies, and only to its own parameter.
    plugin.setParameter ("feedback", 20.0f);
    EXPECT_FLOAT_EQ (storedValue (plugin, "feedback", feedback.portPerValue), 20.0f);
    EXPECT_FLOAT_EQ (storedValue (plugin, "mix", mix.portPerValue), 25.0f);
    plugin.setParameter ("mix", 60.0f);
    EXPECT_FLOAT_EQ (storedValue (plugin, "mix", mix.portPerValue), 60.0f);

    // A host that sets the ports from the same save after restoring it (lilv's presets do).
    ASSERT_EQ (plugin.restore ({ { state, restored.at (state) } }), LV2_STATE_SUCCESS);
    *plugin.port ("mix") = 25.0f;
    *plugin.port ("delayTime") = 300.0f;
    plugin.runBlock();
    EXPECT_FLOAT_EQ (storedValue (plugin, "mix", mix.portPerValue), 25.0f);
    EXPECT_FLOAT_EQ (storedValue (plugin, "delayTime"), 300.0f);

    // The "Default" program takes every value back to its default, whatever the ports hold.
    const int32_t program = 0;
    ASSERT_EQ (plugin.restore ({ { plugin.map (programKey),
                                   { plugin.map (LV2_ATOM__Int),
                                     std::string (reinterpret_cast<const char*> (&program), 4) } } }),
               LV2_STATE_SUCCESS);
    plugin.runBlock();
    for (const auto& p : parameterPorts)
        EXPECT_FLOAT_EQ (storedValue (plugin, p.symbol, p.portPerValue), p.defaultValue) << p.symbol;

    // Values no parameter can take are held to its range; what is no number at all changes nothing.
    plugin.setParameter ("mix", 250.0f);
    EXPECT_FLOAT_EQ (storedValue (plugin, "mix", mix.portPerValue), 100.0f);
    plugin.setParameter ("delayTime", NAN);
    plugin.setParameter ("feedback", INFINITY);
    EXPECT_FLOAT_EQ (storedValue (plugin, "delayTime"), 500.0f);
    EXPECT_FLOAT_EQ (storedValue (plugin, "feedback", feedback.portPerValue), 50.0f);
}

//==============================================================================
namespace
{
    /** The plug-in's X11 UI, made as an LV2 host makes it: in the host's window, with access to the
        instance and the host's resize feature. Its events run when the host calls idle(). */
    class Lv2Ui
    {
    public:
        Lv2Ui (Lv2Plugin& plugin, Window parent)
        {
            // The collection is the caller's to free.
            std::unique_ptr<LilvUIs, decltype (&lilv_uis_free)> uis {
                lilv_plugin_get_uis (plugin.lilvPlugin()), &lilv_uis_free
            };
            if (uis == nullptr || lilv_uis_size (uis.get()) == 0)
                return;
            const LilvUI* ui = lilv_uis_get (uis.get(), lilv_uis_begin (uis.get()));
            char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
            library = dlopen (path, RTLD_NOW);
            lilv_free (path);
            if (library == nullptr)
                return;
            const auto entry =
                reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
            descriptor = entry != nullptr ? entry (0) : nullptr;
            if (descriptor == nullptr)
                return;

            hostResize = { this, [] (LV2UI_Feature_Handle self, int width, int height)
                           {
                               static_cast<Lv2Ui*> (self)->requestedSizes.push_back ({ width, height });
                               return 0;
                           } };
            hostTouch = { this, [] (LV2UI_Feature_Handle self, uint32_t port, bool grabbed) {
                             static_cast<Lv2Ui*> (self)->touches.push_back ({ port, grabbed });
                         } };
            const LV2_Feature map { LV2_URID__map, plugin.mapFeature() };
            const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
            const LV2_Feature instance { LV2_INSTANCE_ACCESS_URI, plugin.handle() };
            const LV2_Feature resize { LV2_UI__resize, &hostResize };
            const LV2_Feature touch { LV2_UI__touch, &hostTouch };
            const LV2_Feature* features[] = { &map, &parentFeature, &instance, &resize, &touch, nullptr };

            LV2UI_Widget widget = nullptr;
            handle = descriptor->instantiate (
                descriptor, lilv_node_as_uri (lilv_plugin_get_uri (plugin.lilvPlugin())), "",
                [] (LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol,
                    const void* buffer)
                {
                    if (protocol == 0 && size == sizeof (float))
                        static_cast<Lv2Ui*> (self)->writes.push_back (
                            { port, *static_cast<const float*> (buffer) });
                },
                this, &widget, features);
            if (handle == nullptr)
                return;
            idleInterface =
                static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
            pluginResize = static_cast<const LV2UI_Resize*> (descriptor->extension_data (LV2_UI__resize));
        }

        ~Lv2Ui()
        {
            if (handle != nullptr)
                descriptor->cleanup (handle);
            if (library != nullptr)
                dlclose (library);
        }

        Lv2Ui (const Lv2Ui&) = delete;
        Lv2Ui& operator= (const Lv2Ui&) = delete;

        bool isValid() const
        {
            return handle != nullptr && idleInterface != nullptr && pluginResize != nullptr;
        }

        /** Asks the UI to take this size, as a host does when its window changes (ui:resize). */
        int resize (int width, int height) { return pluginResize->ui_resize (handle, width, height); }

        /** Calls idle() every 10 ms for a while, as a host's event loop does. */
        void run (std::chrono::milliseconds duration)
        {
            const auto end = std::chrono::steady_clock::now() + duration;
            while (std::chrono::steady_clock::now() < end)
            {
                idleInterface->idle (handle);
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        }

        /** Calls idle() once, as a host's event loop does between its other work. */
        void idleOnce() { idleInterface->idle (handle); }

        /** The sizes the UI asked its host for through the host's resize feature. */
        std::vector<std::pair<int, int>> requestedSizes;
        /** The control values the UI wrote to its host (port index, value), and its touches. */
        std::vector<std::pair<uint32_t, float>> writes;
        std::vector<std::pair<uint32_t, bool>> touches;

    private:
        void* library = nullptr;
        const LV2UI_Descriptor* descriptor = nullptr;
        LV2UI_Handle handle = nullptr;
        const LV2UI_Idle_Interface* idleInterface = nullptr;
        const LV2UI_Resize* pluginResize = nullptr;
        LV2UI_Resize hostResize {};
        LV2UI_Touch hostTouch {};
    };
} // namespace

// Qtractor's maximise button hands a fixed UI the whole screen through ui:resize. The window must stay
// 700 x 400 with every control where it was, not be laid out again over the screen.
TEST (Lv2Editor, AUiResizedAgainstItsWillKeepsItsSizeAndItsControlsInPlace)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "needs an X display";
    const auto hostsErrorHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    constexpr int screenWidth = 1920, screenHeight = 1181;
    ASSERT_GE (DisplayWidth (display, DefaultScreen (display)), screenWidth);
    ASSERT_GE (DisplayHeight (display, DefaultScreen (display)), screenHeight);
    const auto root = DefaultRootWindow (display);
    const auto parent = XCreateSimpleWindow (display, root, 0, 0, screenWidth, screenHeight, 0, 0, 0);
    XMapWindow (display, parent);
    // Away from every control, so that no knob shows its value pop-up.
    XWarpPointer (display, 0, root, 0, 0, 0, 0, screenWidth - 1, screenHeight - 1);
    XSync (display, False);

    // The echo display (from y = 290) moves by itself; everything above it stands still.
    constexpr int stillWidth = 700, stillHeight = 290;
    {
        Lv2Plugin plugin;
        ASSERT_TRUE (plugin.isValid());
        auto uiHolder = std::make_unique<Lv2Ui> (plugin, parent);
        auto& ui = *uiHolder;
        ASSERT_TRUE (ui.isValid());
        ui.run (std::chrono::milliseconds (500));
        ASSERT_FALSE (ui.requestedSizes.empty());
        EXPECT_EQ (ui.requestedSizes.back(), std::make_pair (700, 400)) << "the size the UI asked for";

        const auto before = WindowPixels::pixelsOf (display, parent, stillWidth, stillHeight);
        ASSERT_EQ (before.size(), (size_t) stillWidth * stillHeight);
        ASSERT_GT (std::count_if (before.begin(), before.end(), [&] (auto p) { return p != before.front(); }),
                   stillWidth * stillHeight / 10)
            << "the window was not drawn";

        EXPECT_EQ (ui.resize (screenWidth, screenHeight), 0);
        ui.run (std::chrono::milliseconds (500));

        const auto after = WindowPixels::pixelsOf (display, parent, stillWidth, stillHeight);
        ASSERT_EQ (after.size(), before.size());
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); ++i)
            changed += before[i] != after[i] ? 1 : 0;
        EXPECT_EQ (changed, 0u) << "pixels of the switches, knobs and title that moved";

        // When its last UI goes, the framework hands its messages back to a thread of its own; let that
        // thread deliver what the UI left pending before this thread frees the plug-in under it.
        uiHolder.reset();
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    XSetErrorHandler (hostsErrorHandler);
}

namespace
{
    /** Runs the plug-in and the UI's event loop side by side for a while, as a host does, and sets each
        value the UI wrote on its port, as a host does with what its controls are given. */
    void runAsAHost (Lv2Plugin& plugin, Lv2Ui& ui, std::chrono::milliseconds duration)
    {
        size_t delivered = ui.writes.size();
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
        {
            for (; delivered < ui.writes.size(); ++delivered)
                *plugin.hosted().controlPort (ui.writes[delivered].first) = ui.writes[delivered].second;
            plugin.runBlock();
            ui.idleOnce();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    /** The last value the UI wrote to the port, NaN when it wrote none. */
    float lastWritten (const Lv2Ui& ui, uint32_t port)
    {
        for (auto write = ui.writes.rbegin(); write != ui.writes.rend(); ++write)
            if (write->first == port)
                return write->second;
        return NAN;
    }

    uint32_t indexOf (Lv2Plugin& plugin, const char* symbol)
    {
        const auto* port = portOf (plugin, symbol);
        return port != nullptr ? lilv_port_get_index (plugin.lilvPlugin(), port) : UINT32_MAX;
    }
} // namespace

// A host shows the values of the plug-in's ports, and records automation from what reaches them: changes
// made in the plug-in's own window and by a restored state must reach them too, through the UI.
TEST (Lv2Editor, WritesWhatTheWindowAndARestoreChangeToTheHostsControls)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "needs an X display";
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    ASSERT_TRUE (XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor)) << "needs XTEST";
    const auto hostsErrorHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    const auto root = DefaultRootWindow (display);
    const auto parent = XCreateSimpleWindow (display, root, 0, 0, 700, 400, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);
    {
        Lv2Plugin plugin;
        ASSERT_TRUE (plugin.isValid());
        auto uiHolder = std::make_unique<Lv2Ui> (plugin, parent);
        auto& ui = *uiHolder;
        ASSERT_TRUE (ui.isValid());
        const auto mixPort = indexOf (plugin, "mix"), delayTimePort = indexOf (plugin, "delayTime");
        const auto& mix = parameterPort ("mix");

        // Host and plug-in agree from the start: nothing to tell.
        runAsAHost (plugin, ui, std::chrono::milliseconds (400));
        EXPECT_TRUE (ui.writes.empty())
            << ui.writes.size() << " values written, the first to port " << ui.writes.front().first;

        // A restored state: the host's controls are given its values, once.
        const auto restored = stateWith ({ { "mix", 25.0f }, { "delayTime", 300.0f } });
        ASSERT_EQ (plugin.restore ({ { plugin.map (stateKey), restored.at (plugin.map (stateKey)) } }),
                   LV2_STATE_SUCCESS);
        runAsAHost (plugin, ui, std::chrono::milliseconds (400));
        EXPECT_FLOAT_EQ (lastWritten (ui, mixPort), 25.0f);
        EXPECT_FLOAT_EQ (lastWritten (ui, delayTimePort), 300.0f);
        const auto writtenForTheRestore = ui.writes.size();
        runAsAHost (plugin, ui, std::chrono::milliseconds (300));
        EXPECT_EQ (ui.writes.size(), writtenForTheRestore) << "written again after the host had them";
        EXPECT_FLOAT_EQ (storedValue (plugin, "mix", mix.portPerValue), 25.0f);

        // The mouse wheel on the MIX knob, as a user turns it: a gesture the host is told about (touch),
        // and the knob's new value on the host's control.
        constexpr int mixKnobX = 432, mixKnobY = 211;
        XTestFakeMotionEvent (display, -1, mixKnobX, mixKnobY, CurrentTime);
        for (int notch = 0; notch < 3; ++notch)
        {
            XTestFakeButtonEvent (display, 4, True, CurrentTime);
            XTestFakeButtonEvent (display, 4, False, CurrentTime);
        }
        XSync (display, False);
        runAsAHost (plugin, ui, std::chrono::milliseconds (600));
        const auto turned = storedValue (plugin, "mix", mix.portPerValue);
        EXPECT_GT (turned, 25.0f) << "the wheel did not turn the knob";
        EXPECT_FLOAT_EQ (lastWritten (ui, mixPort), turned);
        EXPECT_NE (std::find (ui.touches.begin(), ui.touches.end(), std::make_pair (mixPort, true)),
                   ui.touches.end())
            << "no touch for the gesture";
        ASSERT_FALSE (ui.touches.empty());
        EXPECT_EQ (ui.touches.back(), std::make_pair (mixPort, false)) << "the gesture was not ended";

        uiHolder.reset();
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    XSetErrorHandler (hostsErrorHandler);
}
