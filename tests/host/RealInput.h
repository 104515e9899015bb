#pragma once

/** Mouse and keyboard input made by the X server itself (the XTEST extension), so it reaches windows exactly
    as a user's does: through the server, to whichever window lies under the pointer or has the focus. */
namespace RealInput
{
    /** True when an X display can be opened and has the XTEST extension. */
    bool available();

    /** How many windows deep the pointer's stack is at this screen point (1 = a top-level window). */
    int windowDepthAt (int screenX, int screenY);

    /** Moves the pointer there, as a user's hand does, without pressing anything. */
    bool moveTo (int screenX, int screenY);

    /** A fingerprint of what the screen shows in the rectangle, to tell whether something there changed. */
    unsigned long long screenFingerprint (int screenX, int screenY, int width, int height);

    /** Moves the pointer there and presses and releases the left button. */
    bool clickAt (int screenX, int screenY);

    /** Presses and releases the key of each character (digits, lower-case letters, space, '.', '/', '-'),
       then Return. */
    bool typeLine (const char* text);

    /** Presses and releases one key named as X names its keysym ("Tab", "Up", "Prior" for Page Up, "space",
       "Return", …), with Shift held down round it when asked. */
    bool pressKey (const char* keysymName, bool withShift = false);

    /** Presses and releases one key with Control held down round it ("s" for Ctrl+S). */
    bool pressKeyWithControl (const char* keysymName);
} // namespace RealInput
