#pragma once

// What the VST3 test programs share: the built module they drive, named by VELK_VST3_MODULE and loaded once
// per program, and a parameter found by the title the controller gives it.

#include "support/Vst3MiniHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace Vst3TestModule
{
    /** The module; a module that cannot be loaded fails the test that asked for it. */
    inline Vst3MiniHost::Module& module()
    {
        static std::unique_ptr<Vst3MiniHost::Module> loaded = []
        {
            const char* path = std::getenv ("VELK_VST3_MODULE");
            std::string error;
            std::unique_ptr<Vst3MiniHost::Module> result (
                path != nullptr ? Vst3MiniHost::Module::open (path, error) : nullptr);
            if (result == nullptr)
                ADD_FAILURE() << "cannot load VELK_VST3_MODULE: " << (path != nullptr ? error : "not set");
            return result;
        }();
        return *loaded;
    }

    /** The ID of the parameter with this (ASCII) title; a missing one fails the test. */
    inline Steinberg::Vst::ParamID parameterTitled (Vst3MiniHost::Plugin& plugin, const std::string& title)
    {
        for (const auto& info : plugin.parameters())
        {
            std::string ascii;
            for (size_t i = 0; i < 128 && info.title[i] != 0; ++i)
                ascii.push_back ((char) info.title[i]);
            if (ascii == title)
                return info.id;
        }
        ADD_FAILURE() << "no parameter titled " << title;
        return 0;
    }
} // namespace Vst3TestModule
