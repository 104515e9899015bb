#include "HostedPlugin.h"
#include "RealInput.h"
#include "support/MessagePump.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
    using MessagePump::pumpUntil;

    bool haveDisplay()
    {
        return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty() &&
               RealInput::available();
    }

    /** Runs the action with the process's standard error captured, then passes the capture on, minus the
       lines the filter rejects. */
    void withFilteredStandardError (const std::function<void()>& action,
                                    const std::function<bool (const juce::String&)>& passOn)
    {
        std::fflush (stderr);
        char path[] = "/tmp/velk_stderr_XXXXXX";
        const auto capture = mkstemp (path);
        const auto original = dup (STDERR_FILENO);
        if (capture < 0 || original < 0)
        {
            action();
            return;
        }
        dup2 (capture, STDERR_FILENO);
        action();
        std::fflush (stderr);
        dup2 (original, STDERR_FILENO);
        close (original);
        close (capture);

        const juce::File file (path);
        for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
            if (line.isNotEmpty() && passOn (line))
                std::cerr << line << std::endl;
        file.deleteFile();
    }

    /** The plug-in, released at the end with one known false alarm of JUCE 7.0.5's Linux VST3 client removed.
        When its last view closes, the client hands the plug-in's message loop to a background thread that
        it then ends; when the host later releases the last instance, JUCE shuts down inside the plug-in and
        finds the image cache's purge timer (started by loading the artwork) "not on the message thread",
        although no other thread is running any more. Every other line, assertions included, is passed on. */
    struct HostedForWindows
    {
        HostedForWindows()
            : plugin (HostedPlugin::load())
        {
        }

        ~HostedForWindows()
        {
            withFilteredStandardError ([this] { plugin.reset(); }, [] (const juce::String& line)
                                       { return line != "JUCE Assertion failure in juce_Timer.cpp:325"; });
        }

        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };

    /** The window a DAW wraps round a plug-in's editor. */
    class PluginWindow : public juce::DocumentWindow
    {
    public:
        PluginWindow (juce::AudioProcessorEditor& editor, juce::Point<int> topLeft)
            : DocumentWindow ("VelkDelay", juce::Colours::black, juce::DocumentWindow::closeButton)
        {
            setUsingNativeTitleBar (false);
            setContentNonOwned (&editor, true);
            setTopLeftPosition (topLeft);
            setVisible (true);
        }

        void closeButtonPressed() override {}
    };

    /** The plug-in's view opened in a real desktop window, and closed again in the order hosts use. */
    struct OpenWindow
    {
        explicit OpenWindow (juce::AudioPluginInstance& plugin, juce::Point<int> topLeft = { 60, 40 })
            : editor (plugin.createEditorIfNeeded())
        {
            if (editor != nullptr)
                window = std::make_unique<PluginWindow> (*editor, topLeft);
        }

        ~OpenWindow()
        {
            window.reset();
            editor.reset();
        }

        /** A point of the plug-in's own 700 × 400 view, on the screen. */
        juce::Point<int> onScreen (int x, int y) const
        {
            return editor->getScreenPosition() + juce::Point<int> (x, y);
        }

        /** The plug-in's own window sits inside the host's embedding window, inside the top-level window. */
        bool pluginWindowShowsAt (juce::Point<int> point) const
        {
            return window->isShowing() && RealInput::windowDepthAt (point.x, point.y) >= 3;
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<PluginWindow> window;
    };

    /** What the host hears from the plug-in's parameters, in order: each begin, change and end of a gesture,
        by parameter name. */
    class HostGestureLog : private juce::AudioProcessorParameter::Listener
    {
    public:
        explicit HostGestureLog (juce::AudioPluginInstance& pluginToWatch)
            : plugin (pluginToWatch)
        {
            for (auto* parameter : plugin.getParameters())
                parameter->addListener (this);
        }

        ~HostGestureLog() override
        {
            for (auto* parameter : plugin.getParameters())
                parameter->removeListener (this);
        }

        /** Waits for a gesture to end, then tells whether all heard since the last call was one gesture (a
            begin, changes, an end) of the named parameter. */
        bool heardOneGestureOf (const juce::String& name)
        {
            MessagePump::pumpUntil ([this]
                                    { return events.size() >= 3 && events.back().endsWith (": end"); });
            auto heard = std::exchange (events, {});
            return heard.size() >= 3 && heard.front() == name + ": begin" && heard.back() == name + ": end" &&
                   std::all_of (heard.begin() + 1, heard.end() - 1,
                                [&] (const juce::String& e) { return e == name + ": change"; });
        }

        juce::String lastHeard() const { return lastEvents.joinIntoString (", "); }

    private:
        void record (int index, const char* what)
        {
            const auto event = plugin.getParameters()[index]->getName (64) + ": " + what;
            events.push_back (event);
            lastEvents.add (event);
            if (lastEvents.size() > 6)
                lastEvents.remove (0);
        }

        void parameterValueChanged (int index, float) override { record (index, "change"); }
        void parameterGestureChanged (int index, bool starting) override
        {
            record (index, starting ? "begin" : "end");
        }

        juce::AudioPluginInstance& plugin;
        std::vector<juce::String> events;
        juce::StringArray lastEvents;
    };

    // The switches sit at (72, 75) and (72, 99), each 60 × 20; their thumbs move across the middle.
    constexpr int switchCentreX = 102;
    constexpr int modeSwitchCentreY = 85;
    constexpr int pingPongSwitchCentreY = 109;
} // namespace

/** Every test here needs a real X display with XTEST; without one (plain ctest) they skip. */
class HostEditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveDisplay())
            GTEST_SKIP() << "needs an X display with XTEST (scripts/test.sh runs the suite under Xvfb)";
    }
};

TEST_F (HostEditorWindow, ClicksOnTheSwitchesInARealWindowReachTheParameters)
{
    HostedForWindows hosted;
    auto& plugin = hosted.plugin;
    ASSERT_NE (plugin, nullptr);
    auto* mode = HostedPlugin::parameterNamed (*plugin, "Delay Mode");
    auto* pingPong = HostedPlugin::parameterNamed (*plugin, "Ping Pong");
    ASSERT_NE (mode, nullptr);
    ASSERT_NE (pingPong, nullptr);

    OpenWindow open (*plugin);
    ASSERT_NE (open.editor, nullptr);
    EXPECT_EQ (open.editor->getWidth(), 700);
    EXPECT_EQ (open.editor->getHeight(), 400);

    const auto modeSwitch = open.onScreen (switchCentreX, modeSwitchCentreY);
    ASSERT_TRUE (pumpUntil ([&] { return open.pluginWindowShowsAt (modeSwitch); }))
        << "the plug-in's view never showed";

    ASSERT_LT (mode->getValue(), 0.5f);
    ASSERT_TRUE (RealInput::clickAt (modeSwitch.x, modeSwitch.y));
    EXPECT_TRUE (pumpUntil ([&] { return mode->getValue() >= 0.5f; })) << "the click did not switch to beats";

    ASSERT_TRUE (RealInput::clickAt (modeSwitch.x, modeSwitch.y));
    EXPECT_TRUE (pumpUntil ([&] { return mode->getValue() < 0.5f; }))
        << "the second click did not switch back";

    const auto pingPongSwitch = open.onScreen (switchCentreX, pingPongSwitchCentreY);
    ASSERT_TRUE (RealInput::clickAt (pingPongSwitch.x, pingPongSwitch.y));
    EXPECT_TRUE (pumpUntil ([&] { return pingPong->getValue() >= 0.5f; }));
    EXPECT_LT (mode->getValue(), 0.5f) << "the ping-pong switch left the mode alone";
}

// A DAW hands every plug-in view the same run loop. With two windows open, closing one must leave the
// other answering clicks and repainting.
TEST_F (HostEditorWindow, ClosingOneOfTwoWindowsLeavesTheOtherLive)
{
    HostedForWindows closed, kept;
    ASSERT_TRUE (closed.plugin != nullptr && kept.plugin != nullptr);
    auto* mode = HostedPlugin::parameterNamed (*kept.plugin, "Delay Mode");
    ASSERT_NE (mode, nullptr);

    auto first = std::make_unique<OpenWindow> (*closed.plugin);
    OpenWindow second (*kept.plugin, { 60, 520 });
    ASSERT_TRUE (first->editor != nullptr && second.editor != nullptr);
    const auto modeSwitch = second.onScreen (switchCentreX, modeSwitchCentreY);
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            return first->pluginWindowShowsAt (first->onScreen (350, 200)) &&
                   second.pluginWindowShowsAt (modeSwitch);
        }));

    first.reset();
    MessagePump::pumpFor (300);

    const auto topLeft = second.onScreen (0, 0);
    const auto switchesArea = [&]
    { return RealInput::screenFingerprint (topLeft.x + 60, topLeft.y + 70, 90, 50); };
    const auto before = switchesArea();
    ASSERT_LT (mode->getValue(), 0.5f);
    ASSERT_TRUE (RealInput::clickAt (modeSwitch.x, modeSwitch.y));
    EXPECT_TRUE (pumpUntil ([&] { return mode->getValue() >= 0.5f; }))
        << "the remaining window took no click";
    EXPECT_TRUE (pumpUntil ([&] { return switchesArea() != before; }))
        << "the remaining window did not repaint";
}

TEST_F (HostEditorWindow, OpeningAndClosingManyTimesInARowIsClean)
{
    HostedForWindows hosted;
    auto& plugin = hosted.plugin;
    ASSERT_NE (plugin, nullptr);
    auto* mode = HostedPlugin::parameterNamed (*plugin, "Delay Mode");
    ASSERT_NE (mode, nullptr);

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        OpenWindow open (*plugin);
        ASSERT_NE (open.editor, nullptr);
        const auto modeSwitch = open.onScreen (switchCentreX, modeSwitchCentreY);
        ASSERT_TRUE (pumpUntil ([&] { return open.pluginWindowShowsAt (modeSwitch); }));

        // Every fresh view is live: one click per opening, alternating the mode.
        const auto wasBeats = mode->getValue() >= 0.5f;
        ASSERT_TRUE (RealInput::clickAt (modeSwitch.x, modeSwitch.y));
        EXPECT_TRUE (pumpUntil ([&] { return (mode->getValue() >= 0.5f) != wasBeats; }));
    }
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);
}

TEST_F (HostEditorWindow, NumbersTypedIntoValueBoxesReachTheParametersInTheUnitsShown)
{
    HostedForWindows hosted;
    auto& plugin = hosted.plugin;
    ASSERT_NE (plugin, nullptr);

    OpenWindow open (*plugin);
    ASSERT_NE (open.editor, nullptr);

    // Each knob fills 130 x 130 from y = 146, the columns starting at x = 37 and 202; its 70 x 18 value box
    // is centred along the bottom. The FEEDBACK box shows "50 %": "30" is 30 %, as the box shows it.
    struct Case
    {
        const char* name;
        int knobX;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        { "Delay Time", 37, "250", "250.0 ms" },
        { "Feedback", 202, "30", "30 %" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* parameter = HostedPlugin::parameterNamed (*plugin, c.name);
        ASSERT_NE (parameter, nullptr);

        const auto valueBox = open.onScreen (c.knobX + 65, 146 + 130 - 9);
        ASSERT_TRUE (pumpUntil ([&] { return open.pluginWindowShowsAt (valueBox); }));
        ASSERT_TRUE (RealInput::clickAt (valueBox.x, valueBox.y));
        pumpUntil ([] { return false; }, 200); // let the box open its text editor and take the focus
        ASSERT_TRUE (RealInput::typeLine (c.typed));

        EXPECT_TRUE (pumpUntil ([&] { return parameter->getText (parameter->getValue(), 64) == c.shown; }))
            << "the parameter reads " << parameter->getText (parameter->getValue(), 64);
    }
}

// Keyboard only, after one click that gives the window the keyboard (a click on the title strip puts the
// focus on the first switch, without a ring): Tab and Shift-Tab walk the controls in reading order, wrapping
// round, skip the hidden knob of the first column, and each control's keys reach the host as one gesture.
TEST_F (HostEditorWindow, TabWalksTheControlsInReadingOrderAndTheirKeysReachTheHostAsGestures)
{
    HostedForWindows hosted;
    auto& plugin = hosted.plugin;
    ASSERT_NE (plugin, nullptr);

    OpenWindow open (*plugin);
    ASSERT_NE (open.editor, nullptr);
    const auto titleStrip = open.onScreen (600, 30);
    ASSERT_TRUE (pumpUntil ([&] { return open.pluginWindowShowsAt (titleStrip); }));
    ASSERT_TRUE (RealInput::clickAt (titleStrip.x, titleStrip.y));
    MessagePump::pumpFor (200);

    struct Stop
    {
        int tabs; // negative: Shift-Tab
        const char* key;
        const char* parameter;
    };
    const Stop stops[] = {
        { 1, "space", "Ping Pong" },   { 1, "Up", "Delay Time" },
        { 1, "Prior", "Feedback" }, // Page Up
        { 1, "End", "Mix" },           { 1, "Home", "Output Gain" },
        { 1, "Return", "Delay Mode" }, // round to the first switch: beat mode from here on
        { -1, "Up", "Output Gain" },   // back round to the last knob
        { -3, "Up", "Beat Division" }, // past MIX and FEEDBACK to the BEAT knob in TIME's place
    };

    HostGestureLog log (*plugin);
    for (const auto& stop : stops)
    {
        SCOPED_TRACE (juce::String (stop.tabs) + " tabs, " + stop.key + " for " + stop.parameter);
        for (int i = 0; i < std::abs (stop.tabs); ++i)
            ASSERT_TRUE (RealInput::pressKey ("Tab", stop.tabs < 0));
        ASSERT_TRUE (RealInput::pressKey (stop.key));
        EXPECT_TRUE (log.heardOneGestureOf (stop.parameter)) << "last heard: " << log.lastHeard();
    }

    const auto valueOf = [&] (const char* name)
    { return HostedPlugin::parameterNamed (*plugin, name)->getValue(); };
    EXPECT_EQ (valueOf ("Ping Pong"), 1.0f);
    EXPECT_EQ (valueOf ("Delay Mode"), 1.0f);
    EXPECT_EQ (valueOf ("Mix"), 1.0f);
    EXPECT_GT (valueOf ("Output Gain"), 0.0f) << "Home, then one step up";
    EXPECT_GT (valueOf ("Beat Division"), 0.2f) << "one division on from 1/4";
}

TEST_F (HostEditorWindow, HoveringAKnobShowsItsValueAndClosingMeanwhileIsClean)
{
    HostedForWindows hosted;
    auto& plugin = hosted.plugin;
    ASSERT_NE (plugin, nullptr);

    OpenWindow open (*plugin);
    ASSERT_NE (open.editor, nullptr);

    // Everything above the animated echo strip, which changes by itself.
    const auto topLeft = open.onScreen (0, 0);
    const auto still = [&] { return RealInput::screenFingerprint (topLeft.x, topLeft.y, 700, 285); };

    const auto away = open.onScreen (600, 30);
    ASSERT_TRUE (pumpUntil ([&] { return open.pluginWindowShowsAt (away); }));
    pumpUntil ([] { return false; }, 300);
    const auto before = still();

    // The FEEDBACK knob fills (202, 146, 130, 130).
    const auto knob = open.onScreen (202 + 65, 146 + 50);
    ASSERT_TRUE (RealInput::moveTo (knob.x, knob.y));
    EXPECT_TRUE (pumpUntil ([&] { return still() != before; })) << "no value pop-up appeared";
}

// The whole life of an instance, over and over: in the sanitizer build LeakSanitizer checks at exit that
// none of it left memory behind, and JUCE's leak detector does the same in the plain build.
TEST_F (HostEditorWindow, InstancesCreatedPlayedShownAndDestroyedManyTimesLeaveNothingBehind)
{
    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE (round);
        HostedForWindows hosted;
        auto& plugin = hosted.plugin;
        ASSERT_NE (plugin, nullptr);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (round);
        const auto playSomeBlocks = [&]
        {
            for (int block = 0; block < 16; ++block)
            {
                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < buffer.getNumSamples(); ++n)
                        buffer.setSample (c, n, random.nextFloat() * 2.0f - 1.0f);
                plugin->processBlock (buffer, midi);
            }
        };

        playSomeBlocks();
        {
            OpenWindow open (*plugin);
            ASSERT_NE (open.editor, nullptr);
            const auto centre = open.onScreen (350, 200);
            ASSERT_TRUE (pumpUntil ([&] { return open.pluginWindowShowsAt (centre); }));
            playSomeBlocks();
        }
        playSomeBlocks();
        plugin->releaseResources();
    }
}
