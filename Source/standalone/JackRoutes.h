#pragma once

#include <juce_core/juce_core.h>

/** Which JACK ports the standalone app may connect its inputs to. Header-only: JUCE's JACK device (as
    patched in patches/juce/) follows it when it connects the app, and the app's window reads it to say why
    an input was left unconnected.

    What a sound server makes of a sink, as PipeWire's JACK interface shows it: a client named after the
    sink with physical inputs "playback_FL"... and outputs "monitor_FL"... that carry whatever is played into
    it (kept apart, the monitors are a client "<sink> Monitor"); a virtual source likewise has physical inputs
    and the outputs "capture_FL"... that give back what is played into it. A sound card's own capture ports
    (jackd's "system:capture_1") are physical outputs: they carry what the card records, even though the
    same client takes the app's output. */
namespace JackRoutes
{
    inline juce::String clientOf (const juce::String& portName)
    {
        return portName.upToFirstOccurrenceOf (":", false, false);
    }

    inline juce::String shortNameOf (const juce::String& portName)
    {
        return portName.fromFirstOccurrenceOf (":", false, false);
    }

    /** A sink's monitor, by the names PipeWire gives them. */
    inline bool isMonitor (const juce::String& portName)
    {
        return shortNameOf (portName).startsWithIgnoreCase ("monitor") ||
               clientOf (portName).endsWith (" Monitor");
    }

    /** Whether the output port portName ("client:port", physical or not) may carry the app's own output
        back: a port of the app's own client, or one of the client it plays into (playbackClient) that is
        not a sound card's capture, such as a sink's monitor. Connecting the app's input to it closes a
        loop through the delay's feedback that grows at every pass. */
    inline bool carriesOwnOutput (const juce::String& portName, bool isPhysical,
                                  const juce::String& ownClient, const juce::String& playbackClient)
    {
        const auto client = clientOf (portName);

        if (client == ownClient)
            return true;

        return playbackClient.isNotEmpty() && !isPhysical &&
               (client == playbackClient || client == playbackClient + " Monitor");
    }
} // namespace JackRoutes
