#include "gui/Accessibility.h"

#include <cmath>
#include <optional>

namespace
{
    class SwitchStateText : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit SwitchStateText (SwitchButton& switchToWrap)
            : button (switchToWrap)
        {
        }

        bool isReadOnly() const override { return false; }
        juce::String getCurrentValueAsString() const override { return button.getStateText(); }
        void setValueAsString (const juce::String& text) override { button.setStateFromText (text); }

    private:
        SwitchButton& button;
    };

    class SwitchAccessibilityHandler : public juce::AccessibilityHandler
    {
    public:
        explicit SwitchAccessibilityHandler (SwitchButton& switchToWrap)
            : AccessibilityHandler (switchToWrap, juce::AccessibilityRole::toggleButton,
                                    juce::AccessibilityActions()
                                        .addAction (juce::AccessibilityActionType::press,
                                                    [&switchToWrap] { switchToWrap.flip(); })
                                        .addAction (juce::AccessibilityActionType::toggle,
                                                    [&switchToWrap] { switchToWrap.flip(); }),
                                    Interfaces { std::make_unique<SwitchStateText> (switchToWrap) })
            , button (switchToWrap)
        {
        }

        juce::AccessibleState getCurrentState() const override
        {
            const auto state = AccessibilityHandler::getCurrentState().withCheckable();
            return button.getToggleState() ? state.withChecked() : state;
        }

    private:
        SwitchButton& button;
    };
} // namespace

void SwitchButton::setStateTexts (const juce::String& offText, const juce::String& onText)
{
    offStateText = offText;
    onStateText = onText;
}

juce::String SwitchButton::getStateText() const
{
    return getToggleState() ? onStateText : offStateText;
}

void SwitchButton::setStateFromText (const juce::String& word)
{
    if (word == onStateText)
        setToggleState (true, juce::sendNotification);
    else if (word == offStateText)
        setToggleState (false, juce::sendNotification);
}

void SwitchButton::flip()
{
    // What a click on a button that toggles does: the click notification reaches the attachment and
    // onClick alike.
    setToggleState (!getToggleState(), juce::sendNotification);
}

std::unique_ptr<juce::AccessibilityHandler> SwitchButton::createAccessibilityHandler()
{
    return std::make_unique<SwitchAccessibilityHandler> (*this);
}

//==============================================================================
namespace
{
    // Set on the control that the Tab key moved the focus to, until a click or the host moves it elsewhere.
    const juce::Identifier focusFromTabProperty ("velkFocusFromTab");

    bool hasFocusFromTab (const juce::Component& control)
    {
        return control.getProperties().getWithDefault (focusFromTabProperty, false);
    }

    /** The value a proportion of the travel away, never less than one step of a stepped knob: on the beat
        division (eleven steps) a small step would otherwise round back to where it started. */
    double alongTravel (juce::Slider& knob, double proportion)
    {
        const auto current = knob.getValue();
        const auto position = juce::jlimit (0.0, 1.0, knob.valueToProportionOfLength (current) + proportion);
        auto target = knob.proportionOfLengthToValue (position);

        const auto interval = knob.getInterval();
        if (interval > 0.0 && std::abs (target - current) < interval)
            target = current + (proportion > 0.0 ? interval : -interval);

        return juce::jlimit (knob.getMinimum(), knob.getMaximum(), target);
    }

    /** Where a knob's key takes it, or nothing for a key that is not a knob's. */
    std::optional<double> knobTarget (juce::Slider& knob, const juce::KeyPress& key)
    {
        const auto small =
            key.getModifiers().isShiftDown() ? KeyboardControl::fineStep : KeyboardControl::smallStep;

        if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::rightKey))
            return alongTravel (knob, small);
        if (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::leftKey))
            return alongTravel (knob, -small);
        if (key.isKeyCode (juce::KeyPress::pageUpKey))
            return alongTravel (knob, KeyboardControl::largeStep);
        if (key.isKeyCode (juce::KeyPress::pageDownKey))
            return alongTravel (knob, -KeyboardControl::largeStep);
        if (key.isKeyCode (juce::KeyPress::homeKey))
            return knob.getMinimum();
        if (key.isKeyCode (juce::KeyPress::endKey))
            return knob.getMaximum();
        return std::nullopt;
    }

    bool turnKnob (juce::Slider& knob, const juce::KeyPress& key)
    {
        const auto target = knobTarget (knob, key);
        if (!target.has_value())
            return false;

        // The drag notification is what the knob's attachment turns into a gesture's begin and end; without
        // it the host would see a lone value change that automation does not record.
        if (*target != knob.getValue())
        {
            const juce::Slider::ScopedDragNotification gesture (knob);
            knob.setValue (*target, juce::sendNotificationSync);
        }
        return true;
    }

    bool pressSwitch (juce::Button& button, const juce::KeyPress& key)
    {
        if (key.getModifiers().isShiftDown() ||
            !(key.isKeyCode (juce::KeyPress::spaceKey) || key.isKeyCode (juce::KeyPress::returnKey)))
            return false;

        button.triggerClick();
        return true;
    }
} // namespace

KeyboardControl::KeyboardControl()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

KeyboardControl::~KeyboardControl()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    for (auto& control : controls)
        if (control != nullptr)
            control->removeKeyListener (this);
}

void KeyboardControl::addKnob (juce::Slider& knob)
{
    knob.setWantsKeyboardFocus (true);
    knob.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    knob.addKeyListener (this);
    controls.emplace_back (&knob);
}

void KeyboardControl::addSwitch (juce::Button& button)
{
    button.setWantsKeyboardFocus (true);
    button.addKeyListener (this);
    controls.emplace_back (&button);
}

bool KeyboardControl::showsFocusRing (const juce::Component& control)
{
    return control.hasKeyboardFocus (false) && hasFocusFromTab (control);
}

bool KeyboardControl::keyPressed (const juce::KeyPress& key, juce::Component* control)
{
    // Keys with Ctrl, Alt or Command are the host's shortcuts.
    const auto modifiers = key.getModifiers();
    if (control == nullptr || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
        return false;

    if (key.isKeyCode (juce::KeyPress::tabKey))
        return moveFocus (*control, !modifiers.isShiftDown());

    if (auto* knob = dynamic_cast<juce::Slider*> (control))
        return turnKnob (*knob, key);

    if (auto* button = dynamic_cast<juce::Button*> (control))
        return pressSwitch (*button, key);

    return false;
}

// Tab is handled here rather than left to the window, which would move the focus just the same, so that the
// control it lands on is known to have got it from the keyboard.
bool KeyboardControl::moveFocus (juce::Component& from, bool forwards)
{
    from.moveKeyboardFocusToSibling (forwards);
    setRingOwner (juce::Component::getCurrentlyFocusedComponent());
    return true;
}

void KeyboardControl::setRingOwner (juce::Component* owner)
{
    for (auto& control : controls)
    {
        if (control == nullptr)
            continue;

        const auto owns = control.getComponent() == owner;
        if (hasFocusFromTab (*control) != owns)
        {
            control->getProperties().set (focusFromTabProperty, owns);
            control->repaint();
        }
    }
}

void KeyboardControl::globalFocusChanged (juce::Component* focusedComponent)
{
    // Focus that moved by a click or by the host takes the ring away. While nothing here has the focus (the
    // window is in the background) the ring is only hidden, and shows again when the window gets it back.
    for (auto& control : controls)
    {
        if (control == nullptr || !hasFocusFromTab (*control))
            continue;

        if (focusedComponent != nullptr && focusedComponent != control.getComponent())
            control->getProperties().set (focusFromTabProperty, false);
        control->repaint();
    }
}
