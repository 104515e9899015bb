#pragma once

// What a window shows on the X server, for tests that compare a plug-in's window before and after a host
// does something to it.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace WindowPixels
{
    /** The pixels of the window's top-left width × height, as the X server shows them, row by row. */
    inline std::vector<unsigned long> pixelsOf (Display* display, Window window, int width, int height)
    {
        std::vector<unsigned long> pixels;
        XImage* image = XGetImage (display, window, 0, 0, (unsigned int) width, (unsigned int) height,
                                   AllPlanes, ZPixmap);
        if (image == nullptr)
            return pixels;
        pixels.reserve ((size_t) width * (size_t) height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back (XGetPixel (image, x, y));
        XDestroyImage (image);
        return pixels;
    }
} // namespace WindowPixels
