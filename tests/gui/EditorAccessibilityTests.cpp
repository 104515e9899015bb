#include "support/BareDisplay.h"
#include "support/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace EditorTestSupport;

namespace
{
    /** Every begin, change and end of one parameter's gestures, in order, as a host hears them. */
    struct GestureLog : private juce::AudioProcessorParameter::Listener
    {
        explicit GestureLog (juce::AudioProcessorParameter& p)
            : parameter (p)
        {
            parameter.addListener (this);
        }

        ~GestureLog() override { parameter.removeListener (this); }

        /** One gesture exactly: a begin, one change and an end. */
        bool heardOneGesture() const
        {
            return events == std::vector<std::string> { "begin", "change", "end" };
        }

        std::string heard() const
        {
            std::string list;
            for (const auto& e : events)
                list += e + " ";
            return list.empty() ? "nothing" : list;
        }

        juce::AudioProcessorParameter& parameter;
        std::vector<std::string> events;

    private:
        void parameterValueChanged (int, float) override { events.push_back ("change"); }
        void parameterGestureChanged (int, bool starting) override
        {
            events.push_back (starting ? "begin" : "end");
        }
    };

    // Before main(), so that JUCE's X11 layer finds the atoms whichever test starts it.
    const bool haveDisplay = BareDisplay::prepare();

    /** Accessibility handlers and keyboard focus exist only for a component in a window: the editor is put
        on the display as a window of its own. It has no artwork, so its knobs are the vector-drawn ones. */
    struct EditorOnScreen
    {
        EditorOnScreen()
        {
            editor.addToDesktop (0);
            editor.setVisible (true);
            pumpFor (50);
        }

        ~EditorOnScreen() { editor.removeFromDesktop(); }

        juce::Component& control (const char* id) const
        {
            if (juce::String (id) == ParameterIds::delayMode)
                return *controls.modeButton;
            if (juce::String (id) == ParameterIds::pingPong)
                return *controls.pingPongButton;
            return controls.slider (id);
        }

        /** A key as the window receives it, delivered to the control that has the focus. */
        bool press (int keyCode, juce::ModifierKeys modifiers = {})
        {
            return editor.getPeer()->handleKeyPress (juce::KeyPress (keyCode, modifiers, 0));
        }

        juce::TemporaryFile noArtwork;
        BrevaneAudioProcessor processor;
        BrevaneAudioProcessorEditor editor { processor, noArtwork.getFile() };
        EditorControls controls { editor, processor };
    };

    class EditorAccessibility : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (!haveDisplay)
                GTEST_SKIP() << "needs an X display (scripts/test.sh runs the suite under Xvfb)";
        }
    };
} // namespace

TEST_F (EditorAccessibility, EachControlHasItsRoleParameterNameAndTextAndTakesAValueAsAGesture)
{
    using Role = juce::AccessibilityRole;
    struct Case
    {
        const char* id;
        Role role;
        const char* title;
        const char* value;
        const char* newValue;
        float newRealValue;
    };
    const Case cases[] = {
        { ParameterIds::delayTime, Role::slider, "Delay Time", "500.0 ms", "250 ms", 250.0f },
        { ParameterIds::delayBeats, Role::slider, "Beat Division", "1/4", "1/8 T", 10.0f },
        { ParameterIds::feedback, Role::slider, "Feedback", "50 %", "30 %", 0.3f },
        { ParameterIds::mix, Role::slider, "Mix", "50 %", "75", 0.75f },
        { ParameterIds::outputGain, Role::slider, "Output Gain", "0.0 dB", "-6", -6.0f },
        { ParameterIds::delayMode, Role::toggleButton, "Delay Mode", "MS", "Beats", 1.0f },
        { ParameterIds::pingPong, Role::toggleButton, "Ping Pong", "Stereo", "Ping Pong", 1.0f },
    };

    EditorOnScreen open;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* handler = open.control (c.id).getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), c.role);
        EXPECT_EQ (handler->getTitle(), c.title);
        auto* value = handler->getValueInterface();
        ASSERT_NE (value, nullptr);
        EXPECT_EQ (value->getCurrentValueAsString(), c.value);
        EXPECT_FALSE (value->isReadOnly());

        GestureLog log (parameter (open.processor, c.id));
        value->setValueAsString (c.newValue);
        EXPECT_NEAR (rawValue (open.processor, c.id), c.newRealValue, 1.0e-4f);
        EXPECT_TRUE (log.heardOneGesture()) << log.heard();
        EXPECT_EQ (value->getCurrentValueAsString(),
                   parameter (open.processor, c.id).getCurrentValueAsText());
    }
}

TEST_F (EditorAccessibility, SwitchesTurnOverThroughTheirToggleAndPressActionsAsGestures)
{
    EditorOnScreen open;
    for (const auto action : { juce::AccessibilityActionType::toggle, juce::AccessibilityActionType::press })
    {
        for (const auto* id : { ParameterIds::delayMode, ParameterIds::pingPong })
        {
            SCOPED_TRACE (id);
            auto* handler = open.control (id).getAccessibilityHandler();
            ASSERT_NE (handler, nullptr);
            const auto wasOn = rawValue (open.processor, id) > 0.5f;
            EXPECT_EQ (handler->getCurrentState().isChecked(), wasOn);

            GestureLog log (parameter (open.processor, id));
            ASSERT_TRUE (handler->getActions().invoke (action));
            EXPECT_EQ (rawValue (open.processor, id) > 0.5f, !wasOn);
            EXPECT_EQ (handler->getCurrentState().isChecked(), !wasOn);
            EXPECT_TRUE (log.heardOneGesture()) << log.heard();
        }
    }
    EXPECT_TRUE (open.controls.slider (ParameterIds::delayTime).isVisible()) << "two turns: time mode again";
}

TEST_F (EditorAccessibility, CaptionsAreSkippedAndTheEchoDisplayDescribesWhatItShows)
{
    EditorOnScreen open;
    for (const auto& [caption, label] : open.controls.labels)
        EXPECT_EQ (label->getAccessibilityHandler(), nullptr) << caption;

    auto* display = open.controls.visualizer->getAccessibilityHandler();
    ASSERT_NE (display, nullptr);
    EXPECT_EQ (display->getRole(), juce::AccessibilityRole::image);
    EXPECT_EQ (display->getTitle(), "Echo display");
    // Feedback 0.5: 1, 0.5, 0.25, ... 0.0156 are louder than 1 %, 0.0078 is not.
    EXPECT_EQ (display->getDescription(), "Delay 500.0 ms, 7 echoes visible");

    setFromHost (open.processor, ParameterIds::feedback, 0.0f);
    setFromHost (open.processor, ParameterIds::pingPong, 1.0f);
    setFromHost (open.processor, ParameterIds::delayMode, 1.0f);
    EXPECT_TRUE (
        pumpUntil ([&] { return display->getDescription() == "Delay 1/4, 1 echo visible, ping-pong"; }))
        << display->getDescription();
}

TEST_F (EditorAccessibility, KeysStepTheFocusedControlEachAsOneGesture)
{
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    struct Case
    {
        const char* id;
        int key;
        juce::ModifierKeys modifiers;
        float from, expected;
    };
    // Knob steps are proportions of the travel: 1 % (arrows), 0.1 % (with Shift), 10 % (Page Up / Down),
    // never less than one step of the knob's interval. Delay Time's travel is skewed: from 500 ms (at
    // 0.6594 of it) 1 % up is 525.7 ms, 0.1 % up 502.5 ms and 10 % down 289.4 ms.
    const Case cases[] = {
        { ParameterIds::delayTime, juce::KeyPress::upKey, {}, 500.0f, 525.7f },
        { ParameterIds::delayTime, juce::KeyPress::rightKey, shift, 500.0f, 502.5f },
        { ParameterIds::delayTime, juce::KeyPress::pageDownKey, {}, 500.0f, 289.4f },
        { ParameterIds::delayTime, juce::KeyPress::homeKey, {}, 500.0f, 1.0f },
        { ParameterIds::delayTime, juce::KeyPress::endKey, {}, 500.0f, 2000.0f },
        { ParameterIds::delayBeats, juce::KeyPress::upKey, {}, 2.0f, 3.0f },
        { ParameterIds::delayBeats, juce::KeyPress::leftKey, shift, 2.0f, 1.0f },
        { ParameterIds::feedback, juce::KeyPress::downKey, {}, 0.5f, 0.49f },
        { ParameterIds::feedback, juce::KeyPress::upKey, shift, 0.5f, 0.51f },
        { ParameterIds::mix, juce::KeyPress::pageUpKey, {}, 0.5f, 0.6f },
        { ParameterIds::outputGain, juce::KeyPress::pageUpKey, {}, 0.0f, 1.8f },
        { ParameterIds::delayMode, juce::KeyPress::spaceKey, {}, 0.0f, 1.0f },
        { ParameterIds::pingPong, juce::KeyPress::returnKey, {}, 0.0f, 1.0f },
    };

    EditorOnScreen open;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " key " + juce::String (c.key) +
                      (c.modifiers.isShiftDown() ? " with Shift" : ""));
        setFromHost (open.processor, ParameterIds::delayMode,
                     juce::String (c.id) == ParameterIds::delayBeats ? 1.0f : 0.0f);
        setFromHost (open.processor, c.id, c.from);
        auto& control = open.control (c.id);
        control.grabKeyboardFocus();
        ASSERT_TRUE (control.hasKeyboardFocus (false));

        GestureLog log (parameter (open.processor, c.id));
        EXPECT_TRUE (open.press (c.key, c.modifiers));
        EXPECT_TRUE (pumpUntil ([&] { return !log.events.empty() && log.events.back() == "end"; }));
        EXPECT_NEAR (rawValue (open.processor, c.id), c.expected, 1.0e-3f);
        EXPECT_TRUE (log.heardOneGesture()) << log.heard();
    }
}

namespace
{
    juce::Image snapshot (juce::Component& control)
    {
        return control.createComponentSnapshot (control.getLocalBounds());
    }

    bool isFocusRed (juce::Colour c)
    {
        return c.getRed() > 150 && c.getGreen() < 110 && c.getBlue() < 110;
    }

    /** The pixels where two paintings of a control differ, with their colour in the second. */
    std::vector<std::pair<juce::Point<float>, juce::Colour>> differences (const juce::Image& before,
                                                                          const juce::Image& after)
    {
        std::vector<std::pair<juce::Point<float>, juce::Colour>> found;
        for (int y = 0; y < after.getHeight(); ++y)
            for (int x = 0; x < after.getWidth(); ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                    found.emplace_back (juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f),
                                        after.getPixelAt (x, y));
        return found;
    }

    /** How far a point lies outside (positive) or inside the ellipse that fills the rectangle, in pixels
        along the ellipse's normal (near enough for points close to it). */
    float distanceFromEllipse (juce::Rectangle<float> ellipse, juce::Point<float> p)
    {
        const auto a = ellipse.getWidth() / 2.0f, b = ellipse.getHeight() / 2.0f;
        const auto dx = (p.x - ellipse.getCentreX()) / a, dy = (p.y - ellipse.getCentreY()) / b;
        const auto level = std::sqrt (dx * dx + dy * dy);
        const auto gradient = std::sqrt (dx * dx / (a * a) + dy * dy / (b * b));
        return level > 0.0f ? (level * level - 1.0f) / (2.0f * gradient) : -juce::jmin (a, b);
    }
} // namespace

// Return or Escape in a value box closes its text editor: the knob takes the keyboard back, so Tab goes on
// to the next control and the arrows keep working, rather than the keys going to the host. A box closed by a
// change from outside while the user types (the host's automation, a preset) leaves the keyboard alone: the
// keys must not land on the knob in the middle of what the user is doing.
TEST_F (EditorAccessibility, ClosingAValueBoxGivesTheKeyboardBackToItsKnob)
{
    EditorOnScreen open;
    auto& feedback = open.controls.slider (ParameterIds::feedback);
    auto& mix = open.controls.slider (ParameterIds::mix);
    const auto focusedEditor = []
    { return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()); };

    struct Case
    {
        const char* what;
        std::function<void()> close;
        bool knobTakesTheKeyboard;
    };
    const Case cases[] = {
        { "Return", [&] { EXPECT_TRUE (open.press (juce::KeyPress::returnKey)); }, true },
        { "Escape", [&] { EXPECT_TRUE (open.press (juce::KeyPress::escapeKey)); }, true },
        { "a value set from outside", [&] { feedback.setValue (feedback.getValue() > 50.0 ? 20.0 : 80.0); },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        feedback.grabKeyboardFocus();
        feedback.showTextBox();
        auto* box = focusedEditor();
        ASSERT_NE (box, nullptr) << "the value box did not open for typing";
        box->setText (feedback.getTextFromValue (0.25), true);

        // The text editor answers Return and Escape with a message to itself.
        c.close();
        ASSERT_TRUE (pumpUntil ([&] { return focusedEditor() == nullptr; }));
        pumpFor (50);
        if (!c.knobTakesTheKeyboard)
        {
            EXPECT_FALSE (feedback.hasKeyboardFocus (true)) << "the keys moved to the knob mid-gesture";
            continue;
        }
        EXPECT_TRUE (feedback.hasKeyboardFocus (true)) << "the keyboard went nowhere";

        auto& parameter = *open.processor.apvts.getParameter (ParameterIds::feedback);
        const auto before = parameter.getValue();
        EXPECT_TRUE (open.press (juce::KeyPress::downKey));
        EXPECT_LT (parameter.getValue(), before) << "the arrows no longer turn the knob";

        EXPECT_TRUE (open.press (juce::KeyPress::tabKey));
        EXPECT_TRUE (mix.hasKeyboardFocus (true)) << "Tab did not go on to the next knob";
    }
}

TEST_F (EditorAccessibility, TabDrawsARedRingRoundTheControlItReachesAndNothingElseDoes)
{
    EditorOnScreen open;
    auto& modeSwitch = *open.controls.modeButton;
    auto& pingPongSwitch = *open.controls.pingPongButton;
    auto& timeKnob = open.controls.slider (ParameterIds::delayTime);
    const auto modeSwitchAtRest = snapshot (modeSwitch);
    const auto pingPongSwitchAtRest = snapshot (pingPongSwitch);
    const auto knobAtRest = snapshot (timeKnob);

    // Focus given any other way than by Tab changes no pixel.
    modeSwitch.grabKeyboardFocus();
    pumpFor (50);
    ASSERT_TRUE (modeSwitch.hasKeyboardFocus (false));
    EXPECT_TRUE (differences (modeSwitchAtRest, snapshot (modeSwitch)).empty());

    // Tab: a ring just inside the switch's edges, over the track and under the thumb.
    ASSERT_TRUE (open.press (juce::KeyPress::tabKey));
    ASSERT_TRUE (pingPongSwitch.hasKeyboardFocus (false));
    const auto ringedSwitch = snapshot (pingPongSwitch);
    for (const auto& edge :
         { juce::Point<int> (30, 0), juce::Point<int> (30, 19), juce::Point<int> (59, 10) })
        EXPECT_TRUE (isFocusRed (ringedSwitch.getPixelAt (edge.x, edge.y))) << edge.toString();
    EXPECT_EQ (ringedSwitch.getPixelAt (30, 10), pingPongSwitchAtRest.getPixelAt (30, 10))
        << "the track inside";

    // Tab again: the ring leaves the switch and goes round the knob, 5 pixels out from the knob's edge.
    ASSERT_TRUE (open.press (juce::KeyPress::tabKey));
    ASSERT_TRUE (timeKnob.hasKeyboardFocus (false));
    EXPECT_TRUE (differences (pingPongSwitchAtRest, snapshot (pingPongSwitch)).empty());
    const auto ring =
        timeKnob.getLookAndFeel().getSliderLayout (timeKnob).sliderBounds.toFloat().reduced (10.0f).expanded (
            5.0f);
    const auto changed = differences (knobAtRest, snapshot (timeKnob));
    EXPECT_GT (changed.size(), (size_t) (juce::MathConstants<float>::pi * ring.getHeight()));
    for (const auto& [point, colour] : changed)
    {
        EXPECT_LT (std::abs (distanceFromEllipse (ring, point)), 2.0f) << point.toString();
        EXPECT_TRUE (isFocusRed (colour) || colour.getAlpha() < 255) << colour.toDisplayString (true);
    }

    // Focus that moves by any other way takes the ring away, and it does not come back with the focus.
    open.controls.slider (ParameterIds::feedback).grabKeyboardFocus();
    pumpFor (50);
    timeKnob.grabKeyboardFocus();
    pumpFor (50);
    EXPECT_TRUE (differences (knobAtRest, snapshot (timeKnob)).empty());
}
