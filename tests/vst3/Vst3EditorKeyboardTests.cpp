// The editor's view embedded in a host's own X11 window, as a Linux DAW embeds it, and worked with the
// mouse and the keyboard through the X server (XTEST): every click on a control gives it the keyboard, every
// value box takes what is typed into it, and the keys the plug-in has no use for reach the host's window.
// The module comes from VELK_VST3_MODULE.

#include "host/RealInput.h"
#include "support/Vst3MiniHost.h"
#include "support/Vst3RunLoopFrame.h"
#include "support/Vst3TestModule.h"

#include <gtest/gtest.h>
#include <pluginterfaces/gui/iplugview.h>

#include <chrono>
#include <string>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace Steinberg;
using namespace std::chrono_literals;

namespace
{
    using Vst3MiniHost::RunLoopFrame;
    using Vst3TestModule::module;
    using Vst3TestModule::parameterTitled;

    /** A DAW's plug-in window: a top-level window with a strip of the host's own along its top (where a DAW
        puts its preset bar) and, below it, the window the plug-in's view is embedded into. The host's window
        is the active one when the view opens, as a window the user has just opened is, so the host has the
        keyboard. It records every key that reaches either of its windows, pressed by the user or handed on
        by the plug-in. */
    class HostWindow
    {
    public:
        static constexpr int stripHeight = 40;

        explicit HostWindow (Display* d)
            : display (d)
        {
            const auto root = DefaultRootWindow (display);
            topLevel = XCreateSimpleWindow (display, root, 0, 0, 700, 400 + stripHeight, 0, 0, 0x202020);
            embedding = XCreateSimpleWindow (display, topLevel, 0, stripHeight, 700, 400, 0, 0, 0);
            for (auto w : { topLevel, embedding })
                XSelectInput (display, w, KeyPressMask | KeyReleaseMask);
            XMapWindow (display, embedding);
            XMapWindow (display, topLevel);
            XSync (display, False);
            takeTheKeyboard();
        }

        ~HostWindow()
        {
            XDestroyWindow (display, topLevel);
            XSync (display, False);
        }

        void takeTheKeyboard()
        {
            XSetInputFocus (display, topLevel, RevertToParent, CurrentTime);
            XSync (display, False);
        }

        /** Where a point of the plug-in's 700 x 400 view is on the screen. */
        std::pair<int, int> onScreen (int x, int y) const
        {
            int screenX = 0, screenY = 0;
            Window child = 0;
            XTranslateCoordinates (display, embedding, DefaultRootWindow (display), x, y, &screenX, &screenY,
                                   &child);
            return { screenX, screenY };
        }

        /** The keys pressed in the host's windows since the last call, as "space" or "ctrl+s". */
        std::vector<std::string> keysReceived()
        {
            std::vector<std::string> keys;
            XEvent event;
            for (auto w : { topLevel, embedding })
                while (XCheckWindowEvent (display, w, KeyPressMask | KeyReleaseMask, &event))
                    if (event.type == KeyPress)
                        keys.push_back (nameOf (event.xkey));
            return keys;
        }

        Window embedding = 0;

    private:
        static std::string nameOf (XKeyEvent& key)
        {
            const auto symbol = XLookupKeysym (&key, 0);
            const auto* name = XKeysymToString (symbol);
            return std::string ((key.state & ControlMask) != 0 ? "ctrl+" : "") +
                   (name != nullptr ? name : "?");
        }

        Display* display;
        Window topLevel = 0;
    };

    /** The view opened in the host's window and closed again in the order hosts use. */
    struct EmbeddedView
    {
        EmbeddedView (Vst3MiniHost::Plugin& plugin, RunLoopFrame& frame, Window parent)
            : view (plugin.controllerInterface()->createView (Vst::ViewType::kEditor))
        {
            if (view == nullptr || view->setFrame (&frame) != kResultTrue ||
                view->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID) !=
                    kResultTrue)
                ADD_FAILURE() << "the view did not open in the host's window";
        }

        ~EmbeddedView()
        {
            if (view == nullptr)
                return;
            view->removed();
            view->setFrame (nullptr);
            view->release();
        }

        IPlugView* view;
    };

    // Each knob fills 130 x 130 from y = 146, its column starting at x = 37 + 165 per column; its value box
    // is the 70 x 18 strip along the knob's bottom. The switches sit at (72, 75) and (72, 99), 60 x 20.
    constexpr int knobTop = 146, knobSize = 130;
    int columnCentre (int column)
    {
        return 37 + 165 * column + knobSize / 2;
    }
    constexpr int valueBoxCentreY = knobTop + knobSize - 9;
    constexpr int knobBodyCentreY = knobTop + 50;
    constexpr int pingPongSwitchX = 102, pingPongSwitchY = 109;

    bool click (const HostWindow& host, int x, int y)
    {
        const auto [screenX, screenY] = host.onScreen (x, y);
        return RealInput::clickAt (screenX, screenY);
    }
} // namespace

// What a user does in a DAW's plug-in window, in one session of the window: type into one value box after
// another, click a knob and turn it with the arrows, Tab to the next one, flip a switch with Space; and in
// between use the host's own shortcuts (Space for the transport, Ctrl+S to save), which must reach the host.
TEST (Vst3Editor, KeysTypedInAHostsWindowReachTheClickedControlAndTheRestReachTheHost)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr) << "needs an X display";
    ASSERT_TRUE (RealInput::available()) << "needs the XTEST extension";
    const auto hostsErrorHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    RunLoopFrame frame;
    {
        HostWindow host (display);
        Vst3MiniHost::Plugin plugin (module());
        ASSERT_TRUE (plugin.isValid());
        auto& controller = *plugin.controllerInterface();
        const auto textOf = [&] (const char* title)
        {
            const auto id = parameterTitled (plugin, title);
            return plugin.parameterText (id, controller.getParamNormalized (id)).value_or ("?");
        };
        const auto valueOf = [&] (const char* title)
        { return controller.getParamNormalized (parameterTitled (plugin, title)); };
        const auto waitFor = [&] (const char* title, const std::string& text)
        { return frame.runUntil ([&] { return textOf (title) == text; }, 3s); };
        const auto waitForChange = [&] (const char* title, double from)
        { return frame.runUntil ([&] { return valueOf (title) != from; }, 3s); };

        EmbeddedView embedded (plugin, frame, host.embedding);
        ASSERT_NE (embedded.view, nullptr);
        frame.run (700ms);
        host.keysReceived();

        struct Box
        {
            const char* title;
            int column;
            const char* typed;
            const char* shown;
        };
        const Box boxes[] = {
            { "Feedback", 1, "30", "30 %" },
            { "Mix", 2, "25", "25 %" },
            { "Output Gain", 3, "-3", "-3.0 dB" },
            { "Delay Time", 0, "250", "250.0 ms" },
        };
        for (const auto& box : boxes)
        {
            SCOPED_TRACE (std::string ("typed into the value box of ") + box.title);
            ASSERT_TRUE (click (host, columnCentre (box.column), valueBoxCentreY));
            frame.run (300ms); // the box opens its text editor
            ASSERT_TRUE (RealInput::typeLine (box.typed));
            EXPECT_TRUE (waitFor (box.title, box.shown)) << box.title << " reads " << textOf (box.title);
        }
        EXPECT_EQ (host.keysReceived(), std::vector<std::string>())
            << "keys typed into the boxes reached the host";

        // A click on a knob gives it the arrows; Tab moves them on to the next knob.
        const auto feedback = valueOf ("Feedback"), mix = valueOf ("Mix");
        ASSERT_TRUE (click (host, columnCentre (1), knobBodyCentreY));
        frame.run (300ms);
        ASSERT_TRUE (RealInput::pressKey ("Up"));
        EXPECT_TRUE (waitForChange ("Feedback", feedback)) << "Up after a click on the FEEDBACK knob";
        EXPECT_GT (valueOf ("Feedback"), feedback);
        ASSERT_TRUE (RealInput::pressKey ("Tab"));
        ASSERT_TRUE (RealInput::pressKey ("Down"));
        EXPECT_TRUE (waitForChange ("Mix", mix)) << "Down after Tab from FEEDBACK to MIX";
        EXPECT_LT (valueOf ("Mix"), mix);
        EXPECT_GT (valueOf ("Feedback"), feedback) << "Down went to FEEDBACK";

        // Space on a knob and Ctrl+S anywhere are the host's; Space on a switch is the switch's.
        const auto turned = valueOf ("Mix");
        ASSERT_TRUE (RealInput::pressKey ("space"));
        ASSERT_TRUE (RealInput::pressKeyWithControl ("s"));
        frame.run (500ms);
        EXPECT_EQ (host.keysReceived(), (std::vector<std::string> { "space", "ctrl+s" }))
            << "the keys the plug-in does not use, as the host's window saw them";

        ASSERT_TRUE (click (host, pingPongSwitchX, pingPongSwitchY));
        EXPECT_TRUE (waitFor ("Ping Pong", "Ping Pong")) << "the click did not switch ping-pong on";
        ASSERT_TRUE (RealInput::pressKey ("space"));
        EXPECT_TRUE (waitFor ("Ping Pong", "Stereo")) << "Space did not flip the focused switch";
        ASSERT_TRUE (RealInput::pressKeyWithControl ("s"));
        frame.run (500ms);
        EXPECT_EQ (host.keysReceived(), (std::vector<std::string> { "ctrl+s" }));

        EXPECT_EQ (valueOf ("Mix"), turned) << "Space or Ctrl+S changed the knob";
        EXPECT_EQ (textOf ("Output Gain"), "-3.0 dB");
    }

    XCloseDisplay (display);
    XSetErrorHandler (hostsErrorHandler);
}
