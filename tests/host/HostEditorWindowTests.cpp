#include "HostedPlugin.h"
#include "RealMouse.h"

namespace juce
{
// One step of JUCE's Linux event loop (X events, timers, messages, and the plug-in's registered file
// descriptors); the tests build without modal loops, so runDispatchLoopUntil is not there.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty() && RealMouse::available();
}

/** The window a DAW wraps round a plug-in's editor. */
class PluginWindow : public juce::DocumentWindow
{
public:
    explicit PluginWindow (juce::AudioProcessorEditor& editor)
        : DocumentWindow ("VelkDelay", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (false);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (60, 40);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

/** The plug-in's view opened in a real desktop window, and closed again in the order hosts use. */
struct OpenWindow
{
    explicit OpenWindow (juce::AudioPluginInstance& plugin)
        : editor (plugin.createEditorIfNeeded())
    {
        if (editor != nullptr)
            window = std::make_unique<PluginWindow> (*editor);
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
        return window->isShowing() && RealMouse::windowDepthAt (point.x, point.y) >= 3;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<PluginWindow> window;
};

// The switches sit at (72, 75) and (72, 99), each 60 × 20; their thumbs move across the middle.
constexpr int switchCentreX = 102;
constexpr int modeSwitchCentreY = 85;
constexpr int pingPongSwitchCentreY = 109;
} // namespace

TEST (HostEditorWindow, ClicksOnTheSwitchesInARealWindowReachTheParameters)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display with XTEST (scripts/test.sh runs the suite under Xvfb)";

    auto plugin = HostedPlugin::load();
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
    ASSERT_TRUE (RealMouse::clickAt (modeSwitch.x, modeSwitch.y));
    EXPECT_TRUE (pumpUntil ([&] { return mode->getValue() >= 0.5f; })) << "the click did not switch to beats";

    ASSERT_TRUE (RealMouse::clickAt (modeSwitch.x, modeSwitch.y));
    EXPECT_TRUE (pumpUntil ([&] { return mode->getValue() < 0.5f; }))
        << "the second click did not switch back";

    const auto pingPongSwitch = open.onScreen (switchCentreX, pingPongSwitchCentreY);
    ASSERT_TRUE (RealMouse::clickAt (pingPongSwitch.x, pingPongSwitch.y));
    EXPECT_TRUE (pumpUntil ([&] { return pingPong->getValue() >= 0.5f; }));
    EXPECT_LT (mode->getValue(), 0.5f) << "the ping-pong switch left the mode alone";
}

TEST (HostEditorWindow, OpeningAndClosingManyTimesInARowIsClean)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display with XTEST (scripts/test.sh runs the suite under Xvfb)";

    auto plugin = HostedPlugin::load();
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
        ASSERT_TRUE (RealMouse::clickAt (modeSwitch.x, modeSwitch.y));
        EXPECT_TRUE (pumpUntil ([&] { return (mode->getValue() >= 0.5f) != wasBeats; }));
    }
    EXPECT_EQ (plugin->getActiveEditor(), nullptr);
}
