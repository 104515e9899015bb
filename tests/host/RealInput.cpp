/*
 * Drives the X server through the XTEST extension to move the pointer, click and type, and reads
 * back the window stack and the screen pixels at a point. Each call opens its own connection with
 * openDisplay, and the DisplayPtr closes it on every return path. An XSync after the fake events
 * makes the server handle them before the function returns. A separate connection,
 * windowManagerAtoms, is opened during static initialisation, creates the window-manager atoms and
 * stays open for the whole process. available() reports false when that connection could not be
 * opened.
 */
#include "RealInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>
#include <memory>

namespace
{
    // Deleter for the unique_ptr, so each connection is closed with XCloseDisplay, early returns
    // included.
    struct DisplayCloser
    {
        void operator() (Display* display) const { XCloseDisplay (display); }
    };

    using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

    // nullptr means the display named by the environment; the result is null when no server can be
    // reached, and every caller checks for that.
    DisplayPtr openDisplay()
    {
        return DisplayPtr (XOpenDisplay (nullptr));
    }

    // -1 as the screen number means the pointer's current screen. XSync waits until the server has
    // handled the motion, so a query or button event that follows sees the pointer at its new
    // place.
    void movePointer (Display* display, int x, int y)
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XSync (display, False);
    }
} // namespace

/* A bare Xvfb has no window manager, so the atoms every managed desktop has (WM_PROTOCOLS, WM_STATE, …)
   do not exist. JUCE looks them up once, when its X11 layer starts, without creating them, and then sends
   requests with an empty atom, which Xlib's default error handler answers by ending the process. Create them
   before main() runs, and keep this connection open for the whole run: Xvfb resets, forgetting every atom,
   whenever its last client disconnects. */
const DisplayPtr windowManagerAtoms = []
{
    auto display = openDisplay();
    if (display != nullptr)
    {
        // False for only_if_exists makes the server create each atom that is missing rather than
        // return None.
        for (const auto* name :
             { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
               "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display.get(), name, False);
        // Waits until the server has created the atoms, so they exist before any other client
        // looks them up.
        XSync (display.get(), False);
    }
    return display;
}();

bool RealInput::available()
{
    auto display = openDisplay();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Needs both the connection kept for the atoms and a fresh one that answers the XTEST query;
    // the returned version numbers are not checked.
    return windowManagerAtoms != nullptr && display != nullptr &&
           XTestQueryExtension (display.get(), &eventBase, &errorBase, &major, &minor);
}

int RealInput::windowDepthAt (int screenX, int screenY)
{
    auto display = openDisplay();
    if (display == nullptr)
        return 0;

    movePointer (display.get(), screenX, screenY);

    int depth = 0;
    Window current = DefaultRootWindow (display.get());
    // Walks down from the root. Each XQueryPointer names the child of current that holds the
    // pointer, and the walk stops when there is none (child 0) or the query fails. Example: over a
    // top-level window with one child window, the walk goes root, top-level (1), child (2) and
    // returns 2; over the bare root it returns 0.
    for (;;)
    {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer (display.get(), current, &root, &child, &rootX, &rootY, &x, &y, &mask) ||
            child == 0)
            return depth;
        current = child;
        ++depth;
    }
}

bool RealInput::moveTo (int screenX, int screenY)
{
    auto display = openDisplay();
    if (display == nullptr)
        return false;
    movePointer (display.get(), screenX, screenY);
    return true;
}

unsigned long long RealInput::screenFingerprint (int screenX, int screenY, int width, int height)
{
    auto display = openDisplay();
    // 0 is returned for a missing display, an empty rectangle or a failed capture, so 0 means that
    // no fingerprint was taken.
    if (display == nullptr || width <= 0 || height <= 0)
        return 0;
    // ZPixmap with AllPlanes reads whole pixel values from the root window, which is what the
    // screen shows in that rectangle.
    auto* image = XGetImage (display.get(), DefaultRootWindow (display.get()), screenX, screenY,
                             (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;

    // Uses the 64-bit FNV-1a offset basis and prime, but mixes in each pixel value whole rather
    // than byte by byte. Any pixel that changes in the rectangle changes the hash, but the result
    // does not match a byte-wise FNV-1a.
    unsigned long long hash = 14695981039346656037ull; // FNV-1a
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            hash = (hash ^ XGetPixel (image, x, y)) * 1099511628211ull;
    // Frees the image that XGetImage allocated before the hash is returned.
    XDestroyImage (image);
    return hash;
}

bool RealInput::clickAt (int screenX, int screenY)
{
    auto display = openDisplay();
    if (display == nullptr)
        return false;

    movePointer (display.get(), screenX, screenY);
    // Button 1 is the left button. Each XSync waits for the server to handle the press before the
    // release is sent.
    XTestFakeButtonEvent (display.get(), 1, True, CurrentTime);
    XSync (display.get(), False);
    XTestFakeButtonEvent (display.get(), 1, False, CurrentTime);
    XSync (display.get(), False);
    return true;
}

bool RealInput::typeLine (const char* text)
{
    auto display = openDisplay();
    if (display == nullptr)
        return false;

    // Presses and releases one keysym with no modifier. It returns false when the current keymap
    // has no keycode for the keysym (XKeysymToKeycode gives 0).
    const auto press = [&] (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display.get(), symbol);
        if (code == 0)
            return false;
        XTestFakeKeyEvent (display.get(), code, True, CurrentTime);
        XTestFakeKeyEvent (display.get(), code, False, CurrentTime);
        XSync (display.get(), False);
        return true;
    };

    for (auto* c = text; *c != 0; ++c)
    {
        // XStringToKeysym takes a keysym name. For digits and lower-case letters that name is the
        // character itself, but punctuation has longer names (space, period, slash, minus), so
        // those four are mapped explicitly.
        const char name[2] = { *c, 0 };
        const auto symbol = *c == ' '   ? XK_space
                            : *c == '.' ? XK_period
                            : *c == '/' ? XK_slash
                            : *c == '-' ? XK_minus
                                        : XStringToKeysym (name);
        // Stops at the first character with no keysym or keycode. The keys before it stay typed
        // and Return is not pressed. Example: "a.b" presses a, period, b, then Return.
        if (symbol == NoSymbol || !press (symbol))
            return false;
    }
    return press (XK_Return);
}

namespace
{
    /** Presses and releases the key with the modifier key (if any) held down round it. */
    bool pressWithModifier (const char* keysymName, KeySym modifier)
    {
        auto display = openDisplay();
        if (display == nullptr)
            return false;

        // An unmapped key fails before anything is sent, and so does an unmapped modifier when one
        // was asked for. With NoSymbol the modifier keycode is 0 and only the key is pressed.
        const auto key = XKeysymToKeycode (display.get(), XStringToKeysym (keysymName));
        const auto held = modifier != NoSymbol ? XKeysymToKeycode (display.get(), modifier) : 0;
        if (key == 0 || (modifier != NoSymbol && held == 0))
            return false;

        // The order is modifier down, key down, key up, modifier up, so the key arrives while the
        // modifier is held. One XSync at the end sends all four events.
        if (held != 0)
            XTestFakeKeyEvent (display.get(), held, True, CurrentTime);
        XTestFakeKeyEvent (display.get(), key, True, CurrentTime);
        XTestFakeKeyEvent (display.get(), key, False, CurrentTime);
        if (held != 0)
            XTestFakeKeyEvent (display.get(), held, False, CurrentTime);
        XSync (display.get(), False);
        return true;
    }
} // namespace

bool RealInput::pressKey (const char* keysymName, bool withShift)
{
    // Left Shift is held round the key; the keysym name is passed on unchanged.
    return pressWithModifier (keysymName, withShift ? XK_Shift_L : NoSymbol);
}

bool RealInput::pressKeyWithControl (const char* keysymName)
{
    return pressWithModifier (keysymName, XK_Control_L);
}
