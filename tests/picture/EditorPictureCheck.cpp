// velk_editor_picture_check: compares a picture of the plug-in's window, as a host shows it, with the editor
// painted into an image by the plug-in's own code (tools/artwork/EditorPicture.h, which the installer's demo
// picture comes from).
//
//   velk_editor_picture_check (--window TITLE | --picture FILE) --out DIR [--artwork DIR] [--set ID=VALUE]...
//                             [--timeout SECONDS]
//
// --window reads the window from the X screen: the host's top-level window is found by its title, and the
// plug-in's window is the deepest window inside it of the editor's size (700 x 400). --picture takes a
// picture made otherwise (velk_snapshot's grab of the hosted VST3, velk_artwork --editor). The reference is
// painted with the artwork in DIR (or none found) and the parameters set as velk_artwork --editor sets them.
// The echo display animates (its phase steps by 0.05 every 33 ms), so the reference is painted at each of
// its twenty phases and the closest counts. Writes DIR/shown.png, DIR/painted.png and DIR/difference.png (the
// difference, ten times brighter), prints how far apart they are, and exits 1 when they differ by more than
// font hinting or rounding could explain.

#include "EditorPicture.h"
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace
{
    constexpr int editorWidth = 700, editorHeight = 400;
    constexpr int phases = 20;

    struct DisplayCloser
    {
        void operator() (Display* display) const { XCloseDisplay (display); }
    };

    bool isViewable (Display* display, Window window, XWindowAttributes& attributes)
    {
        return XGetWindowAttributes (display, window, &attributes) && attributes.map_state == IsViewable;
    }

    std::vector<Window> childrenOf (Display* display, Window window)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree (display, window, &root, &parent, &children, &count) && children != nullptr)
        {
            result.assign (children, children + count);
            XFree (children);
        }
        return result;
    }

    /** The deepest viewable window of the editor's size under the given one, itself included. */
    std::optional<Window> deepestEditorSized (Display* display, Window window)
    {
        for (auto child : childrenOf (display, window))
            if (const auto found = deepestEditorSized (display, child))
                return found;
        XWindowAttributes attributes {};
        if (isViewable (display, window, attributes) && attributes.width == editorWidth &&
            attributes.height == editorHeight)
            return window;
        return std::nullopt;
    }

    std::optional<Window> topLevelTitled (Display* display, const juce::String& title)
    {
        for (auto window : childrenOf (display, DefaultRootWindow (display)))
        {
            char* name = nullptr;
            XWindowAttributes attributes {};
            const auto matches = isViewable (display, window, attributes) &&
                                 XFetchName (display, window, &name) && name != nullptr &&
                                 juce::String (name) == title;
            if (name != nullptr)
                XFree (name);
            if (matches)
                return window;
        }
        return std::nullopt;
    }

    /** Where on the screen the plug-in's window is, once the host shows it. */
    std::optional<juce::Rectangle<int>> findPluginWindow (const juce::String& title)
    {
        std::unique_ptr<Display, DisplayCloser> display (XOpenDisplay (nullptr));
        if (display == nullptr)
            return std::nullopt;
        const auto topLevel = topLevelTitled (display.get(), title);
        const auto editor = topLevel ? deepestEditorSized (display.get(), *topLevel) : std::nullopt;
        if (!editor)
            return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates (display.get(), *editor, DefaultRootWindow (display.get()), 0, 0, &x, &y,
                               &child);
        return juce::Rectangle<int> (x, y, editorWidth, editorHeight);
    }

    struct Difference
    {
        double mean = 0.0;     // mean absolute difference over every colour value, 0 to 255
        double farShare = 0.0; // share of pixels with a colour value more than 32 apart
        juce::Image picture;
    };

    Difference compare (const juce::Image& shown, const juce::Image& painted)
    {
        Difference difference;
        difference.picture = juce::Image (juce::Image::RGB, shown.getWidth(), shown.getHeight(), true);
        const juce::Image::BitmapData a (shown, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (painted, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData out (difference.picture, juce::Image::BitmapData::writeOnly);
        long long sum = 0, far = 0;
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
            {
                const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
                const int d[] = { std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                  std::abs (p.getBlue() - q.getBlue()) };
                sum += d[0] + d[1] + d[2];
                far += (d[0] > 32 || d[1] > 32 || d[2] > 32) ? 1 : 0;
                const auto brighter = [] (int v) { return (juce::uint8) std::min (255, v * 10); };
                out.setPixelColour (x, y, juce::Colour (brighter (d[0]), brighter (d[1]), brighter (d[2])));
            }
        const auto pixels = (double) shown.getWidth() * shown.getHeight();
        difference.mean = (double) sum / (3.0 * pixels);
        difference.farShare = (double) far / pixels;
        return difference;
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    }

    juce::String option (const juce::StringArray& args, const char* name, const juce::String& fallback = {})
    {
        const auto index = args.indexOf (name);
        return index >= 0 && index + 1 < args.size() ? args[index + 1] : fallback;
    }

    /** The plug-in's window read from the screen once the host shows it, or an invalid image. */
    juce::Image readWindow (const juce::String& title, int timeoutSeconds)
    {
        if (!ScreenGrab::displayAvailable())
        {
            std::cout << "FAIL: no X display\n";
            return {};
        }
        ScreenGrab::movePointerToTheScreensCorner();

        std::optional<juce::Rectangle<int>> area;
        for (int waited = 0; waited < timeoutSeconds * 10 && !area; ++waited)
        {
            area = findPluginWindow (title);
            if (!area)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        if (!area)
        {
            std::cout << "FAIL: no window \"" << title << "\" holding a " << editorWidth << " x "
                      << editorHeight << " window appeared\n";
            return {};
        }
        // Let the plug-in paint it, as it does on its first timer ticks after it is shown.
        std::this_thread::sleep_for (std::chrono::milliseconds (1500));
        auto screen = ScreenGrab::grab (*area);
        if (screen.isValid())
            std::cout << "the plug-in's window is at " << area->toString() << " on the screen\n";
        return screen;
    }

    int run (const juce::StringArray& args)
    {
        const auto here = juce::File::getCurrentWorkingDirectory();
        const auto title = option (args, "--window");
        const auto pictureFile = option (args, "--picture");
        const auto out = here.getChildFile (option (args, "--out", "."));
        const auto artworkOption = option (args, "--artwork");
        const auto artwork = artworkOption.isEmpty() ? juce::File() : here.getChildFile (artworkOption);
        if (title.isEmpty() == pictureFile.isEmpty())
        {
            std::cerr
                << "usage: velk_editor_picture_check (--window TITLE | --picture FILE) --out DIR\n"
                   "                                 [--artwork DIR] [--set ID=VALUE]... [--timeout S]\n";
            return 2;
        }

        EditorPicture::Window window;
        for (int i = 0; i + 1 < args.size(); ++i)
        {
            juce::String error;
            const auto& setting = args[i + 1];
            if (args[i] == "--set" && !EditorPicture::setParameter (
                                          window.processor, setting.upToFirstOccurrenceOf ("=", false, false),
                                          setting.fromFirstOccurrenceOf ("=", false, false), error))
            {
                std::cerr << error << "\n";
                return 2;
            }
        }

        const auto shown = title.isNotEmpty()
                               ? readWindow (title, option (args, "--timeout", "30").getIntValue())
                               : juce::ImageFileFormat::loadFrom (here.getChildFile (pictureFile));
        if (!shown.isValid() || shown.getWidth() != editorWidth || shown.getHeight() != editorHeight)
        {
            std::cout << "FAIL: no " << editorWidth << " x " << editorHeight
                      << " picture of the window to compare\n";
            return 1;
        }

        auto& editor = window.open (artwork);
        std::optional<Difference> closest;
        auto closestPhase = 0.0f;
        juce::Image closestPicture;
        for (int step = 0; step < phases; ++step)
        {
            const auto phase = (float) step / (float) phases;
            const auto painted = EditorPicture::paint (editor, phase);
            auto difference = compare (shown, painted);
            if (!closest || difference.mean < closest->mean)
            {
                closest = std::move (difference);
                closestPhase = phase;
                closestPicture = painted;
            }
        }

        out.createDirectory();
        writePng (shown, out.getChildFile ("shown.png"));
        writePng (closestPicture, out.getChildFile ("painted.png"));
        writePng (closest->picture, out.getChildFile ("difference.png"));
        std::printf (
            "closest painted phase %.2f: mean difference %.3f of 255, %.3f %% of the pixels more than 32 "
            "apart\n",
            (double) closestPhase, closest->mean, 100.0 * closest->farShare);

        // The same code on the same machine paints the same pixels; the margin is for font hinting and
        // rounding elsewhere. A window at other settings (the default ones against the demo's) is 1.2 and 1 %
        // apart.
        const auto same = closest->mean <= 0.5 && closest->farShare <= 0.001;
        std::cout << (same ? "the window shown is the painted editor"
                           : "FAIL: the window shown differs from the painted editor")
                  << " (pictures in " << out.getFullPathName() << ")\n";
        return same ? 0 : 1;
    }
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));
    juce::ScopedJuceInitialiser_GUI juce;
    return run (args);
}
