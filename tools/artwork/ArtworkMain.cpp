// Draws VelkDelay's artwork with JUCE's software renderer and writes it as PNG files:
//
//   velk_artwork <output folder> [--preview <file.png>]
//   velk_artwork --icon <file.png>
//   velk_artwork --editor <file.png> [--set ID=VALUE]... [--artwork <folder>] [--phase P] [--scale S]
//
// knob.png: a spun-metal knob with its indicator at 12 o'clock (the editor turns it by the knob angle).
// background.png: the panel texture, at twice the 700 x 400 window (1400 x 800) so that it stays sharp on a
// screen scaled to 200 %; the editor scales it to cover the window at any size. logo.png: the "VELK" badge
// (100 x 100, shown at 50 x 50).
// --icon draws the badge at 128 x 128 for the standalone app's menu entry.
// --editor paints the plug-in's real window, as a host shows it, with the parameters set (in their own
// units or texts: delayTime=375, delayMode=Beats, "delayBeats=1/8 .") and the echo display at animation
// phase P (0 to 1, default 0), from the artwork in <folder> or the artwork the plug-in finds itself. Needs no
// display.
// All noise comes from fixed seeds, so the same source always gives the same pictures.

#include "EditorPicture.h"
#include "gui/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
    using juce::Colour;
    namespace Colours = juce::Colours;
    using juce::Point;
    using juce::Rectangle;
    using Palette = BrevaneAudioProcessorEditor::DarkLookAndFeel;

    constexpr float pi = juce::MathConstants<float>::pi;

    constexpr int windowWidth = 700, windowHeight = 400;
    constexpr int backgroundScale = 2;

    juce::uint8 clampToByte (float value)
    {
        return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (value));
    }

    /** Adds a signed amount to the red, green and blue of every pixel, leaving alpha as it is. */
    template <typename AmountAt> void shadePixels (juce::Image& image, AmountAt&& amountAt)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = pixels.getPixelColour (x, y);
                if (c.getAlpha() == 0)
                    continue;
                const auto d = amountAt (x, y);
                pixels.setPixelColour (x, y,
                                       Colour (clampToByte ((float) c.getRed() + d),
                                               clampToByte ((float) c.getGreen() + d),
                                               clampToByte ((float) c.getBlue() + d), c.getAlpha()));
            }
    }

    //==============================================================================
    // Knob: a dark rubber-like skirt that the value arc runs over, a spun aluminium cap with a soft
    // top-left light, and a bright indicator line set into the cap.
    juce::Image drawKnob (int size)
    {
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (image);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

        const auto s = (float) size;
        const Point<float> centre (s / 2.0f, s / 2.0f);
        const auto radius = s / 2.0f - 1.0f;
        const auto circle = [&] (float r)
        { return Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre); };

        // Skirt: the outer band, where the value arc is drawn, kept dark so the arc reads clearly.
        g.setGradientFill (juce::ColourGradient (Colour (0xff2c2d30), centre.x, centre.y - radius,
                                                 Colour (0xff0b0b0c), centre.x, centre.y + radius, false));
        g.fillEllipse (circle (radius));

        // Fine knurling around the skirt.
        juce::Random knurlNoise (1009);
        for (int i = 0; i < 120; ++i)
        {
            const auto angle = 2.0f * pi * (float) i / 120.0f;
            const auto light = 0.5f + 0.5f * std::cos (angle + 0.25f * pi); // brighter towards the top left
            g.setColour (Colours::white.withAlpha (0.015f + 0.04f * light + 0.01f * knurlNoise.nextFloat()));
            g.drawLine (juce::Line<float> (centre.getPointOnCircumference (0.93f * radius, angle),
                                           centre.getPointOnCircumference (0.99f * radius, angle)),
                        0.004f * s);
        }

        g.setGradientFill (juce::ColourGradient (Colours::white.withAlpha (0.22f), centre.x,
                                                 centre.y - radius, Colours::white.withAlpha (0.0f), centre.x,
                                                 centre.y, false));
        g.drawEllipse (circle (radius - 0.5f), 0.008f * s);

        // The step down to the cap: a dark groove with a faint lit lower lip.
        g.setColour (Colour (0xff050505));
        g.fillEllipse (circle (0.76f * radius));
        g.setGradientFill (juce::ColourGradient (Colours::white.withAlpha (0.0f), centre.x, centre.y,
                                                 Colours::white.withAlpha (0.10f), centre.x,
                                                 centre.y + radius, false));
        g.drawEllipse (circle (0.755f * radius), 0.006f * s);

        // Cap: spun metal. Concentric rings of slightly varying grey give the brushed grain.
        const auto capRadius = 0.72f * radius;
        g.setGradientFill (juce::ColourGradient (Colour (0xff5a5c60), centre.x - 0.5f * capRadius,
                                                 centre.y - capRadius, Colour (0xff26272a),
                                                 centre.x + 0.4f * capRadius, centre.y + capRadius, false));
        g.fillEllipse (circle (capRadius));

        juce::Random grain (4242);
        for (auto r = 1.0f; r < capRadius; r += 0.35f)
        {
            const auto level = grain.nextFloat();
            g.setColour ((level > 0.5f ? Colours::white : Colours::black)
                             .withAlpha (0.05f * std::abs (level - 0.5f) * 2.0f));
            g.drawEllipse (circle (r), 0.45f);
        }

        // The spun finish catches the light in two opposite fans.
        for (int i = 0; i < 360; ++i)
        {
            const auto angle = 2.0f * pi * (float) i / 360.0f;
            const auto towardsLight = std::cos (2.0f * (angle + 0.25f * pi));
            const auto sheen = std::pow (juce::jmax (0.0f, towardsLight), 6.0f);
            if (sheen < 0.01f)
                continue;
            juce::Path wedge;
            wedge.addPieSegment (circle (capRadius), angle, angle + 2.0f * pi / 360.0f + 0.002f, 0.0f);
            g.setColour (Colours::white.withAlpha (0.10f * sheen));
            g.fillPath (wedge);
        }

        // Overall light from above, and a bevelled rim.
        g.setGradientFill (juce::ColourGradient (Colours::white.withAlpha (0.08f), centre.x,
                                                 centre.y - capRadius, Colours::black.withAlpha (0.22f),
                                                 centre.x, centre.y + capRadius, false));
        g.fillEllipse (circle (capRadius));
        g.setGradientFill (juce::ColourGradient (Colours::white.withAlpha (0.35f), centre.x,
                                                 centre.y - capRadius, Colours::black.withAlpha (0.45f),
                                                 centre.x, centre.y + capRadius, false));
        g.drawEllipse (circle (capRadius - 0.006f * s), 0.012f * s);

        // Indicator at 12 o'clock: a recessed slot with a bright inlay.
        const auto slotWidth = 0.034f * s;
        const Rectangle<float> slot (centre.x - slotWidth / 2.0f, centre.y - 0.66f * radius, slotWidth,
                                     0.44f * radius);
        g.setColour (Colours::black.withAlpha (0.6f));
        g.fillRoundedRectangle (slot.expanded (0.006f * s).translated (0.0f, 0.004f * s), slotWidth / 2.0f);
        g.setColour (Palette::greyF0);
        g.fillRoundedRectangle (slot, slotWidth / 2.0f);
        g.setColour (Colours::white);
        g.fillRoundedRectangle (slot.reduced (slotWidth * 0.3f, slotWidth * 0.3f), slotWidth / 4.0f);

        return image;
    }

    //==============================================================================
    // Background: a near-black panel with a fine horizontal grain, a slightly lighter title strip with a
    // hairline under it, and a soft vignette. Quiet enough for grey text and the red and blue accents.
    // Drawn in window units on a picture `scale` times the window's size, so every scale looks the same.
    juce::Image drawBackground (int width, int height, int scale)
    {
        juce::Image image (juce::Image::ARGB, width * scale, height * scale, false);
        const auto w = (float) width;
        const auto h = (float) height;

        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            g.setGradientFill (
                juce::ColourGradient (Colour (0xff1d1e21), 0.0f, 0.0f, Colour (0xff0e0e10), 0.0f, h, false));
            g.fillAll();

            // Title strip.
            g.setGradientFill (juce::ColourGradient (Colour (0xff212225), 0.0f, 0.0f, Colour (0xff191a1d),
                                                     0.0f, 60.0f, false));
            g.fillRect (0.0f, 0.0f, w, 60.0f);
            g.setColour (Colour (0xff070708));
            g.fillRect (0.0f, 60.0f, w, 1.0f);
            g.setColour (Colours::white.withAlpha (0.05f));
            g.fillRect (0.0f, 61.0f, w, 1.0f);
        }

        // Brushed grain: each row of the window carries its own faint shade and streaks, plus a little fine
        // noise per pixel.
        juce::Random noise (7);
        std::vector<float> rowShade ((size_t) height);
        for (auto& shade : rowShade)
            shade = (noise.nextFloat() - 0.5f) * 3.0f;

        // The streaks are smeared along the row over the same length in window units at every scale, with
        // the same strength: each pixel keeps `smear` of the one before, and the fresh noise is weighted so
        // that the streaks vary as much as they do at 1 : 1 (a first-order smear's variance is
        // weight² / (1 − smear²)).
        constexpr auto smearPerWindowPixel = 0.96f;
        const auto smear = std::pow (smearPerWindowPixel, 1.0f / (float) scale);
        const auto weight =
            (1.0f - smearPerWindowPixel) *
            std::sqrt ((1.0f - smear * smear) / (1.0f - smearPerWindowPixel * smearPerWindowPixel));
        const auto pixelsPerRow = width * scale;
        std::vector<float> streaks ((size_t) (pixelsPerRow * height));
        for (int y = 0; y < height; ++y)
        {
            auto value = 0.0f;
            for (int x = 0; x < pixelsPerRow; ++x)
            {
                value = smear * value + weight * (noise.nextFloat() - 0.5f) * 24.0f;
                streaks[(size_t) (y * pixelsPerRow + x)] = value;
            }
        }

        shadePixels (image,
                     [&] (int x, int y)
                     {
                         const auto row = y / scale;
                         return rowShade[(size_t) row] + streaks[(size_t) (row * pixelsPerRow + x)] +
                                (noise.nextFloat() - 0.5f) * 2.5f;
                     });

        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            juce::ColourGradient vignette (Colours::transparentBlack, w / 2.0f, h * 0.45f,
                                           Colours::black.withAlpha (0.45f), 0.0f, 0.0f, true);
            vignette.addColour (0.6, Colours::transparentBlack);
            g.setGradientFill (vignette);
            g.fillAll();
        }

        return image;
    }

    //==============================================================================
    // Logo: a dark rounded badge with a red "V" chevron and the "VELK" word mark, drawn in strokes so it
    // does not depend on the fonts installed.
    juce::Path letter (juce::juce_wchar c, Rectangle<float> box)
    {
        const auto at = [&] (float u, float v) { return box.getRelativePoint (u, v); };
        juce::Path path;
        const auto line = [&] (std::initializer_list<Point<float>> points)
        {
            auto first = true;
            for (auto p : points)
            {
                if (first)
                    path.startNewSubPath (p);
                else
                    path.lineTo (p);
                first = false;
            }
        };

        switch (c)
        {
            case 'V':
                line ({ at (0.0f, 0.0f), at (0.5f, 1.0f), at (1.0f, 0.0f) });
                break;
            case 'E':
                line ({ at (1.0f, 0.0f), at (0.0f, 0.0f), at (0.0f, 1.0f), at (1.0f, 1.0f) });
                line ({ at (0.0f, 0.5f), at (0.8f, 0.5f) });
                break;
            case 'L':
                line ({ at (0.0f, 0.0f), at (0.0f, 1.0f), at (1.0f, 1.0f) });
                break;
            case 'K':
                line ({ at (0.0f, 0.0f), at (0.0f, 1.0f) });
                line ({ at (1.0f, 0.0f), at (0.0f, 0.6f) });
                line ({ at (0.32f, 0.41f), at (1.0f, 1.0f) });
                break;
            default:
                break;
        }
        return path;
    }

    juce::Image drawLogo (int size)
    {
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (image);
        const auto s = (float) size;
        const auto badge = Rectangle<float> (s, s).reduced (0.03f * s);
        const auto corner = 0.2f * s;

        g.setGradientFill (juce::ColourGradient (Colour (0xff2e2f33), 0.0f, badge.getY(), Colour (0xff101012),
                                                 0.0f, badge.getBottom(), false));
        g.fillRoundedRectangle (badge, corner);
        g.setGradientFill (juce::ColourGradient (Colours::white.withAlpha (0.25f), 0.0f, badge.getY(),
                                                 Colours::white.withAlpha (0.04f), 0.0f, badge.getBottom(),
                                                 false));
        g.drawRoundedRectangle (badge.reduced (0.01f * s), corner, 0.025f * s);

        // The chevron, with a soft red glow under it like the switches'.
        const auto chevronBox = Rectangle<float> (0.29f * s, 0.21f * s, 0.42f * s, 0.30f * s);
        const auto chevron = letter ('V', chevronBox);
        g.setColour (Palette::accentRed.withAlpha (0.25f));
        g.strokePath (chevron, juce::PathStrokeType (0.14f * s, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
        g.setGradientFill (juce::ColourGradient (Palette::accentRed.brighter (0.3f), 0.0f, chevronBox.getY(),
                                                 Palette::accentRed.darker (0.2f), 0.0f,
                                                 chevronBox.getBottom(), false));
        g.strokePath (chevron, juce::PathStrokeType (0.08f * s, juce::PathStrokeType::mitered,
                                                     juce::PathStrokeType::butt));

        // Word mark.
        const auto letterWidth = 0.13f * s;
        const auto gap = 0.06f * s;
        const auto wordWidth = 4.0f * letterWidth + 3.0f * gap;
        auto x = (s - wordWidth) / 2.0f;
        for (const auto c : juce::String ("VELK"))
        {
            g.setColour (Palette::greyF0);
            g.strokePath (letter (c, { x, 0.62f * s, letterWidth, 0.17f * s }),
                          juce::PathStrokeType (0.04f * s, juce::PathStrokeType::mitered,
                                                juce::PathStrokeType::square));
            x += letterWidth + gap;
        }
        return image;
    }

    //==============================================================================
    // A picture of the whole window as the plug-in draws it with this artwork, for judging it by eye.
    juce::Image drawPreview (const juce::File& artworkFolder)
    {
        Palette lookAndFeel (artworkFolder);
        juce::Image preview (juce::Image::ARGB, 700, 400, true);
        juce::Graphics g (preview);

        if (lookAndFeel.backgroundImage.isValid())
            g.drawImage (lookAndFeel.backgroundImage, Rectangle<float> (700.0f, 400.0f),
                         juce::RectanglePlacement::fillDestination);

        auto titleX = 20;
        if (lookAndFeel.logoImage.isValid())
        {
            g.drawImage (lookAndFeel.logoImage, Rectangle<float> (20.0f, 10.0f, 50.0f, 50.0f));
            titleX = 80;
        }

        g.setColour (Palette::greyF0);
        g.setFont (juce::Font (24.0f, juce::Font::bold));
        g.drawText ("VELK DELAY", titleX, 15, 660, 30, juce::Justification::centredLeft, true);
        g.setColour (Palette::grey80);
        g.setFont (juce::Font (10.0f));
        g.drawText ("v1.0", 640, 15, 40, 30, juce::Justification::centredRight, true);

        const auto paintChild = [&] (juce::Component& child, Rectangle<int> bounds)
        {
            child.setLookAndFeel (&lookAndFeel);
            child.setBounds (bounds);
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (bounds.getPosition());
            child.paintEntireComponent (g, true);
            child.setLookAndFeel (nullptr);
        };

        const char* const captions[] = { "TIME", "FEEDBACK", "MIX", "GAIN" };
        const double values[] = { 0.35, 0.5, 0.8, 0.62 };
        for (int column = 0; column < 4; ++column)
        {
            const auto x = 37 + 165 * column;
            juce::Label caption ({}, captions[column]);
            caption.setJustificationType (juce::Justification::centred);
            caption.setColour (juce::Label::textColourId, Palette::greyC0);
            paintChild (caption, { x, 125, 130, 18 });

            juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
            knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 20);
            knob.setRange (0.0, 1.0);
            knob.setValue (values[column], juce::dontSendNotification);
            knob.setLookAndFeel (&lookAndFeel);
            paintChild (knob, { x, 146, 130, 130 });
        }

        const auto paintSwitch = [&] (bool on, Rectangle<int> bounds, const char* left, const char* right)
        {
            juce::TextButton button;
            button.setClickingTogglesState (true);
            button.setToggleState (on, juce::dontSendNotification);
            paintChild (button, bounds);
            g.setColour (Palette::greyC0);
            g.setFont (juce::Font (10.0f));
            g.drawText (left, bounds.getX() - 38, bounds.getY(), 36, bounds.getHeight(),
                        juce::Justification::centredRight, true);
            g.drawText (right, bounds.getRight() + 2, bounds.getY(), 28, bounds.getHeight(),
                        juce::Justification::centredLeft, true);
        };
        paintSwitch (false, { 72, 75, 60, 20 }, "MS", "BEAT");
        paintSwitch (true, { 72, 99, 60, 20 }, "STEREO", "PING");

        // Where the echo display sits.
        g.setColour (Palette::grey15);
        g.fillRoundedRectangle (20.0f, 290.0f, 660.0f, 90.0f, 4.0f);
        g.setColour (Palette::grey2A);
        g.drawRoundedRectangle (20.5f, 290.5f, 659.0f, 89.0f, 4.0f, 1.0f);
        return preview;
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream stream (file);
        return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
    }
    // A standard size of the desktop icon themes.
    constexpr int iconSize = 128;
} // namespace

namespace
{
    /** --editor: the real window painted into a PNG. */
    int writeEditorPicture (const juce::StringArray& args)
    {
        EditorPicture::Window window;
        juce::File output, artwork;
        auto phase = 0.0f, scale = 1.0f;
        for (int i = 0; i < args.size(); ++i)
        {
            const auto next = [&] { return i + 1 < args.size() ? args[++i] : juce::String(); };
            const auto& arg = args[i];
            juce::String error;
            if (arg == "--editor")
                output = juce::File::getCurrentWorkingDirectory().getChildFile (next());
            else if (arg == "--artwork")
                artwork = juce::File::getCurrentWorkingDirectory().getChildFile (next());
            else if (arg == "--phase")
                phase = juce::jlimit (0.0f, 1.0f, next().getFloatValue());
            else if (arg == "--scale")
                scale = juce::jlimit (0.5f, 4.0f, next().getFloatValue());
            else if (arg == "--set")
            {
                const auto setting = next();
                if (!EditorPicture::setParameter (window.processor,
                                                  setting.upToFirstOccurrenceOf ("=", false, false),
                                                  setting.fromFirstOccurrenceOf ("=", false, false), error))
                {
                    std::cerr << error << "\n";
                    return 2;
                }
            }
            else
            {
                std::cerr << "unknown option " << arg << "\n";
                return 2;
            }
        }
        if (output == juce::File())
            return 2;

        const auto picture = EditorPicture::paint (window.open (artwork), phase, scale);
        if (!writePng (picture, output))
        {
            std::cerr << "cannot write " << output.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "editor: " << output.getFullPathName() << " (" << picture.getWidth() << " x "
                  << picture.getHeight() << ")\n";
        return 0;
    }
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc >= 3 && juce::String (argv[1]) == "--editor")
    {
        juce::StringArray args;
        for (int i = 1; i < argc; ++i)
            args.add (juce::CharPointer_UTF8 (argv[i]));
        return writeEditorPicture (args);
    }

    if (argc == 3 && juce::String (argv[1]) == "--icon")
    {
        const auto iconFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
        if (!writePng (drawLogo (iconSize), iconFile))
        {
            std::cerr << "cannot write " << iconFile.getFullPathName() << "\n";
            return 1;
        }
        return 0;
    }

    if (argc != 2 && !(argc == 4 && juce::String (argv[2]) == "--preview"))
    {
        std::cerr << "usage: velk_artwork <output folder> [--preview <file.png>]\n"
                     "       velk_artwork --icon <file.png>\n"
                     "       velk_artwork --editor <file.png> [--set ID=VALUE]... [--artwork <folder>]\n"
                     "                    [--phase P] [--scale S]\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const auto ok = writePng (drawKnob (256), folder.getChildFile ("knob.png")) &&
                    writePng (drawBackground (windowWidth, windowHeight, backgroundScale),
                              folder.getChildFile ("background.png")) &&
                    writePng (drawLogo (100), folder.getChildFile ("logo.png"));

    if (ok && argc == 4)
    {
        juce::ImageCache::releaseUnusedImages(); // show the pictures just written, not older decoded ones
        const auto previewFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]);
        if (!writePng (drawPreview (folder), previewFile))
            return 1;
        std::cout << "preview: " << previewFile.getFullPathName() << "\n";
    }

    std::cout << (ok ? "artwork written to " : "could not write artwork to ") << folder.getFullPathName()
              << "\n";
    return ok ? 0 : 1;
}
