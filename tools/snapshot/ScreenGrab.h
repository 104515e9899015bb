#pragma once

#include <juce_graphics/juce_graphics.h>

/** Reading back what an X display shows. The plug-in draws its window with its own copy of JUCE into its
    own X window, so the only faithful picture of it is the screen itself. */
namespace ScreenGrab
{
    bool displayAvailable();

    /** Moves the mouse pointer to the screen's bottom right corner: a fresh X server starts it in the middle,
        where it can hover over a large window and make a knob show its value. */
    void movePointerToTheScreensCorner();

    /** How many windows deep the stack is at this screen point (1 = a top-level window). */
    int windowDepthAt (juce::Point<int> screenPoint);

    /** The screen's pixels in the given area, or an invalid image. */
    juce::Image grab (juce::Rectangle<int> screenArea);
} // namespace ScreenGrab
