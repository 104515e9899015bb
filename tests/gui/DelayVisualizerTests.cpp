/*
 * Paints the delay visualiser at the size the editor gives it and checks its pixels. Each
 * PaintedStrip sets feedback, mix and ping-pong through the host, sizes the component, fixes the
 * animation phase and paints it once. The tests then find echoes as runs of coloured pixels along
 * a row, bar heights as coloured extents down a column, and panel and grid by exact ARGB values.
 * The last test builds a bare visualiser and pumps the message loop to watch its timer move the
 * phase.
 */
#include "support/EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace EditorTestSupport;

namespace
{
    using Visualizer = BrevaneAudioProcessorEditor::DelayVisualizer;

    /** A visualiser at the size the editor gives it, painted with the given settings at a fixed phase. */
    struct PaintedStrip
    {
        PaintedStrip (float feedback, float mix, bool pingPong, float phase = 0.25f)
        {
            // The parameters are set before painting, so the one image taken at the end shows
            // these settings.
            setFromHost (processor, ParameterIds::feedback, feedback);
            setFromHost (processor, ParameterIds::mix, mix);
            setFromHost (processor, ParameterIds::pingPong, pingPong ? 1.0f : 0.0f);
            // 660 by 90 makes every pixel position below exact: the middle row is 45 and echoes
            // are spaced 660 / 18 apart.
            visualizer.setBounds (0, 0, 660, 90);
            // A fixed phase keeps the scrolling grid in the same place from one run to the next.
            visualizer.setAnimationPhase (phase);
            image = paintAlone (visualizer);
        }

        // For the 90-pixel strip this is row 45, the centre line.
        int middle() const { return image.getHeight() / 2; }

        /** One run of coloured pixels per echo, found just above the centre line, where every glow reaches.
         */
        std::vector<std::pair<int, int>> echoes() const
        {
            // Row 44 is read, one above the middle, which each glow reaches even when its bar has
            // no height.
            return runsAlongRow (image, middle() - 1, isColoured);
        }

        BrevaneAudioProcessor processor;
        // Members are built in declaration order, so the processor exists before the visualiser
        // that takes it.
        Visualizer visualizer { processor };
        juce::Image image;
    };

    bool isRed (juce::Colour c)
    {
        // The margin of 20 keeps greys, whose channels are about equal, from counting as either
        // red or blue.
        return c.getRed() > c.getBlue() + 20;
    }

    bool isBlue (juce::Colour c)
    {
        return c.getBlue() > c.getRed() + 20;
    }
} // namespace

TEST (DelayVisualizer, OneBarPerEchoLouderThanOnePercent)
{
    struct Case
    {
        float feedback;
        size_t bars;
    };
    // 0^1, 0.5^7 and nothing up to 0.95^15 fall below 1 %.
    const Case cases[] = { { 0.0f, 1 }, { 0.5f, 7 }, { 0.95f, 16 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.feedback);
        PaintedStrip strip (c.feedback, 1.0f, false);
        const auto echoes = strip.echoes();
        ASSERT_EQ (echoes.size(), c.bars);

        // Evenly spaced at an eighteenth of the width, the first one eighteenth in.
        const auto spacing = 660.0 / 18.0;
        // The run's midpoint is measured on pixel edges: a run from 31 to 41 gives (31 + 41 + 1) /
        // 2 = 36.5, within a pixel of 36.67 for echo 0.
        for (size_t i = 0; i < echoes.size(); ++i)
            EXPECT_NEAR ((echoes[i].first + echoes[i].second + 1) / 2.0, spacing * (double) (i + 1), 1.0)
                << i;
    }
}

TEST (DelayVisualizer, PingPongMakesOddEchoesRedAndLower)
{
    for (const bool pingPong : { false, true })
    {
        SCOPED_TRACE (pingPong ? "ping-pong" : "stereo");
        PaintedStrip strip (0.9f, 1.0f, pingPong);
        const auto echoes = strip.echoes();
        ASSERT_EQ (echoes.size(), 16u);

        // A height no bar can reach, so the first echo passes the "quieter than before" check.
        double previousHeight = 1.0e9;
        // Only the first six echoes are checked; later ones are too short to measure reliably.
        for (size_t i = 0; i < 6; ++i)
        {
            SCOPED_TRACE (i);
            const auto x = (echoes[i].first + echoes[i].second + 1) / 2;
            const auto odd = i % 2 == 1;
            const auto expectRed = pingPong && odd;
            EXPECT_TRUE (expectRed ? isRed (strip.image.getPixelAt (x, strip.middle()))
                                   : isBlue (strip.image.getPixelAt (x, strip.middle())));

            // The coloured column is the bar plus two pixels of glow above and below it.
            const auto extent = extentDownColumn (strip.image, x, isColoured);
            ASSERT_TRUE (extent.has_value());
            // Four pixels are taken off because the glow adds two above the bar and two below it.
            const auto barHeight = extent->second - extent->first + 1 - 4.0;
            const auto centre = (extent->first + extent->second + 1) / 2.0;
            // Image y grows downward, so a positive offset puts a red echo below the centre line,
            // by a fifth of its own height.
            const auto expectedOffset = expectRed ? 0.2 * barHeight : 0.0;
            EXPECT_NEAR (centre - 45.0, expectedOffset, 1.0);
            EXPECT_LT (barHeight, previousHeight) << "each echo is quieter than the one before";
            previousHeight = barHeight;
        }
    }
}

TEST (DelayVisualizer, MixZeroLeavesOnlyTheGlows)
{
    PaintedStrip silent (0.5f, 0.0f, false);
    PaintedStrip audible (0.5f, 1.0f, false);
    const auto echoes = silent.echoes();
    ASSERT_EQ (echoes.size(), 7u);

    // These record the largest colour spread in any column, with the mix off and on, for comparing
    // the two strips at the end.
    int strongest = 0, strongestAudible = 0;
    for (const auto& [first, last] : echoes)
    {
        const auto x = (first + last + 1) / 2;
        const auto extent = extentDownColumn (silent.image, x, isColoured);
        ASSERT_TRUE (extent.has_value());
        // Five pixels allows for the glow landing across one extra row.
        EXPECT_LE (extent->second - extent->first + 1, 5) << "a 4-pixel glow centred on the middle line";
        EXPECT_NEAR ((extent->first + extent->second + 1) / 2.0, 45.0, 1.0);
        EXPECT_NEAR (last - first + 1, 10, 1) << "glows are 10 pixels wide";
        for (int y = 0; y < 90; ++y)
        {
            strongest = juce::jmax (strongest, spread (silent.image.getPixelAt (x, y)));
            strongestAudible = juce::jmax (strongestAudible, spread (audible.image.getPixelAt (x, y)));
        }
    }
    EXPECT_LT (strongest * 2, strongestAudible) << "glows are faint, bars are not";
}

TEST (DelayVisualizer, PanelGridAndClipStayInsideTheStrip)
{
    PaintedStrip strip (0.95f, 1.0f, true);
    const auto& image = strip.image;

    // Outside the panel nothing is painted; inside the clip margin only the panel and its outline.
    EXPECT_EQ (image.getPixelAt (5, 45).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (330, 2).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (330, 87).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (330, 10).getARGB(), 0xff151515u) << "panel fill between grid lines";

    // Grid lines are one pixel wide, grey 2A, and cross the whole clip height.
    const auto gridLines =
        runsAlongRow (image, 10, [] (juce::Colour c) { return c.getARGB() == 0xff2a2a2au; });
    // Row 10 crosses ten vertical grid lines, each exactly the grid grey.
    EXPECT_EQ (gridLines.size(), 10u);
    for (const auto& [first, last] : gridLines)
        EXPECT_EQ (first, last);
    EXPECT_EQ (image.getPixelAt (300, 45).getARGB(), 0xff2a2a2au) << "centre line";
}

TEST (DelayVisualizer, GridScrollsWithThePhase)
{
    PaintedStrip early (0.5f, 1.0f, false, 0.0f);
    PaintedStrip later (0.5f, 1.0f, false, 0.5f);
    const auto isGrid = [] (juce::Colour c) { return c.getARGB() == 0xff2a2a2au; };
    const auto before = runsAlongRow (early.image, 10, isGrid);
    const auto after = runsAlongRow (later.image, 10, isGrid);
    ASSERT_FALSE (before.empty());
    ASSERT_FALSE (after.empty());
    // The lines are 66 pixels apart; a phase of 0.5 moves them half a spacing, 33 pixels.
    EXPECT_EQ (before[0].first, 66) << "the line at x = 0 falls outside the clip";
    EXPECT_EQ (after[0].first, 33) << "half a spacing on";
}

TEST (DelayVisualizer, TimerAdvancesThePhaseAndKeepsItWithinOne)
{
    BrevaneAudioProcessor processor;
    Visualizer visualizer (processor);
    // They start the wrong way round, so the first reading replaces both.
    float lowest = 1.0f, highest = 0.0f;
    int changes = 0;
    auto last = visualizer.getAnimationPhase();
    // The loop stops after 25 phase changes, or when the 3000 limit is reached.
    pumpUntil (
        [&]
        {
            const auto now = visualizer.getAnimationPhase();
            if (now != last)
                ++changes;
            last = now;
            lowest = juce::jmin (lowest, now);
            highest = juce::jmax (highest, now);
            return changes >= 25;
        },
        3000);
    EXPECT_GE (changes, 25);
    EXPECT_GE (lowest, 0.0f);
    EXPECT_LE (highest, 1.0f);
    // Any reading under 0.1 means the phase rose towards 1 and came back to near 0.
    EXPECT_LT (lowest, 0.1f) << "the phase wrapped round";
}
