// End-to-end tests of velk-render: small generated files rendered through the built VST3 bundle by the
// built tool, run as a separate process as a user would.

#include "state/HostStateChecks.h"
#include "support/StateDocuments.h"
#include "support/TestPaths.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#if VELK_RENDER_TOOL_BUILT

namespace
{
    // The rate of every generated input. The outputs are checked against it, so the tool must keep
    // the input's rate.
    constexpr double rate = 44100.0;
    // 2205 = 0.05 × 44100 samples.
    constexpr int impulseAt = 2205; // 50 ms in

    // An exit code of -1 with empty output means the process could not be started.
    struct RunResult
    {
        int exitCode = -1;
        juce::String output;
    };

    // Runs the built tool as its own process with the given arguments. ChildProcess::start
    // captures stdout and stderr by default, and readAllProcessOutput returns once the output
    // closes. The wait for exit is then bounded at 60 s.
    RunResult runRender (const juce::StringArray& args)
    {
        juce::StringArray command { TestPaths::renderExecutable().getFullPathName() };
        command.addArray (args);
        juce::ChildProcess process;
        // A failed start returns the default RunResult.
        if (!process.start (command))
            return {};
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);

        // Debug builds of the framework announce its version; that is not the tool speaking.
        juce::StringArray lines;
        // Drops blank lines as well, because some tests compare the whole output exactly: one
        // line, or an empty string.
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.isNotEmpty() && !line.startsWith ("JUCE v"))
                lines.add (line);
        // The exit code is unsigned in JUCE. It is cast to int so that comparisons with 0, 1, 2
        // and the default -1 read directly.
        return { (int) process.getExitCode(), lines.joinIntoString ("\n") };
    }

    // Gives each test its own empty folder. The TemporaryFile only supplies a unique name, SetUp
    // creates the directory there, and TearDown removes it with everything in it.
    class RenderToolTest : public ::testing::Test
    {
    protected:
        juce::TemporaryFile folderName;
        // Members are initialised in declaration order, so this has to come after folderName,
        // whose file it reads.
        juce::File folder = folderName.getFile();

        void SetUp() override { ASSERT_TRUE (folder.createDirectory().wasOk()); }
        void TearDown() override { folder.deleteRecursively(); }

        // Writes a 32-bit float WAV at 44.1 kHz with 0.5 on every channel at impulseAt and silence
        // elsewhere. The default length is 0.5 s, which is 22050 frames. The file name carries the
        // channel count, and its "impulse" prefix keeps it out of leftovers().
        juce::File impulseFile (int channels, double seconds = 0.5)
        {
            auto file = folder.getChildFile ("impulse" + juce::String (channels) + ".wav");
            juce::AudioBuffer<float> buffer (channels, (int) (seconds * rate));
            buffer.clear();
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, impulseAt, 0.5f);

            writeFloatWav (file, buffer);
            return file;
        }

        // What readBack takes from a WAV: the samples as floats, and the header's rate, sample
        // size and whether its format code means IEEE float.
        struct Rendered
        {
            juce::AudioBuffer<float> audio;
            double sampleRate = 0.0;
            int bitsPerSample = 0;
            bool usesFloat = false;
        };

        // WAV files are written and read here by hand, independently of the framework code the tool uses.
        static void writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
        {
            const auto channels = buffer.getNumChannels();
            // The data is frames × channels × 4 bytes. The RIFF size adds 36: 4 for "WAVE", 24 for
            // the fmt chunk and 8 for the data chunk's header. Example: stereo at 0.5 s gives
            // 22050 × 2 × 4 = 176400 data bytes and a RIFF size of 176436.
            const auto dataBytes = (juce::uint32) (buffer.getNumSamples() * channels * 4);
            juce::MemoryOutputStream out;
            out.write ("RIFF", 4);
            out.writeInt ((int) (36 + dataBytes));
            out.write ("WAVEfmt ", 8);
            out.writeInt (16);
            out.writeShort (3); // IEEE float
            out.writeShort ((short) channels);
            // The byte rate, then the block align: rate × channels × 4 bytes per second and
            // channels × 4 bytes per frame.
            out.writeInt ((int) rate);
            out.writeInt ((int) rate * channels * 4);
            out.writeShort ((short) (channels * 4));
            out.writeShort (32);
            out.write ("data", 4);
            out.writeInt ((int) dataBytes);
            // Frames are interleaved, with every channel of sample i before sample i + 1. JUCE's
            // stream writes integers and floats little-endian, as WAV requires.
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                for (int c = 0; c < channels; ++c)
                    out.writeFloat (buffer.getSample (c, i));
            file.replaceWithData (out.getData(), out.getDataSize());
        }

        // Parses just enough RIFF/WAVE for the tool's outputs. It walks the chunks, takes the fmt
        // fields, and decodes the data as 32-bit float or 24-bit integer. A file that does not
        // start with RIFF gives an empty Rendered, whose zero channels fail the checks.
        static Rendered readBack (const juce::File& file)
        {
            Rendered result;
            juce::MemoryBlock data;
            file.loadFileAsData (data);
            juce::MemoryInputStream in (data, false);
            char id[5] {};
            if (in.read (id, 4) != 4 || juce::String (id) != "RIFF")
                return result;
            // Skips the RIFF size and the WAVE form type.
            in.readInt();
            in.read (id, 4);

            int format = 0, channels = 0;
            while (!in.isExhausted())
            {
                in.read (id, 4);
                const auto size = in.readInt();
                // Chunks are padded to an even length, so an odd size is followed by one extra
                // byte. Example: size 17 with the body at position 100 puts the next header at
                // 118.
                const auto next = in.getPosition() + size + (size & 1);
                if (juce::String (id) == "fmt ")
                {
                    format = in.readShort();
                    channels = in.readShort();
                    result.sampleRate = in.readInt();
                    in.readInt();
                    in.readShort();
                    result.bitsPerSample = in.readShort();
                    // readShort gives a signed value, so the extensible tag is compared as a
                    // short. After the 16 basic bytes come cbSize, the valid bits and the channel
                    // mask (8 bytes, skipped). The sub-format's first two bytes then hold the real
                    // format code.
                    if (format == (short) 0xfffe && size >= 40) // extensible: the sub-format follows
                    {
                        in.setPosition (in.getPosition() + 8);
                        format = in.readShort();
                    }
                    result.usesFloat = format == 3;
                }
                else if (juce::String (id) == "data" && channels > 0 && result.bitsPerSample > 0)
                {
                    // Only two layouts are decoded. Any sample that is not float is read as three
                    // bytes, which matches the int24 output the tests ask for.
                    const auto bytes = result.bitsPerSample / 8;
                    // The frame count comes from the chunk size. Example: 264600 bytes of stereo
                    // 24-bit data gives 264600 / 6 = 44100 frames.
                    const auto frames = size / (bytes * channels);
                    result.audio.setSize (channels, frames);
                    for (int i = 0; i < frames; ++i)
                        for (int c = 0; c < channels; ++c)
                        {
                            if (result.usesFloat)
                                result.audio.setSample (c, i, in.readFloat());
                            else
                            {
                                unsigned char b[3] {};
                                in.read (b, 3);
                                // The three little-endian bytes fill the top 24 bits of a 32-bit
                                // word, and the shift right by 8 brings them down with the sign
                                // kept. Example: bytes 00 00 80 give 0x80000000 >> 8 = -8388608,
                                // and dividing by 2^23 gives -1.0.
                                const auto value =
                                    (int) (((juce::uint32) b[0] << 8) | ((juce::uint32) b[1] << 16) |
                                           ((juce::uint32) b[2] << 24)) >>
                                    8;
                                result.audio.setSample (c, i, (float) value / 8388608.0f);
                            }
                        }
                }
                // Always continues from the chunk's recorded end, so unknown chunks and unread fmt
                // fields are skipped.
                in.setPosition (next);
            }
            return result;
        }

        /** The sample index of the loudest sample after the dry impulse. */
        static int loudestAfterImpulse (const juce::AudioBuffer<float>& audio)
        {
            // Starts 8 samples past the impulse so the dry impulse itself is not picked. Only a
            // strictly louder sample replaces the current one, so a tie keeps the earlier index.
            // Only channel 0 is searched.
            int loudest = impulseAt + 8;
            for (int i = loudest; i < audio.getNumSamples(); ++i)
                if (std::abs (audio.getSample (0, i)) > std::abs (audio.getSample (0, loudest)))
                    loudest = i;
            return loudest;
        }

        // The names of files in the folder other than the generated inputs, sorted
        // case-sensitively, so a test can check that exactly its intended outputs exist.
        // Directories are not listed.
        juce::StringArray leftovers() const
        {
            juce::StringArray names;
            for (const auto& file :
                 folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
                if (!file.getFileName().startsWith ("impulse"))
                    names.add (file.getFileName());
            names.sort (false);
            return names;
        }
    };
} // namespace

// A 0.5 s input with --tail 0.25 must come back as 0.75 × 44100 = 33075 frames, with the input's
// channels and rate and the requested sample format.
TEST_F (RenderToolTest, KeepsRateChannelsAndLengthInEitherFormat)
{
    struct Case
    {
        int channels;
        const char* format;
        int bits;
        bool isFloat;
    };
    for (const auto& c :
         { Case { 1, "int24", 24, false }, Case { 2, "float32", 32, true }, Case { 2, "int24", 24, false } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + c.format);
        // Every case uses the same output name. The later cases must overwrite the earlier file,
        // and leftovers() must still find only that one file.
        const auto output = folder.getChildFile ("out.wav");
        const auto run = runRender ({ impulseFile (c.channels).getFullPathName(), output.getFullPathName(),
                                      "--format", c.format, "--tail", "0.25" });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto rendered = readBack (output);
        EXPECT_EQ (rendered.audio.getNumChannels(), c.channels);
        EXPECT_EQ (rendered.sampleRate, rate);
        EXPECT_EQ (rendered.bitsPerSample, c.bits);
        EXPECT_EQ (rendered.usesFloat, c.isFloat);
        EXPECT_EQ (rendered.audio.getNumSamples(), (int) (0.75 * rate));
        EXPECT_EQ (leftovers(), juce::StringArray { "out.wav" });
    }
}

// Each case renders a stereo impulse with feedback 0. The loudest sample after the impulse must
// sit at the expected delay, within 2 samples.
TEST_F (RenderToolTest, EchoLandsWhereTheSettingsPutIt)
{
    struct Case
    {
        juce::StringArray settings;
        double delaySeconds;
    };
    // The beat cases work out as follows. At 100 BPM a quarter note is 0.6 s, so a dotted eighth
    // is 0.3 × 1.5 = 0.45 s. At 150 BPM a quarter is 0.4 s, and the expected 0.2 s is half of it,
    // reached with both choices given by number.
    const Case cases[] = {
        { { "--set", "delayTime=100", "--set", "feedback=0" }, 0.100 },
        { { "--set", "delayTime=250 ms", "--set", "feedback=0" }, 0.250 },
        { { "--set", "delayMode=Beats", "--set", "delayBeats=1/8 .", "--bpm", "100", "--set", "feedback=0" },
          0.450 },
        { { "--set", "delayMode=1", "--set", "delayBeats=3", "--bpm", "150", "--set", "feedback=0" }, 0.200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.settings.joinIntoString (" "));
        const auto output = folder.getChildFile ("echo.wav");
        juce::StringArray args { impulseFile (2).getFullPathName(), output.getFullPathName(), "--tail",
                                 "0.6" };
        args.addArray (c.settings);
        const auto run = runRender (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // Example: 100 ms gives 2205 + lround(0.1 × 44100) = 2205 + 4410 = 6615.
        const auto expected = impulseAt + (int) std::lround (c.delaySeconds * rate);
        EXPECT_NEAR (loudestAfterImpulse (readBack (output).audio), expected, 2);
    }
}

TEST_F (RenderToolTest, DefaultTailRingsOutAndStops)
{
    const auto output = folder.getChildFile ("tail.wav");
    const auto run = runRender ({ impulseFile (2).getFullPathName(), output.getFullPathName(), "--set",
                                  "delayTime=200", "--set", "feedback=50" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Halving per repeat, the echoes fall below -90 dBFS after about 15 repeats (3 s); then half a
    // second of quiet ends the file, far before the 30 s cap.
    const auto seconds = readBack (output).audio.getNumSamples() / rate;
    // These bounds apply to the whole file: 0.5 s of input, then a tail of between 2.5 and 6 s
    // chosen by the tool, since no --tail is given.
    EXPECT_GT (seconds, 0.5 + 2.5);
    EXPECT_LT (seconds, 0.5 + 6.0);
}

// Out-of-range values do not fail the run. Each clamped setting prints one message naming the
// value and the limit it became, and the output is still written.
TEST_F (RenderToolTest, OutOfRangeValueIsClampedAndSaidSo)
{
    const auto output = folder.getChildFile ("clamped.wav");
    const auto run = runRender ({ impulseFile (2).getFullPathName(), output.getFullPathName(), "--tail", "0",
                                  "--set", "delayTime=5000", "--set", "delayBeats=99", "--set",
                                  "feedback=100", "--set", "mix=100", "--set", "outputGain=-12.5" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("delayTime=5000 is out of range; clamped to 2000.0 ms")) << run.output;
    EXPECT_TRUE (run.output.contains ("delayBeats=99 is out of range; clamped to 1/8 T")) << run.output;
    EXPECT_TRUE (run.output.contains ("feedback=100 is out of range; clamped to 95 %")) << run.output;
    EXPECT_TRUE (run.output.contains ("outputGain=-12.5 is out of range; clamped to -12.0 dB")) << run.output;
    // A value exactly at the end of its range is not reported.
    EXPECT_FALSE (run.output.contains ("mix="))
        << "100 % is the top of the mix, not beyond it: " << run.output;
    EXPECT_TRUE (output.existsAsFile());
}

namespace
{
    /** A stereo AIFF of a few frames whose header claims the given sample size. */
    juce::MemoryBlock aiffWithSampleSize (int bitsPerSample)
    {
        // The COMM body: 2 channels, 4 frames, the sample size under test, then the 10-byte
        // extended-precision rate.
        juce::MemoryOutputStream comm, out;
        comm.writeShortBigEndian (2);
        comm.writeIntBigEndian (4);
        comm.writeShortBigEndian ((short) bitsPerSample);
        const unsigned char rate44k1[] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
        comm.write (rate44k1, sizeof (rate44k1));

        // 64 bytes of zeroed sample data, which does not have to agree with the frame count and
        // sample size in the header.
        const int dataBytes = 64;
        out.write ("FORM", 4);
        // The FORM size counts everything after it. That is "AIFF" (4), the COMM header (8) and
        // body, the SSND header (8), the SSND offset and block size (8), and the data.
        out.writeIntBigEndian (4 + 8 + (int) comm.getDataSize() + 8 + 8 + dataBytes);
        out.write ("AIFFCOMM", 8);
        out.writeIntBigEndian ((int) comm.getDataSize());
        out << comm.getMemoryBlock();
        out.write ("SSND", 4);
        out.writeIntBigEndian (8 + dataBytes);
        // The SSND offset and block size are both 0, so the samples start right after them.
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
        out.writeRepeatedByte (0, (size_t) dataBytes);
        return out.getMemoryBlock();
    }

    /** A stereo 16-bit WAV whose "smpl" chunk claims far more bytes than the file holds. */
    juce::MemoryBlock wavWithOverlongSamplerChunk()
    {
        // The RIFF size covers "WAVE" (4), the fmt chunk with its header (24), the smpl header (8)
        // and the 16 bytes that follow. The smpl chunk's own size field claims far more than those
        // 16 bytes.
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt (4 + 24 + 8 + 16);
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);   // PCM
        out.writeShort (2);   // channels
        out.writeInt (44100); // rate
        out.writeInt (44100 * 4);
        out.writeShort (4);  // bytes per frame
        out.writeShort (16); // bits
        out.write ("smpl", 4);
        out.writeInt (0x61746164); // 1.6 GB
        out.writeRepeatedByte (0x7f, 16);
        return out.getMemoryBlock();
    }
} // namespace

// Every failure must exit with its code and print a single line that starts with the tool's name
// and gives the reason. It must leave no output behind, and the folder must still hold exactly the
// prepared inputs after each case.
TEST_F (RenderToolTest, FailuresLeaveNothingBehindAndSayWhatWentWrong)
{
    const auto garbage = folder.getChildFile ("garbage.wav");
    garbage.replaceWithText ("this is no audio file");
    const auto output = folder.getChildFile ("never.wav");
    // Created before the cases run, so the impulse input exists for all of them; leftovers()
    // ignores it by name.
    const auto input = impulseFile (2).getFullPathName();
    // JUCE's AIFF reader would loop for ever on frames larger than its buffer.
    const auto oversizedSamples = folder.getChildFile ("oversized-samples.aiff");
    const auto oversizedSamplesData = aiffWithSampleSize (32767);
    oversizedSamples.replaceWithData (oversizedSamplesData.getData(), oversizedSamplesData.getSize());
    // JUCE's WAV reader would allocate and walk the 1.6 GB the chunk claims.
    const auto overlongChunk = folder.getChildFile ("overlong-chunk.wav");
    const auto overlongChunkData = wavWithOverlongSamplerChunk();
    overlongChunk.replaceWithData (overlongChunkData.getData(), overlongChunkData.getSize());
    const auto folderNamedLikeAWav = folder.getChildFile ("taken.wav");
    // A directory under the output's name, so writing must fail even though the name ends in .wav.
    ASSERT_TRUE (folderNamedLikeAWav.createDirectory());
    // Accepted once, it saved into 75 815 bytes that no load takes: refused whole now.
    const auto unreopenable = folder.getChildFile ("unreopenable.state");
    const auto unreopenableData = StateDocuments::mixRepeatedWithEmoji (247);
    unreopenable.replaceWithData (unreopenableData.data(), unreopenableData.size());

    struct Case
    {
        juce::StringArray args;
        const char* message;
        int exitCode = 1; // 2 for a command line that makes no sense
    };
    // Exit code 1 is for inputs, presets and outputs that cannot be used. Only the last two cases,
    // a tail beyond the limit and an output not ending in .wav, are command-line errors with code
    // 2.
    const Case cases[] = {
        { { folder.getChildFile ("missing.wav").getFullPathName(), output.getFullPathName() },
          "cannot find the input" },
        { { garbage.getFullPathName(), output.getFullPathName() }, "cannot read the input" },
        { { oversizedSamples.getFullPathName(), output.getFullPathName() }, "cannot read the input" },
        { { overlongChunk.getFullPathName(), output.getFullPathName() }, "cannot read the input" },
        { { input, output.getFullPathName(), "--set", "delayTimes=100" },
          "unknown parameter ID \"delayTimes\"" },
        { { input, output.getFullPathName(), "--set", "delayTime=fast" },
          "cannot read \"fast\" as a value of delayTime" },
        { { input, output.getFullPathName(), "--set", "delayBeats=1/3" },
          "cannot read \"1/3\" as a value of delayBeats" },
        { { input, output.getFullPathName(), "--set", "delayMode=beats" },
          "cannot read \"beats\" as a value of delayMode" },
        { { input, folder.getChildFile ("no/such/folder/out.wav").getFullPathName() },
          "cannot write the output" },
        { { input, folderNamedLikeAWav.getFullPathName() }, "cannot write the output" },
        { { input, output.getFullPathName(), "--preset", garbage.getFullPathName() + ".none" },
          "cannot read the preset" },
        // Its chunk list points before the data; the VST3 SDK's reader would read there.
        { { input, output.getFullPathName(), "--preset",
            TestPaths::sourceDir()
                .getChildFile ("tests/fuzz/render-corpus/vstpreset-chunk-offset-before-the-data")
                .getFullPathName() },
          "cannot load the preset" },
        { { input, output.getFullPathName(), "--preset", unreopenable.getFullPathName() },
          "cannot load the preset" },
        { { input, output.getFullPathName(), "--tail", "1e9" }, "--tail is at most 3600 seconds", 2 },
        { { input, folder.getChildFile ("out.mp3").getFullPathName() }, "its name must end in .wav", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runRender (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.output.startsWith ("velk-render: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // After trimming, no newline may remain: the message is one line.
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
        EXPECT_FALSE (output.exists());
        EXPECT_FALSE (folder.getChildFile ("out.mp3").exists());
        // Only files are listed, so the taken.wav directory is absent, and the impulse input is
        // skipped by name.
        EXPECT_EQ (leftovers(), juce::StringArray ({ "garbage.wav", "overlong-chunk.wav",
                                                     "oversized-samples.aiff", "unreopenable.state" }));
    }
}

// The first line must be the tool's name and version. The licence line may be any line after it.
TEST_F (RenderToolTest, PrintsItsVersionAndLicence)
{
    const auto run = runRender ({ "--version" });
    EXPECT_EQ (run.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    EXPECT_EQ (lines[0], "velk-render 1.0.0");
    const auto licence = "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.";
    EXPECT_TRUE (lines.contains (licence)) << run.output;
}

TEST_F (RenderToolTest, ANumberForFeedbackOrMixIsAPercentageAsTheyAreShown)
{
    // "feedback=30 %" once saved 0.95 (30 read as a fraction and clamped) and "mix=50 %" saved 1.
    struct Case
    {
        const char* setting;
        const char* id;
        double saved;
    };
    const Case cases[] = {
        { "feedback=30", "feedback", 0.30 },  { "feedback=30 %", "feedback", 0.30 },
        { "mix=50 %", "mix", 0.50 },          { "mix=75", "mix", 0.75 },
        { "feedback=0.5", "feedback", 0.01 }, // a number is a percentage however small: 0.5 % is 1 %
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setting);
        const auto preset = folder.getChildFile ("Typed.vstpreset");
        // With no input or output, --save-preset writes only the state of the given settings. A
        // clean run prints nothing.
        const auto save = runRender ({ "--save-preset", preset.getFullPathName(), "--set", c.setting });
        ASSERT_EQ (save.exitCode, 0) << save.output;
        EXPECT_TRUE (save.output.isEmpty()) << save.output;

        // The state's XML, inside the binary preset, names each parameter, then its value.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (preset.loadFileAsData (bytes));
        const std::string state (static_cast<const char*> (bytes.getData()), bytes.getSize());
        // Takes the value as the text between the quote after value= and the next quote. Example:
        // id="mix" value="0.5" yields 0.5, which is read with stod and compared within 1e-6.
        const auto entry = "id=\"" + std::string (c.id) + "\" value=\"";
        const auto at = state.find (entry);
        ASSERT_NE (at, std::string::npos) << "no " << entry;
        const auto saved =
            state.substr (at + entry.size(), state.find ('"', at + entry.size()) - at - entry.size());
        EXPECT_NEAR (std::stod (saved), c.saved, 1.0e-6) << saved;
    }
}

TEST_F (RenderToolTest, SavedPresetOrItsRawStateBringsItsSettingsBack)
{
    const auto preset = folder.getChildFile ("Short.vstpreset");
    const auto save = runRender (
        { "--save-preset", preset.getFullPathName(), "--set", "delayTime=300", "--set", "feedback=0" });
    ASSERT_EQ (save.exitCode, 0) << save.output;

    // The component state a host stores in its project: the preset's first chunk, after the 48-byte header.
    juce::MemoryBlock image;
    preset.loadFileAsData (image);
    ASSERT_GT (image.getSize(), 48u);
    // The file is read as a string here only to check the 4-byte magic at its start.
    ASSERT_TRUE (preset.loadFileAsString().startsWith ("VST3"));
    // A .vstpreset header is 48 bytes, and its last 8 (at offset 40) are the little-endian offset
    // of the chunk list. The state is taken as the bytes from 48 up to that offset. Example: a
    // list at 1048 gives a 1000-byte state.
    const auto stateSize =
        (size_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (image.getData()) + 40) - 48;
    const auto rawState = folder.getChildFile ("Short.state");
    rawState.replaceWithData (static_cast<const char*> (image.getData()) + 48, stateSize);

    // Both the full preset and the bare state must bring back delayTime 300, which puts the echo
    // at 2205 + 13230 = 15435.
    for (const auto& file : { preset, rawState })
    {
        SCOPED_TRACE (file.getFileName());
        const auto output = folder.getChildFile ("preset.wav");
        const auto run = runRender ({ impulseFile (2).getFullPathName(), output.getFullPathName(), "--tail",
                                      "0.5", "--preset", file.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_NEAR (loudestAfterImpulse (readBack (output).audio), impulseAt + (int) (0.3 * rate), 2);
    }
}

TEST_F (RenderToolTest, PresetAttributesNamedLikeBinaryAreSavedBackAsTheirText)
{
    // The framework's own XML conversion allocated the size before the dot of an attribute named
    // "base64:...": -1 refused the preset, 2^31 - 1 took a minute and 4 GB.
    for (const auto& c : StateDocuments::attributesNamedLikeBinary())
    {
        SCOPED_TRACE (c.what);
        const auto state = folder.getChildFile ("named.state");
        const auto saved = folder.getChildFile ("Resaved.vstpreset");
        state.replaceWithData (c.block.data(), c.block.size());

        const auto run =
            runRender ({ "--preset", state.getFullPathName(), "--save-preset", saved.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        juce::MemoryBlock image;
        ASSERT_TRUE (saved.loadFileAsData (image));
        const std::string bytes (static_cast<const char*> (image.getData()), image.getSize());
        // The re-saved preset must contain the attribute in its text form, preceded by a space as
        // it is inside an XML tag.
        EXPECT_NE (bytes.find (" " + c.attribute), std::string::npos);
    }
}

TEST_F (RenderToolTest, PresetsAreReadAsFilesOfAtMostOnePresetOrFromStandardInput)
{
    const auto saved = folder.getChildFile ("Short.vstpreset");
    ASSERT_EQ (runRender ({ "--save-preset", saved.getFullPathName(), "--set", "mix=25" }).exitCode, 0);
    const auto resaved = folder.getChildFile ("Resaved.vstpreset");
    // Paths are single-quoted for bash, so spaces in them survive the command line.
    const auto quoted = [] (const juce::File& file) { return file.getFullPathName().quoted ('\''); };
    // The state's XML inside the binary preset names mix, then its value.
    const auto resavedMix = [&]
    {
        juce::MemoryBlock image;
        resaved.loadFileAsData (image);
        // Deletes the re-saved file once it is read, so every later case starts with no output.
        // The resaved.exists() checks below depend on that.
        resaved.deleteFile();
        const std::string bytes (static_cast<const char*> (image.getData()), image.getSize());
        const std::string key = "id=\"mix\" value=\"";
        const auto at = bytes.find (key);
        return at == std::string::npos
                   ? std::string()
                   : bytes.substr (at + key.size(), bytes.find ('"', at + key.size()) - at - key.size());
    };

    // A shell user's ways of handing a preset over a pipe.
    for (const auto& command : { "--preset - < " + quoted (saved), "--preset /dev/stdin < " + quoted (saved),
                                 "--preset <(cat " + quoted (saved) + ")" })
    {
        SCOPED_TRACE (command);
        juce::ChildProcess shell;
        // Runs through bash for its redirection and process substitution. "-" and /dev/stdin both
        // read standard input, and <(...) hands over a pipe under a /dev/fd path.
        ASSERT_TRUE (
            shell.start (juce::StringArray { "bash", "-c",
                                             TestPaths::renderExecutable().getFullPathName().quoted ('\'') +
                                                 " " + command + " --save-preset " + quoted (resaved) }));
        const auto output = shell.readAllProcessOutput();
        ASSERT_EQ (shell.getExitCode(), 0u) << output;
        // mix=25 is saved as 0.25, and it must survive each round trip through a pipe.
        EXPECT_EQ (resavedMix(), "0.25");
    }

    // Files that are no preset file: each refused at once, by name and reason, without reading it whole.
    const auto fifo = folder.getChildFile ("no-writer.vstpreset");
    // A FIFO with no writer, which would block whoever opens it for reading. The tool must refuse
    // it by its type instead.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto sparse = folder.getChildFile ("sparse.vstpreset");
    ASSERT_TRUE (sparse.create());
    // The cast applies before the shift, so 100 << 30 is computed in off_t rather than overflowing
    // an int.
    ASSERT_EQ (truncate (sparse.getFullPathName().toRawUTF8(), (off_t) 100 << 30), 0); // 100 GB, no blocks
    const auto oneByteTooMany = folder.getChildFile ("large.vstpreset");
    // A file of the limit plus one byte is refused by size. A file of exactly the limit passes the
    // size check and fails later, when it is loaded, so the two files pin the limit from both
    // sides.
    oneByteTooMany.replaceWithText (
        juce::String::repeatedString ("x", (int) HostStateChecks::maxPresetFileBytes + 1));
    const auto largest = folder.getChildFile ("largest.vstpreset");
    largest.replaceWithText (juce::String::repeatedString ("x", (int) HostStateChecks::maxPresetFileBytes));
    // The message spells out the limit, so it must change together with
    // HostStateChecks::maxPresetFileBytes.
    const auto tooLarge = "larger than 133 296 bytes";

    // 1 025 attributes on a root written as an empty-element tag, as a raw state and inside a .vstpreset:
    // refusing the last attribute once crashed the reader.
    const auto emptyRootPastTheLimit = StateDocuments::block ("<Brevane" +
                                                              []
                                                              {
                                                                  std::string a;
                                                                  // i runs from 0 to 1024 inclusive, giving 1025
                                                                  // attributes, a0 to a1024, each with an empty value.
                                                                  for (int i = 0; i <= 1024; ++i)
                                                                      a +=
                                                                          " a" + std::to_string (i) + "=\"\"";
                                                                  return a;
                                                              }() +
                                                              "/>");
    const auto rawHostile = folder.getChildFile ("hostile.state");
    rawHostile.replaceWithData (emptyRootPastTheLimit.data(), emptyRootPastTheLimit.size());
    const auto presetHostile = folder.getChildFile ("hostile.vstpreset");
    {
        // Wraps the hostile state in a .vstpreset. The first 40 header bytes come from a real
        // preset, then the list offset (48 + size), the state, and a one-entry list naming "Comp"
        // at offset 48 with the state's size. Example: a 20000-byte state puts the list at 20048.
        juce::MemoryBlock image;
        ASSERT_TRUE (saved.loadFileAsData (image));
        const auto size = (juce::int64) emptyRootPastTheLimit.size();
        juce::MemoryOutputStream out;
        out.write (image.getData(), 40); // "VST3", the version and the class ID
        out.writeInt64 (48 + size);
        out.write (emptyRootPastTheLimit.data(), emptyRootPastTheLimit.size());
        out.write ("List", 4);
        out.writeInt (1);
        out.write ("Comp", 4);
        out.writeInt64 (48);
        out.writeInt64 (size);
        presetHostile.replaceWithData (out.getData(), out.getDataSize());
    }

    struct Case
    {
        juce::String path;
        juce::String reason;
    };
    // Reasons that do not start with "cannot" get "cannot read the preset " put in front by the
    // check below. The type and size refusals are read errors, while the last three files pass
    // reading and fail loading.
    const Case cases[] = {
        { "/dev/zero", "cannot read the preset /dev/zero: not a regular file" },
        { fifo.getFullPathName(),
          "cannot read the preset " + fifo.getFullPathName() + ": not a regular file" },
        { folder.getFullPathName(),
          "cannot read the preset " + folder.getFullPathName() + ": not a regular file" },
        { sparse.getFullPathName(), "cannot read the preset " + sparse.getFullPathName() + ": " + tooLarge },
        { oneByteTooMany.getFullPathName(), oneByteTooMany.getFullPathName() + ": " + tooLarge },
        { largest.getFullPathName(), "cannot load the preset " + largest.getFullPathName() },
        { rawHostile.getFullPathName(), "cannot load the preset " + rawHostile.getFullPathName() },
        { presetHostile.getFullPathName(), "cannot load the preset " + presetHostile.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto run = runRender ({ "--preset", c.path, "--save-preset", resaved.getFullPathName() });
        EXPECT_EQ (run.exitCode, 1);
        // An exact comparison: the whole output is the one prefixed line.
        EXPECT_EQ (run.output,
                   "velk-render: " +
                       (c.reason.startsWith ("cannot") ? c.reason : "cannot read the preset " + c.reason));
        EXPECT_FALSE (resaved.exists());
    }

    // The LV2 bundle's manifest is read the same way before a preset is added to it.
    const auto bundle = folder.getChildFile ("Mine.lv2");
    ASSERT_TRUE (bundle.createDirectory());
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    // A FIFO in place of the manifest. Adding a preset must refuse it rather than block reading
    // it, and must not write the preset's own file.
    ASSERT_EQ (mkfifo (manifest.getFullPathName().toRawUTF8(), 0600), 0);
    const auto run = runRender ({ "--save-preset", bundle.getFullPathName(), "--label", "One" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.endsWith (manifest.getFullPathName() + " is not a regular file")) << run.output;
    EXPECT_FALSE (bundle.getChildFile ("one.ttl").exists());
}

TEST_F (RenderToolTest, Lv2PresetHoldsThePluginsOwnStateAndBringsItsSettingsBack)
{
    const auto bundle = folder.getChildFile ("Mine.lv2");
    const auto vstPreset = folder.getChildFile ("Short.vstpreset");
    const juce::StringArray settings { "--set", "delayTime=300", "--set", "feedback=0" };
    // Four saves: a .vstpreset, then the same label twice into one LV2 bundle with another label
    // between. The manifest must replace the label's entry rather than add a second one.
    for (const auto& destination :
         { juce::StringArray { "--save-preset", vstPreset.getFullPathName() },
           juce::StringArray { "--save-preset", bundle.getFullPathName(), "--label", "Short \"One\"" },
           juce::StringArray { "--save-preset", bundle.getFullPathName(), "--label", "Other" },
           juce::StringArray { "--save-preset", bundle.getFullPathName(), "--label", "Short \"One\"" } })
    {
        auto args = destination;
        args.addArray (settings);
        const auto save = runRender (args);
        ASSERT_EQ (save.exitCode, 0) << save.output;
    }

    // Saved again under the same label, a preset replaces its entry in the manifest.
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    const juce::String entry ("<https://velk.audio/plugins/velkdelay/presets/short-one>");
    // Equal first and last positions mean the entry is not repeated.
    EXPECT_EQ (manifest.indexOf (entry), manifest.lastIndexOf (entry)) << manifest;
    // Quotes in the label are escaped with backslashes in the manifest's string. The preset's file
    // name, short-one.ttl, is checked as derived from that label.
    EXPECT_TRUE (manifest.contains ("rdfs:label \"Short \\\"One\\\"\" ;")) << manifest;
    EXPECT_TRUE (manifest.contains ("rdfs:seeAlso <short-one.ttl>")) << manifest;
    EXPECT_TRUE (manifest.contains ("<https://velk.audio/plugins/velkdelay/presets/other>")) << manifest;

    // The state in JUCE's base-64 text is the VST3 preset's component state without the VST3 client's
    // trailer, which the LV2 client would hand to the plug-in as part of its state.
    const auto presetText = bundle.getChildFile ("short-one.ttl").loadFileAsString();
    // The parameters' control ports carry the same values, in the units hosts show them in.
    for (const auto* port :
         { "lv2:symbol \"delayTime\" ;\n\t\tpset:value 300.0 ;",
           "lv2:symbol \"feedback\" ;\n\t\tpset:value 0.0 ;", "lv2:symbol \"mix\" ;\n\t\tpset:value 50.0 ;" })
        EXPECT_TRUE (presetText.contains (port)) << presetText;
    // The base-64 text runs from just after the StateString property's opening quote up to the
    // next quote.
    const auto encoded = presetText.fromFirstOccurrenceOf ("velkdelay:StateString> \"", false, false)
                             .upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock lv2State, image;
    ASSERT_TRUE (lv2State.fromBase64Encoding (encoded)) << presetText;
    vstPreset.loadFileAsData (image);
    // The same header arithmetic as for the raw state: the component state runs from byte 48 to
    // the chunk list's offset.
    const auto componentSize =
        (size_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (image.getData()) + 40) - 48;
    const juce::MemoryBlock componentState (static_cast<const char*> (image.getData()) + 48, componentSize);
    // The VST3 component state must be longer than the LV2 state and start with exactly its bytes.
    // The extra tail ends with the JUCEPrivateData mark, which the LV2 state must not have.
    ASSERT_GT (componentState.getSize(), lv2State.getSize());
    EXPECT_EQ (std::memcmp (componentState.getData(), lv2State.getData(), lv2State.getSize()), 0);
    const auto endsWithTrailerMark = [] (const juce::MemoryBlock& block)
    {
        const juce::String mark ("JUCEPrivateData");
        return block.getSize() >= (size_t) mark.length() &&
               std::memcmp (block.end() - mark.length(), mark.toRawUTF8(), (size_t) mark.length()) == 0;
    };
    EXPECT_TRUE (endsWithTrailerMark (componentState));
    EXPECT_FALSE (endsWithTrailerMark (lv2State));

    // The LV2 state alone, passed as a raw state file, must also give the 300 ms echo.
    const auto rawState = folder.getChildFile ("lv2.state");
    rawState.replaceWithData (lv2State.getData(), lv2State.getSize());
    const auto output = folder.getChildFile ("lv2.wav");
    const auto run = runRender ({ impulseFile (2).getFullPathName(), output.getFullPathName(), "--tail",
                                  "0.5", "--preset", rawState.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_NEAR (loudestAfterImpulse (readBack (output).audio), impulseAt + (int) (0.3 * rate), 2);

    // Saving into an LV2 bundle without --label is a command-line error, with exit code 2.
    const auto unnamed = runRender ({ "--save-preset", bundle.getFullPathName(), "--set", "feedback=0" });
    EXPECT_EQ (unnamed.exitCode, 2);
    EXPECT_TRUE (unnamed.output.contains ("an LV2 preset needs a name: --label NAME")) << unnamed.output;
}

TEST_F (RenderToolTest, ShippedPresetsLoad)
{
    // Searches only the top level of presets/, since the search is not recursive. Exactly five
    // files must be found, so a missing preset fails the count.
    const auto presets = TestPaths::sourceDir().getChildFile ("presets").findChildFiles (
        juce::File::findFiles, false, "*.vstpreset");
    EXPECT_EQ (presets.size(), 5);

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.getFileName());
        const auto output = folder.getChildFile ("shipped.wav");
        const auto run = runRender ({ impulseFile (2).getFullPathName(), output.getFullPathName(), "--tail",
                                      "0.1", "--preset", preset.getFullPathName() });
        // EXPECT rather than ASSERT, so every shipped preset is tried even after one fails.
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (output.existsAsFile());
    }
}

#endif
