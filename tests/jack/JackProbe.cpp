// velk_jack_probe: a JACK client of the tests' own, which plays clicks into a program running on a JACK
// server and records what that program sends back, then checks the recording against the delay's closed
// form.
//
//   velk_jack_probe session OUT_DIR --play PORT,PORT --record PORT,PORT [--name NAME] [--seconds MAX]
//       Opens two clients on the server named by JACK_DEFAULT_SERVER: NAME_player, whose two outputs are
//       connected to the --play ports, and NAME_recorder, whose two inputs the --record ports are connected
//       to; records from then on. Commands, one a line on standard input:
//         click LABEL LEFT RIGHT   plays one sample of LEFT and RIGHT in the next period (at a fixed offset
//                                  into it, so a click never sits on a period boundary)
//         mark LABEL               notes the frame the server is at now
//         quit                     stops, writes OUT_DIR/recording.f32 (interleaved stereo float32) and
//                                  OUT_DIR/events.txt ("LABEL FRAME LEFT RIGHT", frames counted from the
//                                  first recorded one), and prints the xruns the server reported
//       It prints "ready" once both clients run and are connected, and "LABEL FRAME" for every event.
//
//   velk_jack_probe check OUT_DIR --from LABEL [--to LABEL] (--latency N | --find-latency)
//                   --delay-ms MS --feedback F --mix M [--gain-db DB] [--ping-pong] [--tolerance T]
//       Checks the recording from the event LABEL up to the event --to (or its end): every click played in
//       that stretch must come back, after the latency, as the dry click at cos(M*pi/2)*g and echoes k
//       delays later at sin(M*pi/2)*F^(k-1)*g (for ping-pong the mid of the click, alternating left and
//       right), added together where clicks overlap, and silence everywhere else. --find-latency takes the
//       latency from the first sound after the first click. Prints the latency, the first click's echoes
//       and their ratios, and the largest deviation; exits 1 when anything differs.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr int channels = 2;
    constexpr double pi = 3.14159265358979323846;
    // Where in its period a click is played: not on the boundary, so that an off-by-a-period error and an
    // off-by-a-sample error look different.
    constexpr jack_nframes_t clickOffset = 29;

    std::vector<std::string> splitList (const std::string& text)
    {
        std::vector<std::string> parts;
        std::stringstream stream (text);
        for (std::string part; std::getline (stream, part, ',');)
            if (!part.empty())
                parts.push_back (part);
        return parts;
    }

    struct Event
    {
        std::string label;
        long long frame = 0;
        float left = 0.0f, right = 0.0f;
        bool isClick = false;
    };

    //==============================================================================
    /** The two clients and what passes between their process threads and the main thread. Everything the
        process threads touch is allocated before the clients are activated. */
    class Session
    {
    public:
        Session (const std::string& name, double maxSeconds)
            : player (openClient (name + "_player"))
            , recorder (openClient (name + "_recorder"))
        {
            if (player == nullptr || recorder == nullptr)
                return;
            const auto rate = jack_get_sample_rate (recorder);
            recording.assign (static_cast<size_t> (maxSeconds * rate) * channels, 0.0f);

            for (int c = 0; c < channels; ++c)
            {
                const auto index = std::to_string (c + 1);
                outputs[c] = jack_port_register (player, ("out_" + index).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                 JackPortIsOutput, 0);
                inputs[c] = jack_port_register (recorder, ("in_" + index).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsInput, 0);
            }
            jack_set_process_callback (player, playThunk, this);
            jack_set_process_callback (recorder, recordThunk, this);
            jack_set_xrun_callback (recorder, xrunThunk, this);
        }

        ~Session()
        {
            for (auto* client : { player, recorder })
                if (client != nullptr)
                {
                    jack_deactivate (client);
                    jack_client_close (client);
                }
        }

        bool isOpen() const { return player != nullptr && recorder != nullptr; }

        bool start (const std::vector<std::string>& playInto, const std::vector<std::string>& recordFrom)
        {
            if (jack_activate (player) != 0 || jack_activate (recorder) != 0)
                return false;
            auto connected = playInto.size() == channels && recordFrom.size() == channels;
            for (int c = 0; c < channels && connected; ++c)
            {
                connected = connect (jack_port_name (outputs[c]), playInto[(size_t) c]) &&
                            connect (recordFrom[(size_t) c], jack_port_name (inputs[c]));
            }
            return connected;
        }

        /** Plays a click in the next period and waits until it has gone out; its frame, or nothing when the
            server stopped calling us. */
        std::optional<long long> click (float left, float right)
        {
            clickLevels[0] = left;
            clickLevels[1] = right;
            clickState.store (ClickState::pending);
            for (int waited = 0; waited < 2000; ++waited)
            {
                if (clickState.load() == ClickState::played)
                {
                    clickState.store (ClickState::none);
                    return clickFrame.load() - firstFrame.load();
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            return std::nullopt;
        }

        long long now() const { return (long long) jack_frame_time (recorder) - firstFrame.load(); }

        int xruns() const { return xrunCount.load(); }

        /** Stops recording and hands over what was recorded. */
        std::vector<float> takeRecording()
        {
            stopped.store (true);
            for (auto* client : { player, recorder })
                jack_deactivate (client);
            recording.resize ((size_t) framesRecorded.load() * channels);
            return std::move (recording);
        }

    private:
        enum class ClickState
        {
            none,
            pending,
            played
        };

        static jack_client_t* openClient (const std::string& name)
        {
            jack_status_t status {};
            auto* client = jack_client_open (name.c_str(), JackNoStartServer, &status);
            if (client == nullptr)
                std::fprintf (stderr, "cannot open JACK client %s (status 0x%x)\n", name.c_str(),
                              (unsigned) status);
            return client;
        }

        bool connect (const std::string& from, const std::string& to)
        {
            if (jack_connect (player, from.c_str(), to.c_str()) == 0)
                return true;
            std::fprintf (stderr, "cannot connect %s to %s\n", from.c_str(), to.c_str());
            return false;
        }

        static int playThunk (jack_nframes_t frames, void* self)
        {
            static_cast<Session*> (self)->play (frames);
            return 0;
        }
        static int recordThunk (jack_nframes_t frames, void* self)
        {
            static_cast<Session*> (self)->record (frames);
            return 0;
        }
        static int xrunThunk (void* self)
        {
            ++static_cast<Session*> (self)->xrunCount;
            return 0;
        }

        void play (jack_nframes_t frames)
        {
            const auto firesNow =
                clickState.load() == ClickState::pending && firstFrame.load() >= 0 && frames > clickOffset;
            for (int c = 0; c < channels; ++c)
            {
                auto* out = static_cast<float*> (jack_port_get_buffer (outputs[c], frames));
                std::fill (out, out + frames, 0.0f);
                if (firesNow)
                    out[clickOffset] = clickLevels[c];
            }
            if (firesNow)
            {
                clickFrame.store ((long long) jack_last_frame_time (player) + clickOffset);
                clickState.store (ClickState::played);
            }
        }

        void record (jack_nframes_t frames)
        {
            if (stopped.load())
                return;
            const auto cycleStart = (long long) jack_last_frame_time (recorder);
            if (firstFrame.load() < 0)
                firstFrame.store (cycleStart);
            const auto at = cycleStart - firstFrame.load();
            const auto capacity = (long long) (recording.size() / channels);
            if (at < 0 || at + frames > capacity)
                return;

            for (int c = 0; c < channels; ++c)
            {
                const auto* in = static_cast<const float*> (jack_port_get_buffer (inputs[c], frames));
                for (jack_nframes_t i = 0; i < frames; ++i)
                    recording[(size_t) (at + i) * channels + (size_t) c] = in[i];
            }
            framesRecorded.store (at + frames);
        }

        jack_client_t* player = nullptr;
        jack_client_t* recorder = nullptr;
        jack_port_t* outputs[channels] {};
        jack_port_t* inputs[channels] {};
        std::vector<float> recording;

        std::atomic<long long> firstFrame { -1 };
        std::atomic<long long> framesRecorded { 0 };
        std::atomic<bool> stopped { false };
        std::atomic<int> xrunCount { 0 };
        float clickLevels[channels] {};
        std::atomic<ClickState> clickState { ClickState::none };
        std::atomic<long long> clickFrame { 0 };
    };

    std::optional<std::string> valueAfter (int argc, char** argv, const std::string& option)
    {
        for (int i = 0; i + 1 < argc; ++i)
            if (option == argv[i])
                return std::string (argv[i + 1]);
        return std::nullopt;
    }

    bool hasFlag (int argc, char** argv, const std::string& option)
    {
        for (int i = 0; i < argc; ++i)
            if (option == argv[i])
                return true;
        return false;
    }

    int runSession (const std::string& dir, int argc, char** argv)
    {
        const auto play = splitList (valueAfter (argc, argv, "--play").value_or (""));
        const auto record = splitList (valueAfter (argc, argv, "--record").value_or (""));
        const auto name = valueAfter (argc, argv, "--name").value_or ("velk_probe");
        const auto maxSeconds = std::atof (valueAfter (argc, argv, "--seconds").value_or ("90").c_str());

        Session session (name, maxSeconds);
        if (!session.isOpen() || !session.start (play, record))
            return 1;
        std::cout << "ready" << std::endl;

        std::vector<Event> events;
        for (std::string line; std::getline (std::cin, line);)
        {
            std::istringstream words (line);
            std::string command;
            Event event;
            words >> command >> event.label;
            if (command == "quit")
                break;
            if (command == "click" && (words >> event.left >> event.right))
            {
                const auto frame = session.click (event.left, event.right);
                if (!frame)
                {
                    std::cerr << "the server stopped calling the player\n";
                    return 1;
                }
                event.frame = *frame;
                event.isClick = true;
            }
            else if (command == "mark" && !event.label.empty())
                event.frame = session.now();
            else
            {
                std::cerr << "unknown command: " << line << "\n";
                continue;
            }
            events.push_back (event);
            std::cout << event.label << " " << event.frame << std::endl;
        }

        const auto recording = session.takeRecording();
        std::ofstream samples (dir + "/recording.f32", std::ios::binary);
        samples.write (reinterpret_cast<const char*> (recording.data()),
                       (std::streamsize) (recording.size() * sizeof (float)));
        std::ofstream list (dir + "/events.txt");
        for (const auto& event : events)
            list << event.label << " " << event.frame << " " << event.left << " " << event.right << " "
                 << (event.isClick ? "click" : "mark") << "\n";
        std::cout << "recorded " << recording.size() / channels << " frames" << std::endl;
        std::cout << "xruns " << session.xruns() << std::endl;
        return samples && list ? 0 : 1;
    }

    //==============================================================================
    struct Settings
    {
        double delayMs = 500.0, feedback = 0.5, mix = 0.5, gainDb = 0.0;
        bool pingPong = false;
        double tolerance = 2.0e-6;
    };

    struct Arrival
    {
        double level = 0.0;
        long long spread = 0; // samples after the first over which the level may be shared
    };

    using Arrivals = std::map<long long, Arrival>; // by first frame; silence elsewhere

    /** Where one click comes back on each side: the dry click, then every echo louder than a tenth of the
        tolerance. The engine turns milliseconds into samples in single precision, so a delay may land a
        fraction of a sample past a whole one; then each pass through the line spreads an echo over one more
        sample, and its level is the sum over them. */
    void addClickResponse (std::vector<Arrivals>& arrivals, const Event& click, long long latency,
                           const Settings& settings, long long end)
    {
        const auto gain = std::pow (10.0, settings.gainDb / 20.0);
        const auto dry = std::cos (settings.mix * pi / 2.0) * gain;
        const auto wet = std::sin (settings.mix * pi / 2.0) * gain;
        const auto delaySamples = (float) settings.delayMs * 0.001f * 48000.0f;
        const auto delay = (long long) std::llround (delaySamples);
        const auto fractional = delaySamples != std::floor (delaySamples);
        const double clicks[] = { click.left, click.right };
        const auto mid = (clicks[0] + clicks[1]) / 2.0;
        const auto start = click.frame + latency;

        const auto add = [] (Arrivals& side, long long frame, double level, long long spread)
        {
            auto& arrival = side[frame];
            arrival.level += level;
            arrival.spread = std::max (arrival.spread, spread);
        };

        for (int side = 0; side < channels; ++side)
        {
            add (arrivals[(size_t) side], start, dry * clicks[side], 0);
            for (long long echo = 1; start + echo * delay < end; ++echo)
            {
                const auto level = wet * std::pow (settings.feedback, (double) (echo - 1));
                if (level * std::max (std::abs (clicks[0]), std::abs (clicks[1])) < settings.tolerance / 10.0)
                    break;
                const auto spread = fractional ? echo : 0;
                if (!settings.pingPong)
                    add (arrivals[(size_t) side], start + echo * delay, level * clicks[side], spread);
                else if ((echo % 2 == 1) == (side == 0))
                    add (arrivals[(size_t) side], start + echo * delay, level * mid, spread);
            }
        }
    }

    struct Recording
    {
        std::vector<float> samples;
        std::vector<Event> events;

        long long frames() const { return (long long) (samples.size() / channels); }
        float at (long long frame, int side) const
        {
            return samples[(size_t) frame * channels + (size_t) side];
        }

        const Event* find (const std::string& label) const
        {
            for (const auto& event : events)
                if (event.label == label)
                    return &event;
            return nullptr;
        }
    };

    std::optional<Recording> load (const std::string& dir)
    {
        Recording recording;
        std::ifstream samples (dir + "/recording.f32", std::ios::binary | std::ios::ate);
        std::ifstream list (dir + "/events.txt");
        if (!samples || !list)
            return std::nullopt;
        recording.samples.resize ((size_t) samples.tellg() / sizeof (float));
        samples.seekg (0);
        samples.read (reinterpret_cast<char*> (recording.samples.data()),
                      (std::streamsize) (recording.samples.size() * sizeof (float)));
        for (std::string line; std::getline (list, line);)
        {
            std::istringstream words (line);
            Event event;
            std::string kind;
            if (words >> event.label >> event.frame >> event.left >> event.right >> kind)
            {
                event.isClick = kind == "click";
                recording.events.push_back (event);
            }
        }
        return recording;
    }

    /** The frames from the first click at which the recording first departs from silence. */
    std::optional<long long> findLatency (const Recording& recording, const Event& click, long long end)
    {
        for (auto frame = click.frame; frame < end; ++frame)
            for (int side = 0; side < channels; ++side)
                if (std::abs (recording.at (frame, side)) > 1.0e-4f)
                    return frame - click.frame;
        return std::nullopt;
    }

    int runCheck (const std::string& dir, int argc, char** argv)
    {
        const auto recording = load (dir);
        const auto fromLabel = valueAfter (argc, argv, "--from").value_or ("");
        const auto* from = recording ? recording->find (fromLabel) : nullptr;
        if (from == nullptr)
        {
            std::printf ("FAIL: no recording with an event \"%s\" in %s\n", fromLabel.c_str(), dir.c_str());
            return 1;
        }
        auto end = recording->frames();
        if (const auto toLabel = valueAfter (argc, argv, "--to"))
        {
            const auto* to = recording->find (*toLabel);
            if (to == nullptr)
            {
                std::printf ("FAIL: no event \"%s\"\n", toLabel->c_str());
                return 1;
            }
            end = std::min (end, to->frame);
        }

        Settings settings;
        const auto number = [&] (const char* option, double fallback)
        { return std::atof (valueAfter (argc, argv, option).value_or (std::to_string (fallback)).c_str()); };
        settings.delayMs = number ("--delay-ms", settings.delayMs);
        settings.feedback = number ("--feedback", settings.feedback);
        settings.mix = number ("--mix", settings.mix);
        settings.gainDb = number ("--gain-db", settings.gainDb);
        settings.tolerance = number ("--tolerance", settings.tolerance);
        settings.pingPong = hasFlag (argc, argv, "--ping-pong");

        std::optional<long long> latency;
        if (hasFlag (argc, argv, "--find-latency"))
            latency = findLatency (*recording, *from, end);
        else if (const auto given = valueAfter (argc, argv, "--latency"))
            latency = std::atoll (given->c_str());
        if (!latency || *latency < 0)
        {
            std::printf ("FAIL: no sound came back after the click \"%s\"\n", fromLabel.c_str());
            return 1;
        }
        std::printf ("latency %lld frames\n", *latency);

        std::vector<Arrivals> expected (channels);
        int clicks = 0;
        for (const auto& event : recording->events)
            if (event.isClick && event.frame >= from->frame && event.frame < end)
            {
                addClickResponse (expected, event, *latency, settings, end);
                ++clicks;
            }

        const auto near = [&] (double got, double want)
        { return std::abs (got - want) <= settings.tolerance + 1.0e-5 * std::abs (want); };
        int problems = 0;
        double largestDeviation = 0.0;
        const auto report = [&problems] (const char* what, int side, long long frame, double got, double want)
        {
            if (problems++ < 10)
                std::printf ("  %s on the %s at frame %lld: %.7f, expected %.7f\n", what,
                             side == 0 ? "left" : "right", frame, got, want);
        };

        for (int side = 0; side < channels; ++side)
        {
            const auto& arrivals = expected[(size_t) side];
            // The first click's own arrivals, as the recording has them.
            std::printf ("  %-5s", side == 0 ? "left" : "right");
            double previous = 0.0;
            int shown = 0;
            for (auto frame = from->frame; frame < end;)
            {
                const auto arrival = arrivals.find (frame);
                if (arrival == arrivals.end())
                {
                    const double got = recording->at (frame, side);
                    largestDeviation = std::max (largestDeviation, std::abs (got));
                    if (!near (got, 0.0))
                        report ("sound", side, frame, got, 0.0);
                    ++frame;
                    continue;
                }
                const auto [level, spread] = arrival->second;
                double sum = 0.0;
                for (auto i = frame; i <= frame + spread && i < end; ++i)
                    sum += (double) recording->at (i, side);
                largestDeviation = std::max (largestDeviation, std::abs (sum - level));
                if (!near (sum, level))
                    report ("level", side, frame, sum, level);
                if (std::abs ((double) recording->at (frame, side)) <
                    0.99 * std::abs (level) - settings.tolerance)
                    report ("first sample", side, frame, recording->at (frame, side), level);
                if (shown < 6 && std::abs (level) > 1.0e-9)
                {
                    std::printf (" %.6f@+%lld", sum, frame - from->frame - *latency);
                    if (shown > 1)
                        std::printf (" (x%.4f)", sum / previous);
                    previous = sum;
                    ++shown;
                }
                frame += spread + 1;
            }
            std::printf ("\n");
        }

        std::printf ("%d click%s, %lld frames checked, largest deviation %.2e\n", clicks,
                     clicks == 1 ? "" : "s", end - from->frame, largestDeviation);
        if (clicks == 0)
        {
            std::printf ("FAIL: no click in the stretch checked\n");
            return 1;
        }
        std::printf ("%s\n", problems == 0 ? "as expected" : "FAIL: the recording differs");
        return problems == 0 ? 0 : 1;
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 3 && std::string (argv[1]) == "session")
        return runSession (argv[2], argc, argv);
    if (argc >= 3 && std::string (argv[1]) == "check")
        return runCheck (argv[2], argc, argv);
    std::fprintf (stderr,
                  "usage: %s session OUT_DIR --play PORT,PORT --record PORT,PORT [--name NAME]\n"
                  "       %s check OUT_DIR --from LABEL [--to LABEL] (--latency N | --find-latency)\n"
                  "           --delay-ms MS --feedback F --mix M [--gain-db DB] [--ping-pong]\n",
                  argv[0], argv[0]);
    return 2;
}
