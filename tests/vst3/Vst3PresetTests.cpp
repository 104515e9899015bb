// Presets as a VST3 host loads them, through the SDK's interfaces alone (Vst3MiniHost): the factory preset
// files handed to the component and the controller as Ardour hands them, with a host that cannot take a
// call from the plug-in while it is inside one of its own state calls (it holds a lock there, as Ardour
// 7.3 does, and would wait for ever). The module comes from VELK_VST3_MODULE, the presets from the
// source tree's presets/ folder.

#include "support/Vst3MiniHost.h"
#include "support/Vst3TestModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Steinberg;
using Bytes = std::vector<std::uint8_t>;

namespace
{
    using Vst3TestModule::module;

    /** The chunks of a .vstpreset file a host hands over: the component's state ("Comp") and the
        controller's ("Cont"), read from the file's chunk list. */
    struct PresetFile
    {
        Bytes component, controller;
        bool valid = false;

        static PresetFile read (const std::string& path)
        {
            std::ifstream in (path, std::ios::binary);
            const Bytes file { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
            PresetFile preset;
            const auto number = [&file] (size_t at, size_t size)
            {
                std::uint64_t value = 0;
                for (size_t i = size; i-- > 0;)
                    value = (value << 8) | file[at + i];
                return value;
            };

            constexpr size_t headerSize = 48, entrySize = 20;
            if (file.size() < headerSize || std::memcmp (file.data(), "VST3", 4) != 0)
                return preset;
            const auto list = (size_t) number (40, 8);
            if (list + 8 > file.size() || std::memcmp (file.data() + list, "List", 4) != 0)
                return preset;

            const auto entries = (size_t) number (list + 4, 4);
            for (size_t e = 0; e < entries && list + 8 + (e + 1) * entrySize <= file.size(); ++e)
            {
                const auto entry = list + 8 + e * entrySize;
                const auto offset = (size_t) number (entry + 4, 8), size = (size_t) number (entry + 12, 8);
                if (offset + size > file.size())
                    return preset;
                const Bytes chunk (file.begin() + (std::ptrdiff_t) offset,
                                   file.begin() + (std::ptrdiff_t) (offset + size));
                if (std::memcmp (file.data() + entry, "Comp", 4) == 0)
                    preset.component = chunk;
                else if (std::memcmp (file.data() + entry, "Cont", 4) == 0)
                    preset.controller = chunk;
            }
            preset.valid = !preset.component.empty();
            return preset;
        }
    };

    std::vector<double> controllerValues (const Vst3MiniHost::Plugin& plugin)
    {
        std::vector<double> values;
        for (const auto& info : plugin.parameters())
            values.push_back (plugin.controllerInterface()->getParamNormalized (info.id));
        return values;
    }

    const char* const factoryPresets[] = { "Slapback", "Quarter Echo", "Dotted Eighth", "Ping-Pong Wide",
                                           "Ambient Wash" };
} // namespace

//==============================================================================
TEST (Vst3Presets, LoadedWithoutCallingTheHostFromInsideItsStateCalls)
{
    const std::string folder = VELK_FACTORY_PRESETS_DIR;
    Vst3MiniHost::Plugin plugin (module());
    ASSERT_TRUE (plugin.isValid());

    // With its one program the plug-in has no program-change parameter, so hosts offer no program of its
    // own ("Default") to choose beside these files (Ardour lists unit programs only beside one).
    for (const auto& info : plugin.parameters())
        EXPECT_EQ (info.flags & Vst::ParameterInfo::kIsProgramChange, 0) << "parameter " << info.id;

    // Each preset as a host loads it: the component's chunk to the component and then to the controller,
    // the controller's own chunk to the controller. Twice round, so each one replaces another.
    auto before = controllerValues (plugin);
    for (int round = 0; round < 2; ++round)
    {
        for (const auto* name : factoryPresets)
        {
            SCOPED_TRACE (name);
            const auto preset = PresetFile::read (folder + "/" + name + ".vstpreset");
            ASSERT_TRUE (preset.valid);

            EXPECT_EQ (plugin.setComponentState (preset.component), kResultTrue);
            EXPECT_EQ (plugin.setControllerComponentState (preset.component), kResultOk);
            plugin.setControllerState (preset.controller);

            // The controller follows by itself: a host reading its values now sees the preset.
            const auto after = controllerValues (plugin);
            EXPECT_NE (after, before);
            before = after;
        }
    }

    // A state whose Bypass and Mix the host moved on another instance, as a project holds it.
    Vst3MiniHost::Plugin source (module());
    ASSERT_TRUE (source.isValid());
    Vst3MiniHost::ParameterChanges changes;
    for (const auto& info : source.parameters())
    {
        const auto isBypass = (info.flags & Vst::ParameterInfo::kIsBypass) != 0;
        const auto isMix =
            info.title[0] == 'M' && info.title[1] == 'i' && info.title[2] == 'x' && info.title[3] == 0;
        if (isBypass || isMix)
            changes.add (info.id, 0, isBypass ? 1.0 : 0.25);
    }
    ASSERT_TRUE (source.setUp (48000.0, 64, 2) && source.activate());
    source.process (64, &changes, 120.0);
    source.deactivate();
    const auto project = source.componentState();
    EXPECT_EQ (plugin.setComponentState (project), kResultTrue);
    EXPECT_EQ (plugin.setControllerComponentState (project), kResultOk);

    const auto calls = plugin.componentHandler().callsInsideStateCalls();
    std::string list;
    for (const auto& call : calls)
        list += "\n  " + call;
    EXPECT_TRUE (calls.empty()) << calls.size()
                                << " calls into the host from inside its state calls:" << list;
}
