/*
 * Decides the standalone app's audio devices at start-up and words the notes its window shows
 * about them. The helpers find a device type by name in the device manager, tell whether it names
 * any device, and describe what plays now. jackSetupWhenAServerRuns builds a JACK DEVICESETUP
 * element with the same attribute names that savedName reads back. savedSetupNotHonoured compares
 * a saved setup with what the manager actually opened. inputLeftUnconnected asks JackRoutes why a
 * JACK input stayed empty, and outputMuted turns the guard's peak into dBFS.
 */
#include "standalone/AudioSetupNotes.h"

#include "standalone/JackRoutes.h"

#include <cmath>

namespace
{
    constexpr auto jackTypeName = "JACK";

    juce::AudioIODeviceType* findType (juce::AudioDeviceManager& deviceManager, const juce::String& name)
    {
        for (auto* type : deviceManager.getAvailableDeviceTypes())
            if (type->getTypeName() == name)
                return type;

        return nullptr;
    }

    bool listsDevices (juce::AudioIODeviceType& type)
    {
        // Either direction counts: a type with only input names, or only output names, still lists
        // devices.
        return !type.getDeviceNames (true).isEmpty() || !type.getDeviceNames (false).isEmpty();
    }

    juce::String quoted (const juce::String& name)
    {
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + name +
               juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
    }

    juce::String savedName (const juce::XmlElement& setup, bool isInput)
    {
        // A single audioDeviceName names both directions and takes precedence over the
        // per-direction attributes.
        const auto both = setup.getStringAttribute ("audioDeviceName");
        if (both.isNotEmpty())
            return both;

        return setup.getStringAttribute (isInput ? "audioInputDeviceName" : "audioOutputDeviceName");
    }

    /** What the app plays through now, as "ALSA “default”". */
    juce::String currentDevices (juce::AudioDeviceManager& deviceManager)
    {
        if (deviceManager.getCurrentAudioDevice() == nullptr)
            return "no audio device";

        const auto output = deviceManager.getAudioDeviceSetup().outputDeviceName;
        return deviceManager.getCurrentAudioDeviceType() +
               (output.isNotEmpty() ? " " + quoted (output) : juce::String());
    }
} // namespace

namespace AudioSetupNotes
{
    std::unique_ptr<juce::XmlElement> jackSetupWhenAServerRuns (juce::AudioDeviceManager& deviceManager)
    {
        auto* jack = findType (deviceManager, jackTypeName);
        if (jack == nullptr || !listsDevices (*jack))
            return {};

        // Takes the name at the type's default index for each direction. An index out of range
        // gives an empty name, as StringArray's operator[] does.
        const auto nameAt = [jack] (bool isInput)
        { return jack->getDeviceNames (isInput)[jack->getDefaultDeviceIndex (isInput)]; };

        auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
        setup->setAttribute ("deviceType", jackTypeName);
        setup->setAttribute ("audioOutputDeviceName", nameAt (false));
        setup->setAttribute ("audioInputDeviceName", nameAt (true));
        return setup;
    }

    juce::String savedSetupNotHonoured (const juce::XmlElement& savedSetup,
                                        juce::AudioDeviceManager& deviceManager)
    {
        const auto savedType = savedSetup.getStringAttribute ("deviceType");
        auto* type = findType (deviceManager, savedType);

        // An empty or unknown saved type yields no note, since there is nothing the manager could
        // have opened instead.
        if (savedType.isEmpty() || type == nullptr)
            return {};

        // Either the manager fell back to another type, or the saved type names no devices now;
        // both mean the whole saved setup was set aside.
        if (deviceManager.getCurrentAudioDeviceType() != savedType || !listsDevices (*type))
        {
            // For JACK an empty device list is reported as no running server; any other case is
            // reported as missing devices.
            const auto why = savedType == jackTypeName && !listsDevices (*type)
                                 ? juce::String ("no JACK server is running")
                                 : juce::String ("its devices are not there");
            return "The saved " + savedType + " setup cannot be used (" + why + "): playing through " +
                   currentDevices (deviceManager) + " for now; the saved setup is kept for the next start.";
        }

        juce::StringArray missing;
        // An empty saved name is skipped. If both directions are missing, the note reads "input
        // “a” and output “b” are not there".
        for (const auto isInput : { true, false })
        {
            const auto name = savedName (savedSetup, isInput);
            if (name.isNotEmpty() && !type->getDeviceNames (isInput).contains (name))
                missing.add ((isInput ? "input " : "output ") + quoted (name));
        }

        if (missing.isEmpty())
            return {};

        return "The saved " + missing.joinIntoString (" and ") + " " + (missing.size() > 1 ? "are" : "is") +
               " not there: playing through " + currentDevices (deviceManager) +
               "; the saved setup is kept for the next start.";
    }

    juce::String inputLeftUnconnected (juce::AudioDeviceManager& deviceManager,
                                       const juce::String& ownJackClient)
    {
        auto* device = deviceManager.getCurrentAudioDevice();
        const auto setup = deviceManager.getAudioDeviceSetup();

        // Speaks only when a JACK device is open, an input client was chosen, and not one of its
        // input channels is active.
        if (device == nullptr || device->getTypeName() != jackTypeName || setup.inputDeviceName.isEmpty() ||
            !device->getActiveInputChannels().isZero())
            return {};

        // The device connects every input it may; a sound card's physical capture ports always are, so
        // an unconnected input of the client the app plays into was one of the others.
        for (const auto& channel : device->getInputChannelNames())
            if (JackRoutes::carriesOwnOutput (setup.inputDeviceName + ":" + channel, false, ownJackClient,
                                              setup.outputDeviceName))
                return "Input not connected: " + quoted (setup.inputDeviceName) +
                       " carries what the app itself plays, which would feed its output back into its input.";

        return {};
    }

    juce::String outputMuted (float peak)
    {
        // For example, a peak of 2.0 gives 20·log10(2) ≈ "+6.0 dBFS". Zero, negative and
        // non-finite peaks take the fixed wording instead, because their logarithm is not a usable
        // level.
        const auto level = std::isfinite (peak) && peak > 0.0f
                               ? juce::String::formatted ("%+.1f dBFS", 20.0 * std::log10 ((double) peak))
                               : juce::String ("a value that is not a number");
        return "Output muted: it ran away to " + level + " (a feedback loop?). Click here to unmute.";
    }
} // namespace AudioSetupNotes
