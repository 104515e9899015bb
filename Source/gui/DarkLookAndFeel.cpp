/*
 * Draws the window's rotary knobs, pill-shaped switches and labels in the dark theme, and sets the
 * framework's colour ids for its other controls from Palette. Both constructors set the colours
 * first and then load the knob, background and logo pictures from a resource folder; the default
 * constructor chooses that folder from the candidates found for this module. drawRotarySlider
 * builds one KnobGeometry per paint and uses the picture form when the knob picture is valid,
 * otherwise the vector form. Knobs and switches both ask KeyboardControl whether to add a focus
 * ring. Areas too small to draw in are clamped to zero size rather than negative.
 */
#include "gui/PluginEditor.h"
#include "gui/ResourceImages.h"

using DarkLookAndFeel = BrevaneAudioProcessorEditor::DarkLookAndFeel;

namespace
{
    using juce::Colour;
    using juce::Point;
    using juce::Rectangle;

    /** Where a knob sits: its area (the slider's area less a 10 pixel margin), centre, radius and angles
        (radians, clockwise from 12 o'clock). */
    struct KnobGeometry
    {
        // Worked example: a 100 × 80 slider at (0, 0) gives bounds (10, 10, 80, 60), centre (50,
        // 40) and radius 30, half the smaller side; position 0.5 between angles −2.4 and 2.4 gives
        // angle 0, which is 12 o'clock. A side under 20 pixels clamps to zero, so the radius
        // becomes 0.
        KnobGeometry (int x, int y, int width, int height, float position, float start, float end)
            : bounds ((float) x + 10.0f, (float) y + 10.0f, juce::jmax ((float) width - 20.0f, 0.0f),
                      juce::jmax ((float) height - 20.0f, 0.0f))
            , centre (bounds.getCentre())
            , radius (juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.0f)
            , startAngle (start)
            , endAngle (end)
            , angle (start + position * (end - start))
        {
        }

        // JUCE's circumference convention puts angle 0 straight up with angles growing clockwise,
        // the same frame as the rotary start and end angles.
        Point<float> pointAt (float distance, float theta) const
        {
            return centre.getPointOnCircumference (distance, theta);
        }

        juce::Path arc (float arcRadius, float from, float to) const
        {
            juce::Path path;
            // Passing true starts a new subpath, so the stroked arc is open and has no line
            // joining it to an earlier point; rotation 0 keeps the angles in the knob's own frame.
            path.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, from, to, true);
            return path;
        }

        Rectangle<float> bounds;
        Point<float> centre;
        float radius;
        float startAngle;
        float endAngle;
        float angle;
    };

    // Uses Colour's byte overload of withAlpha, so each alpha given below is out of 255 rather
    // than a proportion.
    Colour withAlphaByte (Colour colour, juce::uint8 alpha)
    {
        return colour.withAlpha (alpha);
    }

    /** A top-to-bottom gradient fill of an ellipse; empty ellipses draw nothing. */
    void fillEllipseVertically (juce::Graphics& g, Rectangle<float> ellipse, Colour top, float topY,
                                Colour bottom, float bottomY)
    {
        // A zero-size ellipse, or gradient points that coincide or run upwards, paint nothing, so
        // a collapsed gloss or thumb leaves no mark.
        if (ellipse.isEmpty() || bottomY <= topY)
            return;

        const auto x = ellipse.getCentreX();
        // topY and bottomY need not be the ellipse's own edges: the rim and body pass the circle's
        // extent, so on a tall area the end colours hold flat beyond those points.
        g.setGradientFill (juce::ColourGradient (top, x, topY, bottom, x, bottomY, false));
        g.fillEllipse (ellipse);
    }

    void strokeArc (juce::Graphics& g, const juce::Path& arc, float thickness, Colour colour,
                    juce::PathStrokeType::EndCapStyle caps)
    {
        g.setColour (colour);
        // Curved joins; the caller picks the caps: rounded for the picture knob's arcs, butt for
        // the vector knob's track and value.
        g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, caps));
    }

    void fillCircle (juce::Graphics& g, Point<float> centre, float diameter, Colour colour)
    {
        g.setColour (colour);
        g.fillEllipse (Rectangle<float> (diameter, diameter).withCentre (centre));
    }

    // The ring sits in the margin round the knob (the knob area is the slider's less 10 pixels each side),
    // clear of the knob's own drawing.
    constexpr float focusRingThickness = 2.0f;
    // The stroke straddles the expanded ellipse, so the ring reaches 5 + 1 = 6 pixels out, inside
    // the 10-pixel margin.
    constexpr float knobFocusRingGap = 5.0f;

    /** Round the knob as drawn: the picture's circle, or the vector knob's outer ring, which fills the whole
        knob area and so is an ellipse when the area is not square. */
    void drawKnobFocusRing (juce::Graphics& g, const KnobGeometry& knob, bool asPicture)
    {
        // The picture's larger side spans 2 × radius, so its circle is that square; the vector
        // knob fills bounds, so a 60 × 40 area gives a 70 × 50 ring.
        const auto diameter = 2.0f * knob.radius;
        const auto knobShape =
            asPicture ? Rectangle<float> (diameter, diameter).withCentre (knob.centre) : knob.bounds;
        g.setColour (Palette::focusRing);
        g.drawEllipse (knobShape.expanded (knobFocusRingGap), focusRingThickness);
    }

    /** Round the whole switch, just inside its edges; the thumb, drawn after it, stays on top. */
    void drawSwitchFocusRing (juce::Graphics& g, const juce::Button& button)
    {
        // A stroke straddles its path, so reducing by half the thickness keeps the whole 2-pixel
        // line inside the button; a corner of half the height rounds the ends fully.
        const auto ring = button.getLocalBounds().toFloat().reduced (focusRingThickness / 2.0f);
        g.setColour (Palette::focusRing);
        g.drawRoundedRectangle (ring, ring.getHeight() / 2.0f, focusRingThickness);
    }

    void drawPictureKnob (juce::Graphics& g, const juce::Image& picture, const KnobGeometry& knob)
    {
        // Restores the graphics state on return, so the high resampling quality set next does not
        // carry over into later drawing.
        const juce::Graphics::ScopedSaveState savedState (g);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

        // The picture is drawn with its indicator at 12 o'clock, so it turns by the absolute angle; its
        // larger side spans the knob's diameter.
        const auto width = (float) picture.getWidth();
        const auto height = (float) picture.getHeight();
        // The picture's centre is moved to the origin, turned, scaled and moved onto the knob's
        // centre; turning before the last translation keeps the rotation about the picture's own
        // centre. A 200 × 200 picture on a knob of radius 30 is scaled by 0.3 to 60 pixels.
        const auto turnAndFit = juce::AffineTransform::translation (-width / 2.0f, -height / 2.0f)
                                    .rotated (knob.angle)
                                    .scaled (2.0f * knob.radius / juce::jmax (width, height))
                                    .translated (knob.centre.x, knob.centre.y);
        g.drawImageTransformed (picture, turnAndFit);

        // One path is stroked twice, a wide translucent glow first and a thin solid line on top,
        // from the start angle to the current one.
        const auto valueArc = knob.arc (0.85f * knob.radius, knob.startAngle, knob.angle);
        strokeArc (g, valueArc, 8.0f, withAlphaByte (Palette::pictureKnobValueGlow, 0x66),
                   juce::PathStrokeType::rounded);
        strokeArc (g, valueArc, 2.0f, Palette::pictureKnobValue, juce::PathStrokeType::rounded);

        // The dot follows the same angle at 75 % of the radius, again a larger translucent circle
        // under a smaller solid one.
        const auto dot = knob.pointAt (0.75f * knob.radius, knob.angle);
        fillCircle (g, dot, 8.0f, withAlphaByte (Palette::pictureKnobValueGlow, 0x99));
        fillCircle (g, dot, 4.0f, Palette::pictureKnobDot);
    }

    void drawVectorKnob (juce::Graphics& g, const KnobGeometry& knob)
    {
        // Top and bottom come from the circle, not from bounds, so rim and body shade alike on
        // areas that are not square.
        const auto b = knob.bounds;
        const auto top = knob.centre.y - knob.radius;
        const auto bottom = knob.centre.y + knob.radius;

        // Inset 8 pixels left and right but moved 10 down with 16 taken from the height, so the
        // shadow ends 6 pixels above the bottom and sits 2 pixels below centre.
        g.setColour (Palette::knobShadow);
        g.fillEllipse (b.getX() + 8.0f, b.getY() + 10.0f, juce::jmax (b.getWidth() - 16.0f, 0.0f),
                       juce::jmax (b.getHeight() - 16.0f, 0.0f));

        // Rim first, then the body 3 pixels inside it; the cap and gloss below are shaded over
        // their own top and bottom edges instead.
        fillEllipseVertically (g, b, Palette::knobRimTop, top, Palette::knobRimBottom, bottom);
        fillEllipseVertically (g, b.reduced (3.0f), Palette::knobBodyTop, top, Palette::knobBodyBottom,
                               bottom);

        const auto cap = b.reduced (8.0f);
        fillEllipseVertically (g, cap, Palette::knobCapTop, cap.getY(), Palette::knobCapBottom,
                               cap.getBottom());

        // The same inset on both axes, taken from the cap's width.
        const auto inset = 0.15f * cap.getWidth();
        // A 44 × 44 cap gives an inset of 6.6 and a gloss 30.8 wide and 12.32 tall across the
        // cap's upper part.
        const Rectangle<float> gloss (cap.getX() + inset, cap.getY() + inset,
                                      juce::jmax (cap.getWidth() - 2.0f * inset, 0.0f),
                                      0.4f * juce::jmax (cap.getHeight() - 2.0f * inset, 0.0f));
        fillEllipseVertically (g, gloss, Palette::knobGlossTop, gloss.getY(), Palette::knobGlossBottom,
                               gloss.getBottom());

        // The full track from start to end angle is drawn first, then the value arc from start to
        // current angle over it, all at 75 % of the radius.
        const auto trackRadius = 0.75f * knob.radius;
        const auto valueArc = knob.arc (trackRadius, knob.startAngle, knob.angle);
        strokeArc (g, knob.arc (trackRadius, knob.startAngle, knob.endAngle), 3.0f, Palette::knobTrack,
                   juce::PathStrokeType::butt);
        strokeArc (g, valueArc, 6.0f, withAlphaByte (Palette::knobValue, 0x4c), juce::PathStrokeType::butt);
        strokeArc (g, valueArc, 3.0f, Palette::knobValue, juce::PathStrokeType::butt);

        juce::Path pointer;
        // A 2.5-pixel bar pointing up from the origin, from half the radius out to 0.15 of it from
        // the centre; the same rotation places a shadow one pixel down and right, then the
        // pointer.
        pointer.addRectangle (-1.25f, -0.5f * knob.radius, 2.5f, 0.35f * knob.radius);
        const auto turn = juce::AffineTransform::rotation (knob.angle);
        g.setColour (Palette::knobShadow);
        g.fillPath (pointer, turn.translated (knob.centre.x + 1.0f, knob.centre.y + 1.0f));
        g.setColour (Palette::knobPointer);
        g.fillPath (pointer, turn.translated (knob.centre.x, knob.centre.y));
    }
} // namespace

DarkLookAndFeel::DarkLookAndFeel()
{
    applyColours();
    loadImages (ResourceImages::chooseFolder (ResourceImages::candidatesForThisModule()));
}

// Skips the folder search and loads the pictures from the given folder.
DarkLookAndFeel::DarkLookAndFeel (const juce::File& resourceFolder)
{
    applyColours();
    loadImages (resourceFolder);
}

DarkLookAndFeel::~DarkLookAndFeel() = default;

// The knob and switch drawing here reads Palette directly, so these ids affect the text boxes,
// labels, combo boxes and the framework's own drawing.
void DarkLookAndFeel::applyColours()
{
    setColour (juce::ResizableWindow::backgroundColourId, Palette::windowBackground);
    setColour (juce::Slider::thumbColourId, Palette::sliderThumb);
    setColour (juce::Slider::trackColourId, Palette::controlFill);
    setColour (juce::Slider::backgroundColourId, Palette::sliderBackground);
    setColour (juce::Slider::textBoxTextColourId, Palette::controlText);
    setColour (juce::Slider::textBoxBackgroundColourId, Palette::controlFill);
    setColour (juce::Slider::textBoxOutlineColourId, Palette::controlOutline);
    setColour (juce::Label::textColourId, Palette::labelText);
    setColour (juce::TextButton::buttonColourId, Palette::controlFill);
    setColour (juce::TextButton::textColourOffId, Palette::buttonTextOff);
    setColour (juce::TextButton::textColourOnId, Palette::buttonTextOn);
    setColour (juce::ComboBox::backgroundColourId, Palette::controlFill);
    setColour (juce::ComboBox::textColourId, Palette::controlText);
    setColour (juce::ComboBox::outlineColourId, Palette::controlOutline);
}

// Each picture is checked with isValid where it is used, so the vector knob or gradient fills
// stand in for any picture that is not valid.
void DarkLookAndFeel::loadImages (const juce::File& resourceFolder)
{
    knobImage = ResourceImages::load (resourceFolder, "knob.png");
    backgroundImage = ResourceImages::load (resourceFolder, "background.png");
    logoImage = ResourceImages::load (resourceFolder, "logo.png");
}

void DarkLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPosProportional, float rotaryStartAngle,
                                        float rotaryEndAngle, juce::Slider& slider)
{
    const KnobGeometry knob (x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle);

    // Below 20 pixels there is no knob left to draw; without this the value dot of the picture form
    // would still appear as a stray speck.
    if (knob.radius <= 0.0f)
        return;

    if (knobImage.isValid())
        drawPictureKnob (g, knobImage, knob);
    else
        drawVectorKnob (g, knob);

    // The ring is drawn last, in the knob's margin, and matches the form just drawn.
    if (KeyboardControl::showsFocusRing (slider))
        drawKnobFocusRing (g, knob, knobImage.isValid());
}

// The colour and the highlight and down flags are ignored; only toggle state and size matter. A 60
// × 20 switch gives a 56 × 8 track at (2, 6) with corner 4 and a thumb 11.2 across.
void DarkLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool, bool)
{
    const auto isOn = button.getToggleState();
    const auto innerWidth = juce::jmax ((float) button.getWidth() - 4.0f, 0.0f);
    const auto innerHeight = juce::jmax ((float) button.getHeight() - 4.0f, 0.0f);
    const juce::Rectangle<float> track (2.0f, 2.0f + innerHeight / 4.0f, innerWidth, innerHeight / 2.0f);
    const auto trackHeight = track.getHeight();
    const auto corner = trackHeight / 2.0f;

    g.setColour (Palette::switchWell);
    g.fillRoundedRectangle (track, corner);
    g.setColour (Palette::switchTrack);
    g.fillRoundedRectangle (track.reduced (1.0f), corner);

    if (isOn)
    {
        g.setColour (withAlphaByte (Palette::switchGlow, 0x33));
        // Two widening glow layers, each with its corner grown by the same amount, so the curves
        // stay concentric with the track.
        g.fillRoundedRectangle (track.expanded (3.0f), corner + 3.0f);
        g.setColour (withAlphaByte (Palette::switchGlow, 0x66));
        g.fillRoundedRectangle (track.expanded (1.0f), corner + 1.0f);
    }

    g.setColour (Palette::switchOutline);
    g.drawRoundedRectangle (track, corner, 1.0f);

    // Drawn before the thumb so the thumb covers the ring where they meet.
    if (KeyboardControl::showsFocusRing (button))
        drawSwitchFocusRing (g, button);

    // The thumb overhangs the track's left end when off but stays inside its right end when on.
    const auto diameter = 1.4f * trackHeight;
    // For the 56-pixel track above, on puts the thumb's centre at 58 − 6.72 = 51.28, its right
    // edge at 56.88; off puts it at 2 + 1.12 = 3.12.
    const auto thumbCentreX = isOn ? track.getRight() - 0.6f * diameter : track.getX() + 0.1f * diameter;
    const auto thumb =
        juce::Rectangle<float> (diameter, diameter).withCentre ({ thumbCentreX, track.getCentreY() });

    g.setColour (Palette::switchThumbShadow);
    // Two pixels narrower and shorter, shifted 1 right and 3 down, so the shadow is centred across
    // and falls below the thumb.
    g.fillEllipse (thumb.getX() + 1.0f, thumb.getY() + 3.0f, juce::jmax (diameter - 2.0f, 0.0f),
                   juce::jmax (diameter - 2.0f, 0.0f));

    const auto base = isOn ? Palette::switchThumbOn : Palette::switchThumbOff;
    // The same base colour brightened at the top and darkened at the bottom shades the thumb for
    // either state.
    fillEllipseVertically (g, thumb, base.brighter (0.3f), thumb.getY(), base.darker (0.2f),
                           thumb.getBottom());

    g.setColour (withAlphaByte (Palette::switchThumbShine, 0x40));
    g.fillEllipse (thumb.getX() + 0.3f * diameter, thumb.getY() + 0.3f * diameter, 0.4f * diameter,
                   0.2f * diameter);
}

void DarkLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While editing, the label's text editor draws the text.
    if (label.isBeingEdited())
        return;

    const auto textColour = label.findColour (juce::Label::textColourId);
    // A disabled label keeps its colour at half its alpha: 255 becomes 128 after rounding 127.5.
    const auto alphaFactor = label.isEnabled() ? 1.0f : 0.5f;
    const auto alpha = juce::jmin (255, juce::roundToInt ((float) textColour.getAlpha() * alphaFactor));

    g.setColour (textColour.withAlpha ((juce::uint8) alpha));
    g.setFont (label.getFont());
    g.drawText (label.getText(), label.getLocalBounds(), label.getJustificationType(), true);
}
