#pragma once

/** Mouse input made by the X server itself (the XTEST extension), so it reaches windows exactly as a
    user's clicks do: through the server, to whichever window lies under the pointer. */
namespace RealMouse
{
/** True when an X display can be opened and has the XTEST extension. */
bool available();

/** How many windows deep the pointer's stack is at this screen point (1 = a top-level window). */
int windowDepthAt (int screenX, int screenY);

/** Moves the pointer there and presses and releases the left button. */
bool clickAt (int screenX, int screenY);
} // namespace RealMouse
