#pragma once

#include "support/TestPaths.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

/** Loads the built VelkDelay.vst3 through JUCE's VST3 hosting code, the way a DAW scans and opens it. */
namespace HostedPlugin
{
    /** The bundle folder (…/VelkDelay.vst3) that CMake built. */
    inline juce::File bundle()
    {
        return TestPaths::builtVst3Module().getParentDirectory().getParentDirectory().getParentDirectory();
    }

    /** What a host's scan of the bundle finds. */
    inline juce::OwnedArray<juce::PluginDescription> scan()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());
        return found;
    }

    /** A fresh instance created from the scanned description, prepared at the given rate and block size. */
    inline std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512,
                                                            bool prepare = true)
    {
        auto found = scan();
        if (found.size() != 1)
        {
            ADD_FAILURE() << "expected one plug-in in " << bundle().getFullPathName() << ", found "
                          << found.size();
            return nullptr;
        }

        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << "could not create the plug-in: " << error;
            return nullptr;
        }

        if (prepare)
            instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }

    /** The hosted parameter with the given display name, or nullptr. */
    inline juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance,
                                                          const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (1024) == name)
                return p;
        return nullptr;
    }

    /** Sets a parameter from the host side, as automation would, wrapped in a gesture. */
    inline void setFromHost (juce::AudioProcessorParameter& parameter, float normalisedValue)
    {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalisedValue);
        parameter.endChangeGesture();
    }
} // namespace HostedPlugin
