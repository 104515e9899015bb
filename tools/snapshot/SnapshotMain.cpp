// velk_snapshot: opens the built VelkDelay.vst3 the way a DAW does, sets parameters, shows its window
// and writes what the screen shows of it to a PNG. Needs an X display (for example `xvfb-run -a`).

#include "ScreenGrab.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <iostream>
#include <optional>

namespace juce
{
    // One step of JUCE's Linux event loop; the plug-in's own window events arrive through it too.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
    struct Options
    {
        juce::File bundle { VELK_BUILT_VST3_BUNDLE };
        juce::File output;
        std::optional<juce::File> artwork; // set: this folder's pictures; set but invalid: no pictures at all
        juce::StringPairArray settings;
        int settleMs = 600;
        float scale = 1.0f; // the host's display scale, which the plug-in draws its window at
    };

    void printUsage()
    {
        std::cerr
            << "usage: velk_snapshot -o OUT.png [--set ID=VALUE]... [--artwork DIR | --no-artwork]\n"
               "                     [--plugin BUNDLE.vst3] [--settle MS] [--scale FACTOR]\n"
               "  --set ID=VALUE   parameter by ID (delayTime, feedback, ...) or host name (\"Feedback\");\n"
               "                   a bare number is the normalised value 0..1, anything else is parsed as\n"
               "                   the parameter's text (\"250 ms\", \"1/8 T\", \"Beats\")\n"
               "  --artwork DIR    show the pictures in DIR (knob.png, background.png, logo.png)\n"
               "  --no-artwork     show the window without any pictures\n"
               "  --scale FACTOR   the display scale the host asks the window to draw at (2 for 200 %;\n"
               "                   0.5 to 4; default 1)\n"
               "  default          the built bundle as it is, with the Resources folder beside it\n";
    }

    std::optional<Options> parse (const juce::StringArray& args)
    {
        Options options;
        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];
            const auto next = [&]() -> juce::String
            { return i + 1 < args.size() ? args[++i] : juce::String(); };
            if (arg == "-o" || arg == "--output")
                options.output = juce::File::getCurrentWorkingDirectory().getChildFile (next());
            else if (arg == "--set")
            {
                const auto setting = next();
                if (!setting.containsChar ('='))
                    return std::nullopt;
                options.settings.set (setting.upToFirstOccurrenceOf ("=", false, false),
                                      setting.fromFirstOccurrenceOf ("=", false, false));
            }
            else if (arg == "--artwork")
                options.artwork = juce::File::getCurrentWorkingDirectory().getChildFile (next());
            else if (arg == "--no-artwork")
                options.artwork = juce::File();
            else if (arg == "--plugin")
                options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (next());
            else if (arg == "--settle")
                options.settleMs = juce::jmax (0, next().getIntValue());
            else if (arg == "--scale")
            {
                options.scale = next().getFloatValue();
                if (!(options.scale >= 0.5f && options.scale <= 4.0f))
                    return std::nullopt;
            }
            else
                return std::nullopt;
        }
        if (options.output == juce::File())
            return std::nullopt;
        return options;
    }

    /** A copy of the bundle in a fresh folder, with the chosen pictures (or none) as its "Resources"
       neighbour. With no pictures the plug-in goes on to search its other folders (the machine-wide and the
       user's artwork folders, then the build's fallback folder); where none of them exists it draws without
       artwork. */
    juce::File stageBundle (const Options& options, const juce::TemporaryFile& stage)
    {
        const auto folder = stage.getFile();
        folder.createDirectory();
        const auto copy = folder.getChildFile (options.bundle.getFileName());
        options.bundle.copyDirectoryTo (copy);

        if (options.artwork->isDirectory())
        {
            const auto resources = folder.getChildFile ("Resources");
            resources.createDirectory();
            for (const auto* name : { "knob.png", "background.png", "logo.png" })
                if (const auto picture = options.artwork->getChildFile (name); picture.existsAsFile())
                    picture.copyFileTo (resources.getChildFile (name));
        }
        return copy;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
        {
            error = "no plug-in found in " + bundle.getFullPathName();
            return nullptr;
        }
        auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
        if (instance != nullptr)
            instance->prepareToPlay (48000.0, 512);
        return instance;
    }

    /** The host's identifier for a parameter ID: the 31-bit string hash JUCE's VST3 client gives it. */
    juce::String hostIdentifierFor (const juce::String& parameterId)
    {
        return juce::String ((juce::uint32) parameterId.hashCode() & 0x7fffffffu);
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& key)
    {
        for (auto* parameter : plugin.getParameters())
        {
            const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
            if ((hosted != nullptr && hosted->getParameterID() == hostIdentifierFor (key)) ||
                parameter->getName (1024) == key)
                return parameter;
        }
        return nullptr;
    }

    bool isBareNumber (const juce::String& text)
    {
        return text.isNotEmpty() && text.containsOnly ("0123456789.");
    }

    bool applySettings (juce::AudioPluginInstance& plugin, const juce::StringPairArray& settings)
    {
        for (const auto& key : settings.getAllKeys())
        {
            auto* parameter = findParameter (plugin, key);
            const auto text = settings[key];
            if (parameter == nullptr)
            {
                std::cerr << "no parameter " << key << "\n";
                return false;
            }
            const auto value = isBareNumber (text) ? text.getFloatValue() : parameter->getValueForText (text);
            if (value < 0.0f || value > 1.0f)
            {
                std::cerr << key << ": a bare number is a normalised value between 0 and 1\n";
                return false;
            }
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (value);
            parameter->endChangeGesture();
            std::cout << key << " = " << parameter->getText (parameter->getValue(), 64) << "\n";
        }
        return true;
    }

    void pumpFor (
        int milliseconds, const std::function<bool()>& done = [] { return false; })
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (!done() && juce::Time::getMillisecondCounter() < end)
            if (!juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    /** A borderless top-level window holding the plug-in's view at the screen's corner, as large as the
        view wants to be. */
    class Frame : public juce::Component
    {
    public:
        explicit Frame (juce::AudioProcessorEditor& editor)
        {
            addAndMakeVisible (editor);
            setBounds (editor.getLocalBounds().withPosition (0, 0));
            addToDesktop (0);
            setVisible (true);
        }

        void childBoundsChanged (juce::Component* child) override
        {
            setSize (child->getWidth(), child->getHeight());
        }
    };

    int run (const Options& options)
    {
        if (!ScreenGrab::displayAvailable())
        {
            std::cerr << "velk_snapshot needs an X display; run it as: xvfb-run -a velk_snapshot ...\n";
            return 2;
        }

        juce::TemporaryFile stage;
        const auto bundle = options.artwork.has_value() ? stageBundle (options, stage) : options.bundle;

        juce::String error;
        auto plugin = load (bundle, error);
        if (plugin == nullptr)
        {
            std::cerr << error << "\n";
            return 1;
        }
        if (!applySettings (*plugin, options.settings))
            return 1;

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        if (editor == nullptr)
        {
            std::cerr << "the plug-in made no editor\n";
            return 1;
        }

        juce::Image picture;
        ScreenGrab::movePointerToTheScreensCorner();
        {
            Frame frame (*editor);
            // The host tells the plug-in its display scale once the view is attached, as a DAW does on a
            // scaled screen; the plug-in then draws at that scale and asks for a window that much larger.
            if (options.scale != 1.0f)
            {
                editor->setScaleFactor (options.scale);
                pumpFor (200);
            }
            const auto area = editor->getScreenBounds();

            // The host window, the embedding window and the plug-in's own window are stacked once it shows.
            pumpFor (5000, [&] { return ScreenGrab::windowDepthAt (area.getCentre()) >= 3; });
            pumpFor (options.settleMs);
            picture = ScreenGrab::grab (area);
            frame.removeChildComponent (editor.get());
        }
        editor.reset();
        plugin.reset();
        stage.getFile().deleteRecursively();

        if (!picture.isValid())
        {
            std::cerr << "could not read the screen\n";
            return 1;
        }

        options.output.deleteFile();
        juce::FileOutputStream out (options.output);
        if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream (picture, out))
        {
            std::cerr << "could not write " << options.output.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "wrote " << options.output.getFullPathName() << " (" << picture.getWidth() << " x "
                  << picture.getHeight() << ")\n";
        return 0;
    }
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    const auto options = parse (args);
    if (!options)
    {
        printUsage();
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return run (*options);
}
