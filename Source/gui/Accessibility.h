#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** An on/off switch of the window. Screen readers see a toggle button named by the component's title whose
    value is the parameter's own word for each state ("MS" or "Beats"), not JUCE's generic "On" / "Off".
    Every change a screen reader makes (press, toggle or a new value) goes through the same call as a mouse
    click, so the button's attachment reports it to the host as one gesture. */
class SwitchButton : public juce::TextButton
{
public:
    SwitchButton() = default;

    /** The words for off and on, as the parameter's text shows them. */
    void setStateTexts (const juce::String& offText, const juce::String& onText);

    /** The word for the state the switch is in now. */
    juce::String getStateText() const;

    /** Moves the switch to the state this word names; a word of neither state changes nothing. */
    void setStateFromText (const juce::String& word);

    /** Turns the switch over exactly as a mouse click does. */
    void flip();

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String offStateText;
    juce::String onStateText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SwitchButton)
};

/** The window's knobs and switches worked from the keyboard, and which of them shows a focus ring.

    Tab and Shift-Tab move through the controls in their explicit focus order, wrapping round. On a knob the
    arrow keys step by 1 % of its travel (0.1 % with Shift; at least one step of a stepped knob), Page Up and
    Page Down by 10 %, Home and End go to its ends. On a switch, Space and Return flip it. Each change is one
    begin/change/end gesture, so a host records it as automation just as it records a drag.

    A control shows its focus ring while it holds the focus that the Tab key gave it. Focus that arrives by a
    click, or when the host hands the window the keyboard, shows no ring, so a window used with the mouse
    looks exactly as if there were no keyboard support at all. */
class KeyboardControl : private juce::KeyListener, private juce::FocusChangeListener
{
public:
    KeyboardControl();
    ~KeyboardControl() override;

    /** Makes the knob take the keyboard focus; its value box is no Tab stop of its own (a screen reader
        sets the knob's value directly, and a click still opens the box for typing). */
    void addKnob (juce::Slider& knob);

    void addSwitch (juce::Button& button);

    /** True when the control holds the keyboard focus and got it from the Tab key. */
    static bool showsFocusRing (const juce::Component& control);

    // Steps of a knob, as proportions of its travel.
    static constexpr double smallStep = 0.01;
    static constexpr double fineStep = 0.001;
    static constexpr double largeStep = 0.1;

private:
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    void globalFocusChanged (juce::Component* focusedComponent) override;

    bool moveFocus (juce::Component& from, bool forwards);
    void setRingOwner (juce::Component* control);

    std::vector<juce::Component::SafePointer<juce::Component>> controls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardControl)
};
