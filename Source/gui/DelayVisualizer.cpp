/*
 * Shows the delay's echoes as a row of fading bars over a drifting grid, and keeps a spoken
 * description of them for screen readers. A timer on the message thread advances a phase about
 * thirty times a second, updates the description only when its text changes, and asks for a
 * repaint. paint and describeEchoes both read the parameters directly from the processor's value
 * tree and share visibleEchoCount, so the bars drawn and the number read out agree. The destructor
 * stops the timer.
 */
#include "gui/PluginEditor.h"

#include <cmath>

namespace
{
    constexpr int timerIntervalMs = 33;
    // At 33 ms a tick, about 20 ticks make one phase cycle, roughly two thirds of a second.
    constexpr float phaseStep = 0.05f;
    constexpr int gridLineCount = 10;
    constexpr int maxEchoCount = 16;
    constexpr float quietestEcho = 0.01f;
    constexpr juce::uint8 glowAlpha = 0x4c;

    // Clamps outside 0 to 1 and rounds inside it: 0.4 gives 102.
    juce::uint8 alphaByte (float opacity)
    {
        if (opacity <= 0.0f)
            return 0;
        if (opacity >= 1.0f)
            return 255;
        return (juce::uint8) juce::roundToInt (opacity * 255.0f);
    }

    // The id must name an existing parameter, since the returned pointer is dereferenced directly.
    float rawValue (juce::AudioProcessorValueTreeState& apvts, const char* id)
    {
        return apvts.getRawParameterValue (id)->load();
    }

    /** One bar per echo louder than 1 %, the first (at full level) always among them. */
    int visibleEchoCount (float feedback)
    {
        // Feedback 0.5 gives levels 1, 0.5, … down to 0.0156 at i = 6 and 0.0078 at 7, so 7 bars;
        // feedback 0 gives 1, as pow(0, 0) is 1; feedback 1 gives all 16.
        int count = 0;
        while (count < maxEchoCount && std::pow (feedback, (float) count) >= quietestEcho)
            ++count;
        return count;
    }
} // namespace

BrevaneAudioProcessorEditor::DelayVisualizer::DelayVisualizer (BrevaneAudioProcessor& processor)
    : audioProcessor (processor)
{
    // Set before the first tick, so a screen reader has text from the start.
    setTitle ("Echo display");
    setDescription (describeEchoes());
    startTimer (timerIntervalMs);
}

BrevaneAudioProcessorEditor::DelayVisualizer::~DelayVisualizer()
{
    stopTimer();
}

void BrevaneAudioProcessorEditor::DelayVisualizer::timerCallback()
{
    animationPhase += phaseStep;
    // Subtracting rather than zeroing keeps the overshoot, so the motion stays even across the
    // wrap.
    if (animationPhase > 1.0f)
        animationPhase -= 1.0f;

    // Kept current here, on the message thread, from the parameters alone.
    if (const auto description = describeEchoes(); description != getDescription())
        setDescription (description);

    repaint();
}

std::unique_ptr<juce::AccessibilityHandler>
BrevaneAudioProcessorEditor::DelayVisualizer::createAccessibilityHandler()
{
    // Announced as an image whose description is the echo summary.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::image);
}

juce::String BrevaneAudioProcessorEditor::DelayVisualizer::describeEchoes() const
{
    auto& apvts = audioProcessor.apvts;
    // A raw mode value above 0.5 counts as beat mode, and the beat knob's text is read; otherwise
    // the time knob's.
    const auto beatMode = rawValue (apvts, ParameterIds::delayMode) > 0.5f;
    const auto& delay = *apvts.getParameter (beatMode ? ParameterIds::delayBeats : ParameterIds::delayTime);
    const auto echoes = visibleEchoCount (rawValue (apvts, ParameterIds::feedback));

    // The delay reads as the parameter's own text, then for example "7 echoes visible"; a single
    // echo uses the singular.
    auto text = "Delay " + delay.getCurrentValueAsText() + ", " + juce::String (echoes) +
                (echoes == 1 ? " echo visible" : " echoes visible");
    if (rawValue (apvts, ParameterIds::pingPong) > 0.5f)
        text << ", ping-pong";
    return text;
}

void BrevaneAudioProcessorEditor::DelayVisualizer::paint (juce::Graphics& g)
{
    auto& apvts = audioProcessor.apvts;
    const auto feedback = rawValue (apvts, ParameterIds::feedback);
    const auto mix = rawValue (apvts, ParameterIds::mix);
    const auto pingPong = rawValue (apvts, ParameterIds::pingPong) > 0.5f;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // The panel is inset 10 pixels at the sides and 5 at top and bottom, clamped to zero on tiny
    // sizes.
    const auto panel =
        juce::Rectangle<float> (10.0f, 5.0f, juce::jmax (w - 20.0f, 0.0f), juce::jmax (h - 10.0f, 0.0f));
    g.setColour (Palette::echoPanel);
    g.fillRoundedRectangle (panel, 8.0f);
    g.setColour (Palette::echoPanelOutline);
    g.drawRoundedRectangle (panel, 8.0f, 1.0f);

    // Clipping to just inside the panel keeps the grid, bars and glows off its rounded border.
    g.reduceClipRegion (panel.reduced (2.0f).toNearestInt());
    g.setColour (Palette::echoGrid);

    // The grid drifts one spacing to the right per phase cycle and wraps round at the right edge.
    const auto gridSpacing = w / (float) gridLineCount;
    if (h >= 1.0f)
    {
        for (int i = 0; i < gridLineCount; ++i)
        {
            // A width of 600 gives spacing 60; at phase 0.5 the lines sit at 30, 90, … 570.
            auto x = gridSpacing * (float) i + gridSpacing * animationPhase;
            if (x > w)
                x -= w;
            g.drawVerticalLine ((int) x, 0.0f, h);
        }
    }

    if (w >= 1.0f)
        g.drawHorizontalLine ((int) (h / 2.0f), 0.0f, w);

    // Bar i is 6 pixels wide and centred on (i + 1) × w / 18, so all 16 possible bars fit inside
    // the width.
    const auto echoSpacing = w / 18.0f;
    const auto echoCount = visibleEchoCount (feedback);
    for (int i = 0; i < echoCount; ++i)
    {
        const auto amplitude = std::pow (feedback, (float) i);
        // Feedback 0.5, mix 1 and height 90 give 57.6 pixels for the first bar and 28.8 for the
        // second.
        const auto barHeight = (0.8f * h) * (amplitude * mix * 0.8f);
        // In ping-pong, odd echoes are right-hand: drawn in the right colour and shifted down by a
        // fifth of their height.
        const auto rightHand = pingPong && (i % 2 == 1);
        const auto offset = rightHand ? 0.2f * barHeight : 0.0f;

        // Later echoes fade out and pulse half a radian behind the one before.
        const auto fade = 1.0f - (float) i * 0.0625f;
        // Pulse swings between 0.7 and 1; multiplied by a fade running from 1 for the first echo
        // to 0.0625 for the sixteenth, it sets each bar's opacity.
        const auto pulse =
            0.7f +
            0.3f * (std::sin (juce::MathConstants<float>::twoPi * animationPhase - 0.5f * (float) i) + 1.0f) /
                2.0f;
        const auto base = rightHand ? Palette::echoRight : Palette::echoLeft;

        const auto x = (float) (i + 1) * echoSpacing - 3.0f;
        const auto y = h / 2.0f - barHeight / 2.0f + offset;

        g.setColour (base.withAlpha (alphaByte (fade * pulse)));
        g.fillRoundedRectangle (x, y, 6.0f, barHeight, 3.0f);

        // A fixed-alpha glow 2 pixels larger on each side, drawn over the bar.
        g.setColour (base.withAlpha (glowAlpha));
        g.fillRoundedRectangle (x - 2.0f, y - 2.0f, 10.0f, juce::jmax (barHeight + 4.0f, 0.0f), 4.0f);
    }
}
