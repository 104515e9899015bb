// velk-render: renders an audio file through VelkDelay hosted as a VST3, the way a DAW plays it, or
// saves a set of parameter values as a .vstpreset file or as a preset in an LV2 preset bundle.

#include "HostedParameters.h"
#include "Lv2Presets.h"
#include "RenderInputs.h"
#include "TailDetector.h"
#include "state/BoundedFileReader.h"
#include "state/HostStateChecks.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
    // Frames per processBlock call; the same value goes to plug-in creation and to prepareToPlay
    // as the largest block, so every block rendered, including the short last one, stays within
    // it.
    constexpr int blockSize = 512;
    // Used only when the tail is unending: these three go to TailDetector, and the help text
    // repeats -90 dBFS, 0.5 s and 30 s as literals, so a change here needs the usage text changed
    // too.
    constexpr float ringOutThresholdDecibels = -90.0f;
    constexpr double ringOutHoldSeconds = 0.5;
    constexpr double ringOutCapSeconds = 30.0;
    // Longer tails are typing mistakes (a stereo float hour is 1.4 GB already), not renders.
    constexpr double longestTailSeconds = 3600.0;

    // Printed to standard output with exit code 0 for --help; the limits and defaults it names
    // (3600, 120, int24) are written out here rather than taken from the constants.
    const char* const usage =
        "usage: velk-render [options] INPUT OUTPUT.wav\n"
        "       velk-render [options] --save-preset FILE.vstpreset\n"
        "       velk-render [options] --save-preset BUNDLE.lv2 --label NAME\n"
        "       velk-render --version\n"
        "options:\n"
        "  --plugin PATH           VelkDelay.vst3 bundle to host (default: the one built with this tool "
        "when\n"
        "                          run from the build folder, else the installed ~/.vst3/VelkDelay.vst3,\n"
        "                          else the packaged one, lib/vst3/VelkDelay.vst3 beside this tool's bin)\n"
        "  --set ID=VALUE          parameter by ID (delayTime, delayMode, delayBeats, feedback, mix,\n"
        "                          outputGain, pingPong): a number in the unit it shows (ms, %, dB;\n"
        "                          feedback=40 is 40 %) or one of its texts; repeatable\n"
        "  --preset FILE           load a .vstpreset or a raw state block before the --set values\n"
        "                          (- reads it from standard input)\n"
        "  --label NAME            the preset's name in an LV2 preset bundle (a .vstpreset is named by its\n"
        "                          file)\n"
        "  --bpm N                 tempo the play head reports (default 120)\n"
        "  --tail SECONDS          time rendered after the input ends, at most 3600 (default: the plug-in's\n"
        "                          tail; if unending, until the output stays below -90 dBFS for 0.5 s, at\n"
        "                          most 30 s)\n"
        "  --format int24|float32  output sample format (default int24)\n";

    // Printed after the version line for --version, also through a Failure with exit code 0.
    const char* const licence =
        "Copyright (C) 2026 Velk\n"
        "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n";

    /** A failure that ends the program with a one-line message. */
    struct Failure
    {
        // For exit code 0 (help and version) main prints this bare to standard output; otherwise
        // it goes to standard error after the "velk-render: " prefix.
        juce::String message;
        // 2 marks a command-line mistake, the default 1 a failure while loading, rendering or
        // writing.
        int exitCode = 1;
    };

    /** The bundle built beside this tool while it runs from the build folder; once installed, the user's own
        install, else the one a package put under the same prefix as this tool (/usr/bin and /usr/lib/vst3).
     */
    juce::File defaultPlugin()
    {
        // The build-tree test compares this executable's own location with the configured build
        // folder, so a copy moved elsewhere falls through to the installed bundles.
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        if (self.isAChildOf (juce::File (VELK_BUILD_TREE)))
            return juce::File (VELK_BUILT_VST3_MODULE);

        const auto usersOwn = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                  .getChildFile (".vst3/VelkDelay.vst3");
        const auto packaged = self.getParentDirectory().getSiblingFile ("lib/vst3/VelkDelay.vst3");
        // The packaged bundle wins only when the user's own is missing and the packaged one is a
        // folder; otherwise the home path is returned even if absent, so the later "cannot find"
        // message names it. From /usr/bin/velk-render the packaged path is
        // /usr/lib/vst3/VelkDelay.vst3.
        return !usersOwn.exists() && packaged.isDirectory() ? packaged : usersOwn;
    }

    struct Options
    {
        // The plugin default is computed whenever Options is built, even when --plugin replaces
        // it; an empty savePreset means render mode, which parseCommandLine and run test by
        // comparing with juce::File().
        juce::File input, output, plugin { defaultPlugin() }, savePreset;
        juce::String preset; // a path, or "-" for standard input
        juce::String label;
        std::vector<std::pair<juce::String, juce::String>> settings; // ID and value, in command-line order
        double bpm = 120.0;
        // Empty means the plug-in's own reported tail decides; see tailSecondsFor.
        std::optional<double> tailSeconds;
        // 24 for int24, 32 for float32; no other value is set.
        int bitsPerSample = 24;
    };

    //==============================================================================
    double parsePositiveNumber (const juce::String& option, const juce::String& text, bool allowZero)
    {
        // getDoubleValue alone would read "12abc" as 12, so the text must also consist only of
        // digits, signs, dots and exponent letters; "1e3" passes as 1000, while "inf" or "nan"
        // fail the character test.
        const auto value = text.getDoubleValue();
        const auto isNumber = text.trim().isNotEmpty() && text.trim().containsOnly ("0123456789.+-eE");
        // With allowZero false, "--bpm 0" is refused; "--tail 0" is allowed and renders no tail at
        // all.
        if (!isNumber || !std::isfinite (value) || value < 0.0 || (!allowZero && value == 0.0))
            throw Failure { option + " needs a " + (allowZero ? "non-negative" : "positive") +
                                " number, not \"" + text + "\"",
                            2 };
        return value;
    }

    /** A preset destination ending in .lv2 is a preset bundle; anything else is a .vstpreset file. */
    bool isLv2Bundle (const juce::File& destination)
    {
        // An empty File has no extension, so in render mode this is false and the label check
        // below never fires.
        return destination.hasFileExtension ("lv2");
    }

    Options parseCommandLine (const juce::StringArray& args)
    {
        Options options;
        juce::StringArray positional;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];
            // Advances i itself, so an option's value is never parsed as an option: "--label
            // --bpm" sets the label to "--bpm"; a missing value at the end throws with exit code
            // 2.
            auto next = [&]() -> juce::String
            {
                if (i + 1 >= args.size())
                    throw Failure { arg + " needs a value", 2 };
                return args[++i];
            };
            // Relative paths are taken from the current folder; an absolute path comes back as
            // given.
            auto fileFrom = [] (const juce::String& path)
            { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };

            // Help and version end parsing at once, so a mistake in a later argument goes
            // unreported, while one in an earlier argument throws first.
            if (arg == "--help" || arg == "-h")
                throw Failure { usage, 0 };
            if (arg == "--version")
                throw Failure { juce::String ("velk-render ") + VELK_VERSION + "\n" + licence, 0 };
            // Repeating an option keeps its last value; only --set accumulates.
            if (arg == "--plugin")
                options.plugin = fileFrom (next());
            else if (arg == "--preset")
                options.preset = next();
            else if (arg == "--save-preset")
                options.savePreset = fileFrom (next());
            else if (arg == "--label")
                options.label = next().trim();
            else if (arg == "--bpm")
                options.bpm = parsePositiveNumber (arg, next(), false);
            else if (arg == "--tail")
            {
                options.tailSeconds = parsePositiveNumber (arg, next(), true);
                // args[i] is the value text here, since next() has already moved i onto it.
                if (*options.tailSeconds > longestTailSeconds)
                    throw Failure { "--tail is at most 3600 seconds (an hour), not " + args[i], 2 };
            }
            else if (arg == "--format")
            {
                const auto format = next();
                if (format != "int24" && format != "float32")
                    throw Failure { "--format must be int24 or float32, not \"" + format + "\"", 2 };
                options.bitsPerSample = format == "int24" ? 24 : 32;
            }
            else if (arg == "--set")
            {
                const auto setting = next();
                // The split is at the first "=", so "mix=50" gives ("mix", "50") and a value may
                // itself contain "="; the ID is trimmed but the value is kept as typed for
                // HostedParameters::parse.
                const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
                if (!setting.contains ("=") || id.isEmpty())
                    throw Failure { "--set needs ID=VALUE, not \"" + setting + "\"", 2 };
                options.settings.emplace_back (id, setting.fromFirstOccurrenceOf ("=", false, false));
            }
            else if (arg.startsWith ("-") && arg.length() > 1)
                throw Failure { "unknown option " + arg + " (try --help)", 2 };
            else
                positional.add (arg);
        }

        // Saving a preset takes no positional arguments; rendering takes exactly INPUT and OUTPUT.
        const auto wanted = options.savePreset == juce::File() ? 2 : 0;
        if (positional.size() != wanted)
            throw Failure { wanted == 2 ? "needs an INPUT and an OUTPUT file (try --help)"
                                        : "takes no INPUT or OUTPUT with --save-preset (try --help)",
                            2 };
        // The label is required only for an .lv2 destination and otherwise ignored.
        if (isLv2Bundle (options.savePreset) && options.label.isEmpty())
            throw Failure { "an LV2 preset needs a name: --label NAME", 2 };
        if (wanted == 2)
        {
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
            // Only the name is checked; the writer always produces WAV, whatever the input format.
            if (!options.output.hasFileExtension ("wav"))
                throw Failure { "the output is written as WAV, so its name must end in .wav, not \"" +
                                    positional[1] + "\"",
                                2 };
        }
        return options;
    }

    //==============================================================================
    /** A transport that plays from the start at a fixed tempo in 4/4. */
    class FixedTempoPlayHead final : public juce::AudioPlayHead
    {
    public:
        FixedTempoPlayHead (double tempo, double rate)
            : bpm (tempo)
            , sampleRate (rate)
        {
        }

        // Built fresh from the sample counter on every call: at 48 kHz and 120 bpm, after 48000
        // samples the time is 1 s and the ppq position 1 × 120 / 60 = 2. The default TimeSignature
        // is 4/4, and the transport always reports playing.
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            const auto seconds = (double) samplePosition / sampleRate;
            info.setBpm (bpm);
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
            info.setTimeInSamples (samplePosition);
            info.setTimeInSeconds (seconds);
            info.setPpqPosition (seconds * bpm / 60.0);
            info.setIsPlaying (true);
            return info;
        }

        // Called after each processBlock, so the next block sees the position of its own first
        // sample.
        void advance (int numSamples) noexcept { samplePosition += numSamples; }

    private:
        double bpm, sampleRate;
        juce::int64 samplePosition = 0;
    };

    //==============================================================================
    juce::File bundleFolderFor (const juce::File& path)
    {
        // Accept the module inside the bundle too: walk up to the folder ending in .vst3.
        for (auto candidate = path; candidate != candidate.getParentDirectory();
             candidate = candidate.getParentDirectory())
            if (candidate.hasFileExtension ("vst3") && candidate.isDirectory())
                return candidate;
        // No folder ending in .vst3 on the way up: the path is returned as given, and loadPlugin's
        // existence check then reports it.
        return path;
    }

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& path, double sampleRate)
    {
        const auto bundle = bundleFolderFor (path);
        if (!bundle.exists())
            throw Failure { "cannot find the plug-in " + path.getFullPathName() };

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        // Only the first plug-in type found in the bundle is hosted.
        format.findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
            throw Failure { "no VST3 plug-in in " + bundle.getFullPathName() };

        juce::String error;
        // The rate given here is the input file's rate when rendering and 48 kHz when saving a
        // preset, matching the prepareToPlay calls made later.
        auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);
        if (instance == nullptr)
            throw Failure { "cannot open the plug-in " + bundle.getFullPathName() + ": " + error };
        return instance;
    }

    void loadPreset (juce::AudioPluginInstance& instance, const juce::String& path)
    {
        // Only used in messages; the path itself goes unchanged to BoundedFileReader, with "-"
        // passed through as is.
        const auto name =
            path == "-" ? juce::String ("from standard input")
                        : juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();
        juce::String whyNot;
        const auto data = BoundedFileReader::read (path, HostStateChecks::maxPresetFileBytes, whyNot);

        // An empty optional carries whyNot; a read that succeeded but returned no bytes is
        // reported separately as empty.
        if (!data.has_value() || data->isEmpty())
            throw Failure { "cannot read the preset " + name + ": " +
                            (data.has_value() ? "it is empty" : whyNot) };

        if (!RenderInputs::loadPreset (instance, *data))
            throw Failure { "cannot load the preset " + name };
    }

    void applySettings (juce::AudioPluginInstance& instance, const Options& options)
    {
        // Applied in command-line order, so a second --set of the same ID overrides the first.
        for (const auto& [id, text] : options.settings)
        {
            auto* parameter = HostedParameters::find (instance, id);
            if (parameter == nullptr)
                throw Failure { "unknown parameter ID \"" + id + "\"" };

            const auto parsed = HostedParameters::parse (*parameter, text);
            if (!parsed.has_value())
            {
                const auto texts = HostedParameters::stepTexts (*parameter);
                // For a stepped parameter the message lists its texts and the index range: three
                // texts give "0 to 2".
                throw Failure { "cannot read \"" + text + "\" as a value of " + id +
                                (texts.isEmpty()
                                     ? juce::String (" (it needs a number)")
                                     : " (one of \"" + texts.joinIntoString ("\", \"") + "\" or 0 to " +
                                           juce::String (texts.size() - 1) + ")") };
            }

            // Wrapped in a gesture as a host would for a user edit, so the change reaches the
            // plug-in as one complete edit.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parsed->normalised);
            parameter->endChangeGesture();

            // The warning shows the value actually applied, as the parameter's own text.
            if (parsed->clamped)
                std::cerr << "velk-render: " << id << "=" << text << " is out of range; clamped to "
                          << parameter->getText (parsed->normalised, 1024) << std::endl;
        }
    }

    /** Hands pending parameter changes to the plug-in's processor, as a host's next block would. */
    void deliverParameterChanges (juce::AudioPluginInstance& instance)
    {
        // At least two channels, so a plug-in reporting fewer still gets a stereo buffer;
        // processing one silent block makes the processor take the pending changes, and reset
        // clears whatever that block left behind.
        juce::AudioBuffer<float> silence (juce::jmax (2, instance.getTotalNumOutputChannels()), blockSize);
        silence.clear();
        juce::MidiBuffer midi;
        instance.processBlock (silence, midi);
        instance.reset();
    }

    //==============================================================================
    class ProgressBar
    {
    public:
        // The total is at least 1 so update never divides by zero for an empty input with no tail;
        // the bar is drawn only when standard error is a terminal.
        explicit ProgressBar (juce::int64 total)
            : totalSamples (juce::jmax<juce::int64> (1, total))
            , shown (isatty (STDERR_FILENO) != 0)
        {
        }

        void update (juce::int64 done)
        {
            // With 250 of 1000 samples done, percent is 25 and filled is 25 × 40 / 100 = 10
            // characters; redrawing only on a new percentage keeps the output small.
            const auto percent = (int) juce::jlimit<juce::int64> (0, 100, done * 100 / totalSamples);
            if (!shown || percent == lastPercent)
                return;
            lastPercent = percent;
            const auto filled = percent * barWidth / 100;
            std::cerr << "\rrendering [" << std::string ((size_t) filled, '#')
                      << std::string ((size_t) (barWidth - filled), ' ') << "] " << percent << " %"
                      << std::flush;
        }

        void finish()
        {
            // Overwrites the bar's line with spaces wider than the bar, then returns the cursor to
            // its start.
            if (shown)
                std::cerr << "\r" << std::string (barWidth + 20, ' ') << "\r" << std::flush;
        }

    private:
        static constexpr int barWidth = 40;
        juce::int64 totalSamples;
        bool shown;
        int lastPercent = -1;
    };

    /** Output written beside its destination, moved into place only once complete. */
    class PendingOutput
    {
    public:
        // A hidden sibling in the destination's own folder, so the final move does not leave that
        // folder; the random suffix keeps two runs writing the same destination from sharing a
        // temporary file.
        explicit PendingOutput (const juce::File& destination)
            : target (destination)
            , temporary (destination.getSiblingFile (
                  "." + destination.getFileName() + ".partial-" +
                  juce::String::toHexString (juce::Random::getSystemRandom().nextInt())))
        {
        }

        // Runs also while a Failure unwinds, so an aborted render leaves no partial file behind.
        ~PendingOutput()
        {
            if (!committed)
                temporary.deleteFile();
        }

        std::unique_ptr<juce::AudioFormatWriter> createWriter (double sampleRate, int numChannels,
                                                               int bitsPerSample)
        {
            auto stream = std::make_unique<juce::FileOutputStream> (temporary);
            // A destination that is a folder is refused here, before any audio is processed.
            if (target.isDirectory() || !stream->openedOk())
                throw Failure { "cannot write the output " + target.getFullPathName() };

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
            if (writer == nullptr)
                throw Failure { "cannot write a WAV file with " + juce::String (numChannels) +
                                " channels at " + juce::String (sampleRate) + " Hz" };
            // Released only after the writer exists; if createWriterFor fails, the unique_ptr
            // still owns the stream and deletes it.
            stream.release(); // now owned by the writer
            return writer;
        }

        void write (const juce::MemoryBlock& data)
        {
            if (target.isDirectory() || !temporary.replaceWithData (data.getData(), data.getSize()))
                throw Failure { "cannot write " + target.getFullPathName() };
        }

        void commit()
        {
            // Happens only after the writer has been destroyed, so the file that appears under the
            // target name is complete.
            if (!temporary.moveFileTo (target))
                throw Failure { "cannot write the output " + target.getFullPathName() };
            committed = true;
        }

    private:
        juce::File target, temporary;
        bool committed = false;
    };

    //==============================================================================
    std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& input)
    {
        if (!input.existsAsFile())
            throw Failure { "cannot find the input " + input.getFullPathName() };

        auto reader = RenderInputs::openAudio (input);
        if (reader == nullptr)
            throw Failure { "cannot read the input " + input.getFullPathName() +
                            " (WAV, AIFF or FLAC expected)" };
        // The render loop and the mono layout handle only one or two channels.
        if (reader->numChannels < 1 || reader->numChannels > 2)
            throw Failure { "the input " + input.getFullPathName() + " has " +
                            juce::String (reader->numChannels) +
                            " channels; only mono and stereo are rendered" };
        return reader;
    }

    /** Mono files go through a mono layout when the plug-in takes one, else through both stereo sides. */
    void useMonoLayoutIfMono (juce::AudioPluginInstance& instance, int inputChannels)
    {
        // Stereo and wider inputs keep the plug-in's default layout.
        if (inputChannels != 1)
            return;

        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        // The return value is ignored: if the layout is refused, render copies the mono channel
        // into every processed channel and writes only the file's single channel.
        instance.setBusesLayout (mono); // refused: the mono signal feeds both sides and the left is kept
    }

    double tailSecondsFor (const juce::AudioPluginInstance& instance, const Options& options)
    {
        if (options.tailSeconds.has_value())
            return *options.tailSeconds;
        const auto reported = instance.getTailLengthSeconds();
        // A NaN or negative report is treated like an infinite one, so rendering falls back to
        // waiting for the output to ring out.
        return std::isfinite (reported) && reported >= 0.0 ? reported
                                                           : std::numeric_limits<double>::infinity();
    }

    void render (juce::AudioPluginInstance& instance, juce::AudioFormatReader& reader, const Options& options)
    {
        const auto sampleRate = reader.sampleRate;
        const auto fileChannels = (int) reader.numChannels;
        // Large enough for the file, the plug-in's inputs and its outputs, so processBlock always
        // gets every channel it expects.
        const auto processChannels = juce::jmax (fileChannels, instance.getTotalNumOutputChannels(),
                                                 instance.getTotalNumInputChannels());
        const auto tailSeconds = tailSecondsFor (instance, options);
        // At 44.1 kHz a 2.5 s tail is 110250 samples; -1 marks the ring-out mode used in the tail
        // loop.
        const auto fixedTail =
            std::isfinite (tailSeconds) ? (juce::int64) std::llround (tailSeconds * sampleRate) : -1;

        FixedTempoPlayHead playHead (options.bpm, sampleRate);
        // The play head is set before prepareToPlay, and the settings are applied after it,
        // following any preset run has loaded, so --set values override the preset.
        instance.setPlayHead (&playHead);
        instance.prepareToPlay (sampleRate, blockSize);
        applySettings (instance, options);

        PendingOutput output (options.output);
        // Made before any processing, so an output that cannot be written fails before the render
        // starts.
        auto writer = output.createWriter (sampleRate, fileChannels, options.bitsPerSample);

        juce::AudioBuffer<float> block (processChannels, blockSize);
        juce::MidiBuffer midi;
        TailDetector ringOut (sampleRate, ringOutThresholdDecibels, ringOutHoldSeconds, ringOutCapSeconds);
        // In ring-out mode the tail's length is unknown, so the bar covers only the input and
        // stays at 100 % while the tail is rendered.
        ProgressBar progress (reader.lengthInSamples + juce::jmax<juce::int64> (0, fixedTail));

        auto processNext = [&] (int numSamples)
        {
            // The last argument keeps the allocation, so the short final block does not
            // reallocate.
            block.setSize (processChannels, numSamples, false, false, true);
            instance.processBlock (block, midi);
            // Cleared each time because the plug-in may leave events in the buffer.
            midi.clear();
            playHead.advance (numSamples);
            // The writer was made with the file's channel count, so only that many channels of the
            // processed block reach the output.
            if (!writer->writeFromAudioSampleBuffer (block, 0, numSamples))
                throw Failure { "cannot write the output " + options.output.getFullPathName() };
        };

        for (juce::int64 position = 0; position < reader.lengthInSamples; position += blockSize)
        {
            const auto numSamples =
                (int) juce::jmin<juce::int64> (blockSize, reader.lengthInSamples - position);
            block.setSize (processChannels, numSamples, false, false, true);
            block.clear();
            reader.read (&block, 0, numSamples, position, true, true);
            // A mono file feeds the same signal to every processed channel, matching the case
            // where the mono layout was refused.
            if (fileChannels == 1)
                for (int channel = 1; channel < processChannels; ++channel)
                    block.copyFrom (channel, 0, block, 0, 0, numSamples);
            processNext (numSamples);
            progress.update (position + numSamples);
        }

        juce::int64 tailDone = 0;
        // A fixed tail counts samples; otherwise the loop runs until the detector, fed the
        // plug-in's output, says the signal has stayed quiet long enough or the cap is reached.
        while (fixedTail >= 0 ? tailDone < fixedTail : !ringOut.isFinished())
        {
            const auto numSamples =
                (int) (fixedTail >= 0 ? juce::jmin<juce::int64> (blockSize, fixedTail - tailDone)
                                      : blockSize);
            block.setSize (processChannels, numSamples, false, false, true);
            block.clear();
            processNext (numSamples);
            // Observes after processNext, when the block holds the plug-in's output rather than
            // the silence fed in.
            ringOut.observe (block, numSamples);
            tailDone += numSamples;
            progress.update (reader.lengthInSamples + tailDone);
        }

        instance.releaseResources();
        // The play head is a local, so the instance must stop pointing at it before this function
        // returns.
        instance.setPlayHead (nullptr);
        // The WAV header is only complete once the writer is destroyed, so this must come before
        // commit.
        writer.reset(); // flushes the header before the file moves into place
        progress.finish();
        output.commit();
    }

    void saveLv2Preset (const juce::MemoryBlock& presetImage, const Options& options)
    {
        // Both steps return an empty block when there is nothing usable, which is reported just
        // below.
        const auto state = Lv2Presets::withoutVst3ClientTrailer (Lv2Presets::componentStateOf (presetImage));
        if (state.isEmpty())
            throw Failure { "the plug-in gave no state for the LV2 preset" };
        if (juce::String whyNot;
            !Lv2Presets::writeToBundle (options.savePreset, VELK_LV2_URI, options.label, state, whyNot))
            throw Failure { "cannot write the LV2 preset \"" + options.label + "\" into " +
                            options.savePreset.getFullPathName() +
                            (whyNot.isEmpty() ? juce::String() : ": " + whyNot) };
    }

    void savePreset (juce::AudioPluginInstance& instance, const Options& options)
    {
        // The same rate that run opened the plug-in with for saving.
        instance.prepareToPlay (48000.0, blockSize);
        applySettings (instance, options);
        // Without this block the saved preset could miss changes that the processor had not yet
        // taken.
        deliverParameterChanges (instance);

        const auto image = RenderInputs::presetOf (instance);
        if (image.isEmpty())
            throw Failure { "the plug-in gave no preset data" };

        if (isLv2Bundle (options.savePreset))
        {
            saveLv2Preset (image, options);
            return;
        }

        // A .vstpreset goes through the same temporary-file-then-move path as a rendered WAV.
        PendingOutput output (options.savePreset);
        output.write (image);
        output.commit();
    }

    int run (const juce::StringArray& args)
    {
        const auto options = parseCommandLine (args);

        if (options.savePreset != juce::File())
        {
            // The preset is loaded before savePreset applies the --set values, so those values win
            // over the preset's.
            auto instance = loadPlugin (options.plugin, 48000.0);
            if (options.preset.isNotEmpty())
                loadPreset (*instance, options.preset);
            savePreset (*instance, options);
            return 0;
        }

        auto reader = openInput (options.input);
        auto instance = loadPlugin (options.plugin, reader->sampleRate);
        // The layout is chosen before the preset loads and before render prepares the plug-in.
        useMonoLayoutIfMono (*instance, (int) reader->numChannels);
        if (options.preset.isNotEmpty())
            loadPreset (*instance, options.preset);
        render (*instance, *reader, options);
        return 0;
    }
} // namespace

int main (int argc, char* argv[])
{
    // Keeps JUCE's message thread infrastructure alive for the whole run, which hosting a plug-in
    // needs.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    // Arguments are read as UTF-8, skipping the program name.
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    try
    {
        return run (args);
    }
    catch (const Failure& failure)
    {
        // Help and version arrive here as Failures with exit code 0 and are printed to standard
        // output without a prefix.
        if (failure.exitCode == 0)
        {
            std::cout << failure.message;
            return 0;
        }
        std::cerr << "velk-render: " << failure.message << std::endl;
        return failure.exitCode;
    }
}
