/*
 * Paints the editor's DarkLookAndFeel into off-screen images and checks the pixels. It covers the
 * colour ids the look and feel sets, the toggle switch it draws for a TextButton, the rotary knob
 * in vector form and in picture form once knobImage is set, and labels. Most tests build the look
 * and feel from a path holding no artwork, so the results do not depend on installed pictures; the
 * picture tests then assign knobImage directly. Small helpers sample a 3 x 3 neighbourhood,
 * classify colours as red or bright, and find where a marker points, using the same
 * clockwise-from-12-o'clock angles as the knob drawing.
 */
#include "gui/PluginEditor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using LookAndFeel = BrevaneAudioProcessorEditor::DarkLookAndFeel;

    constexpr float pi = juce::MathConstants<float>::pi;
    // The rotary range sweeps 1.6 pi (288 degrees) clockwise. It starts at 216 degrees, passes 12
    // o'clock at 2 pi halfway, and ends at 144 degrees (2.8 pi less a full turn).
    constexpr float defaultStartAngle = 1.2f * pi;
    constexpr float defaultEndAngle = 2.8f * pi;

    /** A look and feel with no artwork at all, whatever is installed on this machine. */
    struct LookAndFeelWithoutArtwork
    {
        // Declared before lookAndFeel, so the file exists by the time the look and feel is built
        // from its path; that unused temporary path gives it no pictures to find.
        juce::TemporaryFile emptyFolder;
        LookAndFeel lookAndFeel { emptyFolder.getFile() };
    };

    // Strongly red means red above 150 with green and blue both under 110. A grey fails this
    // because its three channels are equal.
    bool isRed (juce::Colour c)
    {
        return c.getRed() > 150 && c.getGreen() < 110 && c.getBlue() < 110;
    }
    // Near-white means bright and almost unsaturated; a red arc fails this on saturation.
    bool isBright (juce::Colour c)
    {
        return c.getBrightness() > 0.8f && c.getSaturation() < 0.1f;
    }

    /** Whether the pixel under the point, or one of its eight neighbours, passes the test: sampling a
        thin anti-aliased stroke at one exact pixel would depend on how the stroke falls on the grid. */
    template <typename Test>
    bool anyPixelNear (const juce::Image& image, juce::Point<float> point, Test&& test)
    {
        const auto centre = point.toInt();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (test (image.getPixelAt (centre.x + dx, centre.y + dy)))
                    return true;
        return false;
    }

    // JUCE's getPointOnCircumference measures the angle clockwise from 12 o'clock, so pointAt (c,
    // r, 0) lies straight above c.
    juce::Point<float> pointAt (juce::Point<float> centre, float distance, float angle)
    {
        return centre.getPointOnCircumference (distance, angle);
    }

    //==============================================================================
    TEST (DarkLookAndFeelColours, SetsTheFourteenColourIds)
    {
        struct Row
        {
            int id;
            juce::uint32 argb;
        };
        const Row table[] = {
            { juce::ResizableWindow::backgroundColourId, 0xff2a2a2a },
            { juce::Slider::thumbColourId, 0xffd94848 },
            { juce::Slider::trackColourId, 0xff1a1a1a },
            { juce::Slider::backgroundColourId, 0xff0f0f0f },
            { juce::Slider::textBoxTextColourId, 0xffe0e0e0 },
            { juce::Slider::textBoxBackgroundColourId, 0xff1a1a1a },
            { juce::Slider::textBoxOutlineColourId, 0xff3a3a3a },
            { juce::Label::textColourId, 0xffc0c0c0 },
            { juce::TextButton::buttonColourId, 0xff1a1a1a },
            { juce::TextButton::textColourOffId, 0xff808080 },
            { juce::TextButton::textColourOnId, 0xffd94848 },
            { juce::ComboBox::backgroundColourId, 0xff1a1a1a },
            { juce::ComboBox::textColourId, 0xffe0e0e0 },
            { juce::ComboBox::outlineColourId, 0xff3a3a3a },
        };

        // Each id is looked up on the look and feel and compared as exact ARGB; a failure prints
        // the id in hex.
        LookAndFeelWithoutArtwork fixture;
        for (const auto& row : table)
            EXPECT_EQ (fixture.lookAndFeel.findColour (row.id).getARGB(), row.argb)
                << "colour id 0x" << juce::String::toHexString (row.id);

        // Everything else keeps the dark scheme of the base class.
        juce::LookAndFeel_V4 base;
        // An id the class does not set must still match a plain LookAndFeel_V4.
        EXPECT_EQ (fixture.lookAndFeel.findColour (juce::PopupMenu::backgroundColourId),
                   base.findColour (juce::PopupMenu::backgroundColourId));
    }

    TEST (DarkLookAndFeelColours, SwitchThumbShadesMatchTheDesign)
    {
        // Pins the exact ARGB of the brighter and darker shades, so any change to the base colours
        // or to the shading factors shows up here.
        EXPECT_EQ (LookAndFeel::accentRed.brighter (0.3f).getARGB(), 0xffe17272u);
        EXPECT_EQ (LookAndFeel::accentRed.darker (0.2f).getARGB(), 0xffb43c3cu);
        EXPECT_EQ (LookAndFeel::grey50.brighter (0.3f).getARGB(), 0xff787878u);
        EXPECT_EQ (LookAndFeel::grey50.darker (0.2f).getARGB(), 0xff424242u);
    }

    //==============================================================================
    // A 60 x 20 switch: track (2, 6, 56, 8), thumb diameter 11.2, centred at x 3.12 when off and 51.28 when
    // on, at y 10.
    struct SwitchPainting : LookAndFeelWithoutArtwork
    {
        juce::TextButton button;

        // Each call repaints the same button into a fresh transparent 60 x 20 image. The toggle
        // state is set without notification, and green is passed as the background colour, so any
        // red seen must come from the look and feel.
        juce::Image paint (bool on, bool highlighted = false, bool down = false)
        {
            button.setSize (60, 20);
            button.setToggleState (on, juce::dontSendNotification);
            juce::Image image (juce::Image::ARGB, 60, 20, true);
            juce::Graphics g (image);
            lookAndFeel.drawButtonBackground (g, button, juce::Colours::green, highlighted, down);
            return image;
        }
    };

    // Compares pixel by pixel over the size of a; the callers pass two images of the same size.
    bool imagesEqual (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    TEST (DarkLookAndFeelSwitch, OnShowsARedThumbAtTheRightAndARedGlow)
    {
        SwitchPainting s;
        const auto image = s.paint (true);

        // (51, 11) lies inside the on thumb, whose radius is 5.6, while (4, 11) is where the off
        // thumb would sit.
        EXPECT_TRUE (isRed (image.getPixelAt (51, 11)));
        EXPECT_FALSE (isRed (image.getPixelAt (4, 11)));
        // The track starts at x 2, so at x 0 only the outer glow reaches, and its faint alpha must
        // be within 2 of the expected value.
        EXPECT_NEAR (image.getPixelAt (0, 10).getAlpha(), 0x33, 2); // left of the track: only the outer glow

        // y 4 lies above the track, which spans y 6 to 14, so any colour there is glow, and it
        // must be clearly red.
        const auto glow = image.getPixelAt (30, 4); // above the track, inside the outer glow
        EXPECT_GT (glow.getAlpha(), 0);
        EXPECT_GT (glow.getRed(), glow.getGreen() + 50);
    }

    TEST (DarkLookAndFeelSwitch, OffShowsAGreyThumbAtTheLeftOverhangingTheTrackAndNoGlow)
    {
        SwitchPainting s;
        const auto image = s.paint (false);

        // The off thumb, centred at x 3.12 with radius 5.6, spans x -2.48 to 8.72. It therefore
        // covers (4, 11) and overhangs to x 0, where the track does not reach.
        const auto thumb = image.getPixelAt (4, 11);
        EXPECT_TRUE (thumb.isOpaque());
        EXPECT_LT (thumb.getSaturation(), 0.05f);
        EXPECT_GT (thumb.getBrightness(), 0.2f);            // the grey thumb, lighter than the dark track
        EXPECT_GT (image.getPixelAt (0, 10).getAlpha(), 0); // left of the track: only the thumb reaches here

        // No pixel anywhere in the image may be red while the switch is off.
        for (int x = 0; x < 60; ++x)
            for (int y = 0; y < 20; ++y)
                EXPECT_FALSE (isRed (image.getPixelAt (x, y))) << x << ", " << y;

        // There is no glow above the track, and where the on thumb would sit only the track shows,
        // in grey1A.
        EXPECT_EQ (image.getPixelAt (30, 4).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (51, 11), LookAndFeel::grey1A);
    }

    TEST (DarkLookAndFeelSwitch, HoverAndPressChangeNothing)
    {
        SwitchPainting s;
        for (const bool on : { false, true })
        {
            // Each state is painted plain, highlighted, pressed, and both; all four images must
            // match pixel for pixel.
            const auto plain = s.paint (on);
            EXPECT_TRUE (imagesEqual (plain, s.paint (on, true, false)));
            EXPECT_TRUE (imagesEqual (plain, s.paint (on, false, true)));
            EXPECT_TRUE (imagesEqual (plain, s.paint (on, true, true)));
        }
    }

    //==============================================================================
    // A 200 x 200 knob area: radius 90 about (100, 100); the value arc runs at radius 67.5.
    constexpr int knobSize = 200;
    const juce::Point<float> knobCentre { 100.0f, 100.0f };
    constexpr float knobRadius = 90.0f;

    // Paints with a default-constructed slider at the given 0..1 position over the whole 200 x 200
    // area.
    juce::Image paintKnob (LookAndFeel& lookAndFeel, float position)
    {
        juce::Slider slider;
        juce::Image image (juce::Image::ARGB, knobSize, knobSize, true);
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, 0, 0, knobSize, knobSize, position, defaultStartAngle,
                                      defaultEndAngle, slider);
        return image;
    }

    TEST (DarkLookAndFeelVectorKnob, RedArcRunsUpToTheValueAndThePointerFollowsIt)
    {
        LookAndFeelWithoutArtwork fixture;

        for (const float position : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (position);
            const auto image = paintKnob (fixture.lookAndFeel, position);
            // Gives the angle the value reaches; for example, position 0.5 gives 1.2 pi + 0.8 pi =
            // 2 pi, straight up.
            const auto valueAngle = defaultStartAngle + position * (defaultEndAngle - defaultStartAngle);

            // Samples along the track, kept clear of the arc's end so they never straddle it.
            for (int i = 0; i < 25; ++i)
            {
                // Steps run from 0.03 to 0.99 in 0.04 increments, so none comes within 0.02 of a
                // tested position. Red is expected exactly where the step lies below the position:
                // nowhere at 0, and everywhere at 1.
                const auto step = 0.03f + 0.04f * (float) i;
                const auto angle = defaultStartAngle + step * (defaultEndAngle - defaultStartAngle);
                const auto onTrack = pointAt (knobCentre, 0.75f * knobRadius, angle);
                EXPECT_EQ (anyPixelNear (image, onTrack, isRed), step < position) << "at " << step;
            }

            // The pointer must be found at a third of the radius (29.7 pixels) along the value
            // angle, and must be absent a quarter turn and a half turn away from it.
            EXPECT_TRUE (
                anyPixelNear (image, pointAt (knobCentre, 0.33f * knobRadius, valueAngle), isBright));
            EXPECT_FALSE (anyPixelNear (
                image, pointAt (knobCentre, 0.33f * knobRadius, valueAngle + 0.5f * pi), isBright));
            EXPECT_FALSE (
                anyPixelNear (image, pointAt (knobCentre, 0.33f * knobRadius, valueAngle + pi), isBright));
        }
    }

    TEST (DarkLookAndFeelVectorKnob, NothingIsDrawnInAnAreaTooSmallForAKnob)
    {
        LookAndFeelWithoutArtwork fixture;
        juce::Slider slider;
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        juce::Graphics g (image);
        // Uses an 18-pixel-wide area inside a 40 x 40 image; the whole image is checked, so
        // nothing may spill outside the area either.
        fixture.lookAndFeel.drawRotarySlider (g, 0, 0, 18, 40, 0.5f, defaultStartAngle, defaultEndAngle,
                                              slider);

        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
    }

    //==============================================================================
    /** A plain disc with a green marker at 12 o'clock, standing in for the knob picture. */
    juce::Image markedKnobPicture (int width, int height)
    {
        // For 64 x 64 this gives a dark disc with a green bar six pixels wide, running down from y
        // 4 by a quarter of the height: x 29 to 35, y 4 to 20, well above the centre.
        juce::Image picture (juce::Image::ARGB, width, height, true);
        juce::Graphics g (picture);
        g.setColour (juce::Colour (0xff303030));
        g.fillEllipse (picture.getBounds().toFloat());
        g.setColour (juce::Colour (0xff00ff00));
        g.fillRect ((float) width / 2.0f - 3.0f, 4.0f, 6.0f, (float) height / 4.0f);
        return picture;
    }

    /** Direction (radians clockwise from 12 o'clock, 0 to 2 pi) of the green pixels seen from the centre. */
    float markerAngle (const juce::Image& image)
    {
        // Takes the centroid of the pure-green pixels relative to knobCentre, so it only suits
        // images painted in the 200 x 200 knob area.
        juce::Point<double> sum;
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto c = image.getPixelAt (x, y);
                    c.getGreen() > 200 && c.getRed() < 80 && c.getBlue() < 80)
                {
                    sum += { x + 0.5, y + 0.5 };
                    ++count;
                }

        // With no green at all it returns -1, which matches no tested angle within 2 degrees.
        if (count == 0)
            return -1.0f;

        const auto offset = sum / (double) count - knobCentre.toDouble();
        // atan2 of (x, -y) measures clockwise from straight up: an offset of (0, -1) gives 0 and
        // (1, 0) gives pi / 2. Negative results are shifted by a full turn into 0..2 pi.
        const auto angle = (float) std::atan2 (offset.x, -offset.y);
        return angle < 0.0f ? angle + 2.0f * pi : angle;
    }

    float radiansToDegrees (float radians)
    {
        return radians * 180.0f / pi;
    }

    TEST (DarkLookAndFeelPictureKnob, PictureTurnsByTheAbsoluteAngle)
    {
        LookAndFeelWithoutArtwork fixture;
        fixture.lookAndFeel.knobImage = markedKnobPicture (64, 64);

        struct Case
        {
            float position;
            float expectedDegrees; // 216 degrees is about 7 o'clock, 144 about 5 o'clock
        };
        for (const auto c : { Case { 0.0f, 216.0f }, Case { 0.5f, 0.0f }, Case { 1.0f, 144.0f } })
        {
            const auto degrees = radiansToDegrees (markerAngle (paintKnob (fixture.lookAndFeel, c.position)));
            // remainder folds the difference into -180..180, so 359 degrees against an expected 0
            // counts as an error of -1.
            const auto error = std::remainder (degrees - c.expectedDegrees, 360.0f);
            EXPECT_LT (std::abs (error), 2.0f)
                << "position " << c.position << " drew the marker at " << degrees;
        }
    }

    TEST (DarkLookAndFeelPictureKnob, BlueArcAndDotReplaceTheVectorKnob)
    {
        LookAndFeelWithoutArtwork fixture;
        fixture.lookAndFeel.knobImage = markedKnobPicture (64, 64);
        // At position 1 the arc covers the whole range, so the samples at 0.85 of the radius must
        // all find the exact light blue: near the start, at 12 o'clock and near the end.
        const auto image = paintKnob (fixture.lookAndFeel, 1.0f);

        const auto isLightBlue = [] (juce::Colour c) { return c == LookAndFeel::accentBlueLight; };
        for (const auto angle : { defaultStartAngle + 0.1f, 2.0f * pi, defaultEndAngle - 0.3f })
            EXPECT_TRUE (anyPixelNear (image, pointAt (knobCentre, 0.85f * knobRadius, angle), isLightBlue));

        const auto isWhite = [] (juce::Colour c) { return c == juce::Colours::white; };
        // The white dot sits at 0.75 of the radius at the value angle, which here is the end
        // angle.
        EXPECT_TRUE (
            anyPixelNear (image, pointAt (knobCentre, 0.75f * knobRadius, defaultEndAngle), isWhite));

        // No red may remain anywhere once a picture is set.
        for (int y = 0; y < knobSize; ++y)
            for (int x = 0; x < knobSize; ++x)
                ASSERT_FALSE (isRed (image.getPixelAt (x, y))) << x << ", " << y;
    }

    TEST (DarkLookAndFeelPictureKnob, WidePictureIsScaledByItsLongerSide)
    {
        LookAndFeelWithoutArtwork fixture;
        juce::Image wide (juce::Image::ARGB, 100, 50, true);
        // A solid green picture twice as wide as it is high. Scaled so its longer side spans the
        // 180-pixel knob diameter, it becomes 180 x 90.
        wide.clear (wide.getBounds(), juce::Colour (0xff00ff00));
        fixture.lookAndFeel.knobImage = wide;

        // At the middle value the picture is upright: 180 x 90 centred on (100, 100).
        const auto image = paintKnob (fixture.lookAndFeel, 0.5f);
        // The bounding box of the green pixels, grown one pixel at a time from the first one
        // found.
        juce::Rectangle<int> greenArea;
        for (int y = 0; y < knobSize; ++y)
            for (int x = 0; x < knobSize; ++x)
                if (image.getPixelAt (x, y).getGreen() > 200 && image.getPixelAt (x, y).getRed() < 80)
                    greenArea = greenArea.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                    : greenArea.getUnion ({ x, y, 1, 1 });

        EXPECT_NEAR (greenArea.getWidth(), 180, 2);
        EXPECT_NEAR (greenArea.getHeight(), 90, 2);
        EXPECT_NEAR (greenArea.getCentreX(), 100, 2);
        EXPECT_NEAR (greenArea.getCentreY(), 100, 2);
    }

    //==============================================================================
    struct LabelPainting : LookAndFeelWithoutArtwork
    {
        juce::Label label { {}, "FEEDBACK" };

        // The label uses the fixture's look and feel for its whole life and is detached from it on
        // destruction.
        LabelPainting() { label.setLookAndFeel (&lookAndFeel); }
        ~LabelPainting() { label.setLookAndFeel (nullptr); }

        // Each call paints the label, centred in 120 x 24, into a fresh transparent image.
        juce::Image paint()
        {
            label.setSize (120, 24);
            label.setJustificationType (juce::Justification::centred);
            juce::Image image (juce::Image::ARGB, 120, 24, true);
            juce::Graphics g (image);
            lookAndFeel.drawLabel (g, label);
            return image;
        }
    };

    // The image starts transparent, so the strongest alpha comes from the painted glyphs.
    int strongestTextAlpha (const juce::Image& image)
    {
        int strongest = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                strongest = std::max (strongest, (int) image.getPixelAt (x, y).getAlpha());
        return strongest;
    }

    TEST (DarkLookAndFeelLabel, DisabledTextIsDrawnAtHalfItsAlpha)
    {
        LabelPainting enabled, disabled;
        disabled.label.setEnabled (false);
        const auto enabledImage = enabled.paint();
        const auto disabledImage = disabled.paint();

        EXPECT_GT (strongestTextAlpha (enabledImage), 200);

        // Same glyphs in the same grey: only the alpha is halved.
        int textPixels = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 120; ++x)
            {
                const auto full = enabledImage.getPixelAt (x, y);
                const auto half = disabledImage.getPixelAt (x, y);
                // Every pixel's alpha must halve to within 1, glyph edges included.
                EXPECT_NEAR (half.getAlpha(), full.getAlpha() / 2.0, 1.0) << x << ", " << y;

                // Only solid glyph pixels are checked for colour, since faint edge pixels carry
                // too little of it to compare.
                if (full.getAlpha() > 100)
                {
                    EXPECT_NEAR (full.getRed(), LookAndFeel::greyC0.getRed(), 2);
                    EXPECT_NEAR (half.getRed(), LookAndFeel::greyC0.getRed(),
                                 6); // premultiplied rounding at low alpha
                    ++textPixels;
                }
            }
        // Requiring more than 20 such pixels keeps the comparison from passing on an empty
        // drawing.
        EXPECT_GT (textPixels, 20);
    }

    TEST (DarkLookAndFeelLabel, DisabledParentDisablesTheLabelsText)
    {
        LabelPainting enabled, insideDisabledParent;
        juce::Component parent;
        // The label itself stays enabled and only its parent is disabled; that alone must halve
        // the text's strongest alpha.
        parent.addAndMakeVisible (insideDisabledParent.label);
        parent.setEnabled (false);
        EXPECT_NEAR (strongestTextAlpha (insideDisabledParent.paint()),
                     strongestTextAlpha (enabled.paint()) / 2.0, 1.0);
    }

    TEST (DarkLookAndFeelLabel, BackgroundFillsTheWholeLabelWithNoOutline)
    {
        LabelPainting painting;
        painting.label.setColour (juce::Label::backgroundColourId, LookAndFeel::grey1A);
        painting.label.setColour (juce::Label::outlineColourId, juce::Colours::yellow);
        const auto image = painting.paint();

        // The yellow outline must not show: all four corners and the middle of the top edge hold
        // exactly the background grey.
        for (const auto corner : { juce::Point<int> (0, 0), { 119, 0 }, { 0, 23 }, { 119, 23 }, { 60, 0 } })
            EXPECT_EQ (image.getPixelAt (corner.x, corner.y), LookAndFeel::grey1A);
    }
} // namespace
