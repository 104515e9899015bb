#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** The standalone app's settings file (its audio device and the plug-in's state) is read whole by the
    framework's properties reader at start-up, before any of our checks could see the state inside it. */
namespace SettingsFileCheck
{
    /** Far above what the app writes: its device settings and a state block in base-64 text (88 KiB at
        most). */
    constexpr std::size_t maxSettingsFileBytes = 1024 * 1024;

    /** When the file exists but is not a regular file of at most maxSettingsFileBytes holding one
        well-formed "PROPERTIES" document, moves it aside (to "<name>.damaged", numbered when that is
        taken) and says so on standard error, so that the app starts with its defaults and the damaged file
        is kept rather than overwritten. Returns the file it was moved to, or an empty File when the
        settings were fine or missing, or could not be moved (which it also says). */
    juce::File setAsideIfDamaged (const juce::File& settingsFile);
} // namespace SettingsFileCheck
