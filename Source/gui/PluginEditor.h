#pragma once

#include "gui/Accessibility.h"
#include "gui/Palette.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The plug-in window: five knobs, two switches, the echo display and the artwork. */
class BrevaneAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    /** The dark theme: palette, colour IDs, knobs, pill switches, flat labels and the three pictures. */
    class DarkLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        /** Loads the pictures from the first resource folder that exists. */
        DarkLookAndFeel();

        /** Loads the pictures from the given folder (used by tests and tools that pick their artwork). */
        explicit DarkLookAndFeel (const juce::File& resourceFolder);

        ~DarkLookAndFeel() override;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawLabel (juce::Graphics&, juce::Label&) override;
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                               juce::Slider&) override;

        // The theme's base colours, defined once in Palette.
        static inline const juce::Colour& accentRed = Palette::accentRed;
        static inline const juce::Colour& accentBlue = Palette::accentBlue;
        static inline const juce::Colour& accentBlueLight = Palette::accentBlueLight;
        static inline const juce::Colour& shadowBlack = Palette::shadowBlack;
        static inline const juce::Colour& grey05 = Palette::grey05;
        static inline const juce::Colour& grey0A = Palette::grey0A;
        static inline const juce::Colour& grey0F = Palette::grey0F;
        static inline const juce::Colour& grey15 = Palette::grey15;
        static inline const juce::Colour& grey1A = Palette::grey1A;
        static inline const juce::Colour& grey2A = Palette::grey2A;
        static inline const juce::Colour& grey3A = Palette::grey3A;
        static inline const juce::Colour& grey45 = Palette::grey45;
        static inline const juce::Colour& grey50 = Palette::grey50;
        static inline const juce::Colour& grey80 = Palette::grey80;
        static inline const juce::Colour& greyC0 = Palette::greyC0;
        static inline const juce::Colour& greyE0 = Palette::greyE0;
        static inline const juce::Colour& greyF0 = Palette::greyF0;

        juce::Image knobImage;
        juce::Image backgroundImage;
        juce::Image logoImage;

    private:
        void applyColours();
        void loadImages (const juce::File& resourceFolder);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DarkLookAndFeel)
    };

    /** The animated echo strip: one bar per audible repeat of the current settings. Screen readers see it
        as a picture whose description gives the delay and how many echoes show. */
    class DelayVisualizer : public juce::Component, private juce::Timer
    {
    public:
        explicit DelayVisualizer (BrevaneAudioProcessor&);
        ~DelayVisualizer() override;

        void paint (juce::Graphics&) override;

        float getAnimationPhase() const noexcept { return animationPhase; }
        void setAnimationPhase (float newPhase) noexcept { animationPhase = newPhase; }

        /** What the strip shows, in words: the delay, the number of echoes and ping-pong. */
        juce::String describeEchoes() const;

    private:
        void timerCallback() override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        BrevaneAudioProcessor& audioProcessor;
        float animationPhase = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayVisualizer)
    };

    explicit BrevaneAudioProcessorEditor (BrevaneAudioProcessor&);

    /** Same window with its artwork taken from the given folder (tests and the snapshot tool). */
    BrevaneAudioProcessorEditor (BrevaneAudioProcessor&, const juce::File& resourceFolder);

    ~BrevaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void initialiseControls();
    void configureSlider (juce::Slider& slider, juce::Label& label, const juce::String& caption);
    void updateDelayControls();
    void prepareForKeyboardAndScreenReaders();
    const juce::Image& backgroundForScreen (const juce::Image& background, juce::Rectangle<float> area,
                                            juce::Graphics& g);

    BrevaneAudioProcessor& audioProcessor;

    juce::Slider delayTimeSlider;
    juce::Slider feedbackSlider;
    juce::Slider mixSlider;
    juce::Slider outputGainSlider;
    juce::Slider delayBeatsSlider;

    SwitchButton delayModeButton;
    SwitchButton pingPongButton;

    juce::Label delayTimeLabel;
    juce::Label feedbackLabel;
    juce::Label mixLabel;
    juce::Label outputGainLabel;
    juce::Label delayBeatsLabel;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> delayTimeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> feedbackAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> mixAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> delayBeatsAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> delayModeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> pingPongAttachment;

    DarkLookAndFeel darkLookAndFeel;
    DelayVisualizer delayVisualizer;
    juce::Image scaledBackground; // the background picture at the pixels it last covered on screen
    KeyboardControl keyboardControl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrevaneAudioProcessorEditor)
};
