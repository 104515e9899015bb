#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

/** What the standalone app decides about its audio devices at start-up and after each change, and the
    sentences its window shows about them. */
namespace AudioSetupNotes
{
    /** For a start with no saved audio setup: JACK, with the clients the JACK device picks by default, when
        a JACK server (jackd, or PipeWire's JACK interface) is running; null when none is. */
    std::unique_ptr<juce::XmlElement> jackSetupWhenAServerRuns (juce::AudioDeviceManager& deviceManager);

    /** Empty when the saved setup was opened as saved; otherwise what could not be used and what plays
        instead. The saved setup itself stays in the settings, for a start where it can be used again. */
    juce::String savedSetupNotHonoured (const juce::XmlElement& savedSetup,
                                        juce::AudioDeviceManager& deviceManager);

    /** Empty unless the app's JACK input was left unconnected because the ports of the chosen input carry
        the app's own output (its own ports, or the monitor of the sink it plays into). */
    juce::String inputLeftUnconnected (juce::AudioDeviceManager& deviceManager,
                                       const juce::String& ownJackClient);

    /** What the window says when the output guard has muted the output. */
    juce::String outputMuted (float peak);
} // namespace AudioSetupNotes
