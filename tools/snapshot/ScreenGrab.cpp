/*
 * Reads back what an X display shows, with each function opening its own Xlib connection that
 * DisplayPtr closes when it goes out of scope. One connection, made during static initialisation,
 * also creates the window-manager atoms and stays open for the life of the process;
 * displayAvailable reports whether it opened. windowDepthAt walks down the window tree under a
 * screen point, and grab copies an area of the root window into a JUCE RGB image, rescaling each
 * colour channel from the image's masks.
 */
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <initializer_list>
#include <memory>

namespace
{
    struct DisplayCloser
    {
        // unique_ptr calls this only for a non-null pointer, so a failed XOpenDisplay never
        // reaches XCloseDisplay.
        void operator() (Display* display) const { XCloseDisplay (display); }
    };

    using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

    DisplayPtr openDisplay()
    {
        return DisplayPtr (XOpenDisplay (nullptr));
    }

    /* Without a window manager (a bare Xvfb) the atoms every managed desktop has do not exist. JUCE looks
       them up once, without creating them, and then sends requests with an empty atom, which Xlib's default
       error handler answers by ending the process. Create them before main() runs and keep this connection
       open: Xvfb forgets every atom whenever its last client disconnects. */
    const DisplayPtr windowManagerAtoms = []
    {
        auto display = openDisplay();
        if (display != nullptr)
        {
            for (const auto* name :
                 { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                   "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                XInternAtom (display.get(), name, False);
            XSync (display.get(), False);
        }
        return display;
    }();

    struct ImageDestroyer
    {
        void operator() (XImage* image) const { XDestroyImage (image); }
    };
} // namespace

bool ScreenGrab::displayAvailable()
{
    // Tests only the connection made at startup; it is not retried here.
    return windowManagerAtoms != nullptr;
}

void ScreenGrab::movePointerToTheScreensCorner()
{
    if (auto display = openDisplay())
    {
        const auto screen = DefaultScreen (display.get());
        // Warps to the last pixel of the default screen, for example (1919, 1079) on a 1920 x 1080
        // screen, because coordinates start at 0.
        XWarpPointer (display.get(), None, RootWindow (display.get(), screen), 0, 0, 0, 0,
                      DisplayWidth (display.get(), screen) - 1, DisplayHeight (display.get(), screen) - 1);
        // Waits until the server has handled the warp before the connection closes.
        XSync (display.get(), False);
    }
}

int ScreenGrab::windowDepthAt (juce::Point<int> screenPoint)
{
    auto display = openDisplay();
    if (display == nullptr)
        return 0;

    int depth = 0;
    Window current = DefaultRootWindow (display.get());
    while (current != 0)
    {
        XWindowAttributes attributes {};
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree (display.get(), current, &root, &parent, &children, &count))
            break;

        // Topmost first: the last mapped child containing the point.
        Window next = 0;
        // XQueryTree lists children bottom to top, so the loop runs backwards and stops at the
        // first match.
        for (auto i = (int) count - 1; i >= 0 && next == 0; --i)
        {
            int x = 0, y = 0;
            Window ignored = 0;
            // The point is translated from root into child coordinates: a child at (80, 40) sized
            // 30 x 30 maps (100, 50) to (20, 10), which is inside its bounds.
            if (XGetWindowAttributes (display.get(), children[i], &attributes) &&
                attributes.map_state == IsViewable &&
                XTranslateCoordinates (display.get(), root, children[i], screenPoint.x, screenPoint.y, &x, &y,
                                       &ignored) &&
                x >= 0 && y >= 0 && x < attributes.width && y < attributes.height)
                next = children[i];
        }
        if (children != nullptr)
            XFree (children);
        // No viewable child holds the point, so current is the deepest window and depth is the
        // number of levels descended below the root.
        if (next == 0)
            break;
        current = next;
        ++depth;
    }
    return depth;
}

juce::Image ScreenGrab::grab (juce::Rectangle<int> area)
{
    auto display = openDisplay();
    if (display == nullptr || area.isEmpty())
        return {};

    std::unique_ptr<XImage, ImageDestroyer> pixels (
        XGetImage (display.get(), DefaultRootWindow (display.get()), area.getX(), area.getY(),
                   (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap));
    if (pixels == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
    {
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (pixels.get(), x, y);
            // Shifts the masked bits down to the mask's lowest set bit, then scales them to
            // 0..255: mask 0x1f with masked value 16 gives 16 * 255 / 31 = 131.
            const auto channel = [&] (unsigned long mask)
            {
                auto value = pixel & mask;
                while (mask != 0 && (mask & 1) == 0)
                {
                    mask >>= 1;
                    value >>= 1;
                }
                return (juce::uint8) (value * 255 / (mask == 0 ? 1 : mask));
            };
            out.setPixelColour (x, y,
                                juce::Colour (channel (pixels->red_mask), channel (pixels->green_mask),
                                              channel (pixels->blue_mask)));
        }
    }
    return image;
}
