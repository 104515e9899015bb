#include "gui/PluginEditor.h"

namespace
{
    constexpr int editorWidth = 700;
    constexpr int editorHeight = 400;

    constexpr int columnWidth = 130;
    constexpr int columnStep = 165; // a column plus the 35-pixel gap
    constexpr int controlsWidth = 4 * columnWidth + 3 * (columnStep - columnWidth);

    constexpr float logoBoxX = 20.0f;
    constexpr float logoBoxY = 10.0f;
    constexpr float logoBoxSize = 50.0f;

    // FontOptions replaced the height/style constructors in JUCE 8; keep one spelling that is clean on both.
    juce::Font makeFont (float height, bool bold)
    {
#if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions (height).withStyle (bold ? "Bold" : "Regular"));
#else
        return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
#endif
    }

    /** The rectangle an iw × ih picture occupies when scaled by s and centred on the given point. */
    juce::Rectangle<float> scaledAbout (const juce::Image& image, float scale, juce::Point<float> centre)
    {
        const auto width = (float) image.getWidth() * scale;
        const auto height = (float) image.getHeight() * scale;
        return { centre.x - width / 2.0f, centre.y - height / 2.0f, width, height };
    }
} // namespace

BrevaneAudioProcessorEditor::BrevaneAudioProcessorEditor (BrevaneAudioProcessor& p)
    : AudioProcessorEditor (p)
    , audioProcessor (p)
    , delayVisualizer (p)
{
    initialiseControls();
}

BrevaneAudioProcessorEditor::BrevaneAudioProcessorEditor (BrevaneAudioProcessor& p,
                                                          const juce::File& resourceFolder)
    : AudioProcessorEditor (p)
    , audioProcessor (p)
    , darkLookAndFeel (resourceFolder)
    , delayVisualizer (p)
{
    initialiseControls();
}

BrevaneAudioProcessorEditor::~BrevaneAudioProcessorEditor()
{
    // The look and feel is destroyed before the controls that use it, so nothing may still point at it. A
    // knob's value pop-up, open while the window closes, is a child of this window that holds the look and
    // feel for itself and goes only with its knob, after the look and feel.
    for (auto* child : getChildren())
        child->setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void BrevaneAudioProcessorEditor::initialiseControls()
{
    setLookAndFeel (&darkLookAndFeel);

    addAndMakeVisible (delayVisualizer);

    delayModeButton.setButtonText ({});
    delayModeButton.setClickingTogglesState (true);
    delayModeButton.onClick = [this] { updateDelayControls(); };
    addAndMakeVisible (delayModeButton);

    pingPongButton.setButtonText ({});
    pingPongButton.setClickingTogglesState (true);
    addAndMakeVisible (pingPongButton);

    configureSlider (delayTimeSlider, delayTimeLabel, "TIME");
    configureSlider (delayBeatsSlider, delayBeatsLabel, "BEAT");
    configureSlider (feedbackSlider, feedbackLabel, "FEEDBACK");
    configureSlider (mixSlider, mixLabel, "MIX");
    configureSlider (outputGainSlider, outputGainLabel, "GAIN");

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    auto& apvts = audioProcessor.apvts;

    delayTimeAttachment =
        std::make_unique<SliderAttachment> (apvts, ParameterIds::delayTime, delayTimeSlider);
    delayModeAttachment =
        std::make_unique<ButtonAttachment> (apvts, ParameterIds::delayMode, delayModeButton);
    pingPongAttachment = std::make_unique<ButtonAttachment> (apvts, ParameterIds::pingPong, pingPongButton);
    delayBeatsAttachment =
        std::make_unique<SliderAttachment> (apvts, ParameterIds::delayBeats, delayBeatsSlider);
    feedbackAttachment = std::make_unique<SliderAttachment> (apvts, ParameterIds::feedback, feedbackSlider);
    mixAttachment = std::make_unique<SliderAttachment> (apvts, ParameterIds::mix, mixSlider);
    outputGainAttachment =
        std::make_unique<SliderAttachment> (apvts, ParameterIds::outputGain, outputGainSlider);

    prepareForKeyboardAndScreenReaders();
    updateDelayControls();

    // Last, so that the first layout finds every child in place. Equal limits tell hosts the window cannot
    // be resized (VST3's canResize, LV2's ui:noUserResize) and hold it at its size where a host's request
    // goes through the constrainer (the LV2 UI's resize, the standalone app's window).
    setResizeLimits (editorWidth, editorHeight, editorWidth, editorHeight);
    setSize (editorWidth, editorHeight);
}

void BrevaneAudioProcessorEditor::configureSlider (juce::Slider& slider, juce::Label& label,
                                                   const juce::String& caption)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 18);
    slider.setPopupDisplayEnabled (true, true, this, 2000);
    addAndMakeVisible (slider);

    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (makeFont (12.0f, false));
    label.setColour (juce::Label::textColourId, Palette::caption);
    addAndMakeVisible (label);
}

// Screen readers name each control after its parameter, as the host does, and read its value as the
// parameter's own text (the knobs' attachments gave them that text). The captions only repeat those names,
// so screen readers skip them; the title strip and the logo are painted, not components, and are not seen.
void BrevaneAudioProcessorEditor::prepareForKeyboardAndScreenReaders()
{
    auto& apvts = audioProcessor.apvts;
    const auto nameOf = [&apvts] (const char* id) { return apvts.getParameter (id)->getName (64); };

    setTitle (audioProcessor.getName());

    // The Tab order is the reading order: the two switches, then the knobs from left to right (TIME and
    // BEAT share the first column and its place, one of them hidden).
    struct Switch
    {
        SwitchButton& button;
        const char* id;
        int focusOrder;
    };
    for (const auto& s : { Switch { delayModeButton, ParameterIds::delayMode, 1 },
                           Switch { pingPongButton, ParameterIds::pingPong, 2 } })
    {
        const auto& parameter = *apvts.getParameter (s.id);
        s.button.setTitle (nameOf (s.id));
        s.button.setStateTexts (parameter.getText (0.0f, 64), parameter.getText (1.0f, 64));
        s.button.setExplicitFocusOrder (s.focusOrder);
        keyboardControl.addSwitch (s.button);
    }

    struct Knob
    {
        juce::Slider& slider;
        juce::Label& caption;
        const char* id;
        int focusOrder;
    };
    for (const auto& k : { Knob { delayTimeSlider, delayTimeLabel, ParameterIds::delayTime, 3 },
                           Knob { delayBeatsSlider, delayBeatsLabel, ParameterIds::delayBeats, 3 },
                           Knob { feedbackSlider, feedbackLabel, ParameterIds::feedback, 4 },
                           Knob { mixSlider, mixLabel, ParameterIds::mix, 5 },
                           Knob { outputGainSlider, outputGainLabel, ParameterIds::outputGain, 6 } })
    {
        k.slider.setTitle (nameOf (k.id));
        k.slider.setExplicitFocusOrder (k.focusOrder);
        k.caption.setAccessible (false);
        keyboardControl.addKnob (k.slider);
    }
}

void BrevaneAudioProcessorEditor::updateDelayControls()
{
    const auto beatMode = delayModeButton.getToggleState();

    delayTimeSlider.setVisible (!beatMode);
    delayTimeLabel.setVisible (!beatMode);
    delayBeatsSlider.setVisible (beatMode);
    delayBeatsLabel.setVisible (beatMode);
}

void BrevaneAudioProcessorEditor::resized()
{
    // Some hosts resize a window that said it cannot be resized (Qtractor's maximise button), and the VST3
    // view's onSize sets these bounds directly, past the constrainer. The layout only works at the size it
    // was drawn for, so take that size back and leave the rest of the host's window to the host.
    if (getWidth() != editorWidth || getHeight() != editorHeight)
    {
        setSize (editorWidth, editorHeight);
        return;
    }

    constexpr auto x0 = (editorWidth - controlsWidth) / 2;
    constexpr auto y0 = 60;

    delayModeButton.setBounds (x0 + 35, y0 + 15, 60, 20);
    pingPongButton.setBounds (x0 + 35, y0 + 39, 60, 20);

    const auto captionBounds = [&] (int column)
    { return juce::Rectangle<int> (x0 + column * columnStep, y0 + 65, columnWidth, 18); };
    const auto knobBounds = [&] (int column)
    { return juce::Rectangle<int> (x0 + column * columnStep, y0 + 86, columnWidth, columnWidth); };

    delayTimeLabel.setBounds (captionBounds (0));
    delayTimeSlider.setBounds (knobBounds (0));
    delayBeatsSlider.setBounds (delayTimeSlider.getBounds());
    delayBeatsLabel.setBounds (delayTimeLabel.getBounds());
    feedbackLabel.setBounds (captionBounds (1));
    feedbackSlider.setBounds (knobBounds (1));
    mixLabel.setBounds (captionBounds (2));
    mixSlider.setBounds (knobBounds (2));
    outputGainLabel.setBounds (captionBounds (3));
    outputGainSlider.setBounds (knobBounds (3));

    delayVisualizer.setBounds (20, editorHeight - 110, editorWidth - 40, 90);
}

// The picture has twice the window's pixels, for screens at 200 %. Scaling it down on every paint would cost
// more than the rest of the window, so it is scaled once to the pixels it covers on this screen and from then
// on only copied. A picture that has to grow is drawn as it is.
const juce::Image& BrevaneAudioProcessorEditor::backgroundForScreen (const juce::Image& background,
                                                                     juce::Rectangle<float> area,
                                                                     juce::Graphics& g)
{
    const auto density = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto pixelWidth = juce::roundToInt (area.getWidth() * density);
    const auto pixelHeight = juce::roundToInt (area.getHeight() * density);
    if (pixelWidth >= background.getWidth() || pixelHeight >= background.getHeight() || pixelWidth < 1 ||
        pixelHeight < 1)
        return background;

    if (scaledBackground.getWidth() != pixelWidth || scaledBackground.getHeight() != pixelHeight)
        scaledBackground =
            background.rescaled (pixelWidth, pixelHeight, juce::Graphics::mediumResamplingQuality);
    return scaledBackground;
}

void BrevaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto bounds = getLocalBounds();

    g.setGradientFill (
        juce::ColourGradient (Palette::windowTop, 0.0f, 0.0f, Palette::windowBottom, 0.0f, height, false));
    g.fillRect (bounds);

    const auto& background = darkLookAndFeel.backgroundImage;
    if (background.isValid())
    {
        // Cover the window: scale until both sides reach it, centre, and let the overhang fall outside.
        const auto scale =
            juce::jmax (width / (float) background.getWidth(), height / (float) background.getHeight());
        const auto area = scaledAbout (background, scale, { width / 2.0f, height / 2.0f });
        g.setOpacity (1.0f);
        g.drawImage (backgroundForScreen (background, area, g), area);
    }
    else
    {
        g.setGradientFill (
            juce::ColourGradient (Palette::panelTop, 0.0f, 0.0f, Palette::panelBottom, 0.0f, height, false));
        g.fillRect (bounds);
    }

    auto titleX = 20;
    const auto& logo = darkLookAndFeel.logoImage;
    if (logo.isValid())
    {
        // Shrink a large logo into its box, but never blow a small one up.
        const auto scale =
            juce::jmin (logoBoxSize / (float) logo.getWidth(), logoBoxSize / (float) logo.getHeight(), 1.0f);
        const auto box = juce::Rectangle<float> (logoBoxX, logoBoxY, logoBoxSize, logoBoxSize);
        g.setOpacity (1.0f);
        g.drawImage (logo, scaledAbout (logo, scale, box.getCentre()));
        titleX = 80;
    }

    g.setColour (Palette::title);
    g.setFont (makeFont (24.0f, true));
    g.drawText ("VELK DELAY", titleX, 15, getWidth() - 40, 30, juce::Justification::centredLeft, true);

    g.setColour (Palette::version);
    g.setFont (makeFont (10.0f, false));
    g.drawText ("v1.0", getWidth() - 60, 15, 40, 30, juce::Justification::centredRight, true);

    g.setColour (Palette::caption);
    const auto mode = delayModeButton.getBounds();
    const auto pingPong = pingPongButton.getBounds();
    g.drawText ("MS", mode.getX() - 22, mode.getY(), 20, mode.getHeight(), juce::Justification::centredRight,
                true);
    g.drawText ("BEAT", mode.getRight() + 2, mode.getY(), 28, mode.getHeight(),
                juce::Justification::centredLeft, true);
    g.drawText ("STEREO", pingPong.getX() - 38, pingPong.getY(), 36, pingPong.getHeight(),
                juce::Justification::centredRight, true);
    g.drawText ("PING", pingPong.getRight() + 2, pingPong.getY(), 28, pingPong.getHeight(),
                juce::Justification::centredLeft, true);
}
