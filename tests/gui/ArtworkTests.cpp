/*
 * Loads the pictures in the source tree's Resources folder through the editor's DarkLookAndFeel
 * and checks them against what the editor relies on. It checks picture sizes and shapes, and that
 * the knob has transparent corners and a bright indicator pointing straight up. It checks that
 * each text colour has enough contrast against the part of the background it sits on, and that the
 * built VST3 module picks the folder beside itself. Each test builds its own look and feel from a
 * folder. The contrast test reduces colours to luminance and ratios with the two helpers below.
 */
#include "gui/PluginEditor.h"
#include "gui/ResourceImages.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cmath>

// Checks on the pictures shipped in Resources/, so a restyled set still fits the way the editor uses it.
namespace
{
    using LookAndFeel = BrevaneAudioProcessorEditor::DarkLookAndFeel;

    const juce::File shippedArtwork = TestPaths::sourceDir().getChildFile ("Resources");

    // Linearises each 0..255 channel and weights the three so that white gives 1.0 and black 0.0.
    // For example, a channel of 255 reaches 1.0 through the power branch, and a channel of 0 stays
    // 0 through the linear one.
    double relativeLuminance (juce::Colour c)
    {
        const auto linear = [] (juce::uint8 channel)
        {
            const auto v = channel / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    }

    // The order of the two colours does not matter, because the lighter luminance always goes on
    // top. The ratio therefore runs from 1 for equal colours to 21 for white on black (1.05 /
    // 0.05).
    double contrastRatio (juce::Colour a, juce::Colour b)
    {
        const auto la = relativeLuminance (a), lb = relativeLuminance (b);
        return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
    }

    TEST (ShippedArtwork, AllThreePicturesLoadWithTheSizesTheEditorExpects)
    {
        const LookAndFeel lookAndFeel (shippedArtwork);
        ASSERT_TRUE (lookAndFeel.knobImage.isValid());
        ASSERT_TRUE (lookAndFeel.backgroundImage.isValid());
        ASSERT_TRUE (lookAndFeel.logoImage.isValid());

        // Twice the 700 x 400 window, so it stays sharp on a screen scaled to 200 %.
        EXPECT_EQ (lookAndFeel.backgroundImage.getBounds(), juce::Rectangle<int> (1400, 800));
        EXPECT_EQ (lookAndFeel.knobImage.getWidth(), lookAndFeel.knobImage.getHeight());
        EXPECT_EQ (lookAndFeel.logoImage.getWidth(),
                   lookAndFeel.logoImage.getHeight());    // fills the 50 x 50 box
        EXPECT_GE (lookAndFeel.logoImage.getWidth(), 50); // and stays sharp there
    }

    TEST (ShippedArtwork, KnobIsRoundWithItsIndicatorAt12OClock)
    {
        const LookAndFeel lookAndFeel (shippedArtwork);
        const auto& knob = lookAndFeel.knobImage;
        ASSERT_TRUE (knob.isValid());
        // The width serves for both axes; the size test above requires the knob to be square.
        const auto size = knob.getWidth();
        const auto centre = (double) size / 2.0;

        // A disc filling its square leaves the four corners fully transparent and the centre
        // opaque.
        for (const auto corner :
             { juce::Point<int> (0, 0), { size - 1, 0 }, { 0, size - 1 }, { size - 1, size - 1 } })
            EXPECT_EQ (knob.getPixelAt (corner.x, corner.y).getAlpha(), 0);
        EXPECT_EQ (knob.getPixelAt (size / 2, size / 2).getAlpha(), 255);

        // Averages the offsets from the centre of every near-white pixel, each measured at the
        // pixel's middle (+0.5). Because y grows downwards, an indicator at 12 o'clock gives a
        // clearly negative y and an x near zero.
        juce::Point<double> sum;
        int count = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (knob.getPixelAt (x, y).getBrightness() > 0.9f)
                {
                    sum += { x + 0.5 - centre, y + 0.5 - centre };
                    ++count;
                }

        ASSERT_GT (count, 0);
        const auto indicator = sum / (double) count;
        EXPECT_LT (indicator.y, -0.2 * size);            // well above the centre
        EXPECT_LT (std::abs (indicator.x), 0.01 * size); // and straight up
    }

    // A plain mean of red, green and blue over the area, with alpha ignored and the result
    // truncated back to 0..255.
    juce::Colour averageColour (const juce::Image& image, juce::Rectangle<int> area)
    {
        double red = 0, green = 0, blue = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                red += c.getRed();
                green += c.getGreen();
                blue += c.getBlue();
            }
        const auto n = (double) area.getWidth() * area.getHeight();
        return juce::Colour ((juce::uint8) (red / n), (juce::uint8) (green / n), (juce::uint8) (blue / n));
    }

    TEST (ShippedArtwork, BackgroundLeavesEveryTextReadable)
    {
        const LookAndFeel lookAndFeel (shippedArtwork);
        const auto& background = lookAndFeel.backgroundImage;
        ASSERT_TRUE (background.isValid());

        // Where the window writes on the background, in which colour, in window units (the window is
        // 700 x 400; the picture covers it at its own scale).
        struct Text
        {
            const char* what;
            juce::Rectangle<int> area;
            juce::Colour colour;
        };
        const Text texts[] = {
            { "title", { 80, 15, 200, 30 }, LookAndFeel::greyF0 },
            { "version", { 640, 15, 40, 30 }, LookAndFeel::grey80 },
            { "switch words", { 34, 75, 128, 44 }, LookAndFeel::greyC0 },
            { "knob captions", { 37, 125, 625, 18 }, LookAndFeel::greyC0 },
        };

        // 4.5 : 1 is the usual floor for small text.
        const auto scale = (float) background.getWidth() / 700.0f;
        for (const auto& text : texts)
        {
            // Converts window units to picture pixels, rounding outwards. The 1400-pixel-wide
            // picture gives a scale of 2, so the title's 200 x 30 box at (80, 15) becomes 400 x 60
            // at (160, 30).
            const auto area = (text.area.toFloat() * scale).getSmallestIntegerContainer();
            EXPECT_GE (contrastRatio (text.colour, averageColour (background, area)), 4.5) << text.what;
        }
    }
    TEST (ShippedArtwork, BuiltBundleFindsItsArtworkBesideIt)
    {
        // The path of the module this project built must lead to the folder beside the bundle
        // rather than to any other candidate, and that folder must hold all three pictures.
        const auto candidates = ResourceImages::candidatesFor (TestPaths::builtVst3Module());
        const auto folder = ResourceImages::chooseFolder (candidates);
        ASSERT_EQ (folder, candidates.besideBundle);

        const LookAndFeel lookAndFeel (folder);
        EXPECT_TRUE (lookAndFeel.knobImage.isValid());
        EXPECT_TRUE (lookAndFeel.backgroundImage.isValid());
        EXPECT_TRUE (lookAndFeel.logoImage.isValid());
    }
} // namespace
