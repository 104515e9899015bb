#pragma once

#include <dlfcn.h>

#include <initializer_list>

/* A bare Xvfb has no window manager, so the atoms every managed desktop has (WM_PROTOCOLS, WM_STATE, …) do
   not exist. JUCE looks them up once, when its X11 layer starts, without creating them, and then sends
   requests with an empty atom, which Xlib's default error handler answers by ending the process. A test
   program that opens windows creates them first. libX11 is loaded at run time, as JUCE loads it, so the
   test program needs no link to it; the connection stays open for the whole run, because Xvfb forgets every
   atom when its last client disconnects. */
namespace BareDisplay
{
    /** Creates the atoms if there is a display; true when there is one. Cheap to call again. */
    inline bool prepare()
    {
        static void* const keptOpen = []() -> void*
        {
            auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
            if (x11 == nullptr)
                return nullptr;

            using OpenDisplay = void* (*) (const char*);
            using InternAtom = unsigned long (*) (void*, const char*, int);
            using Sync = int (*) (void*, int);
            const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
            const auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
            const auto sync = reinterpret_cast<Sync> (dlsym (x11, "XSync"));
            auto* display = openDisplay != nullptr ? openDisplay (nullptr) : nullptr;
            if (display == nullptr || internAtom == nullptr || sync == nullptr)
                return display;

            for (const auto* name :
                 { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                   "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                internAtom (display, name, 0);
            sync (display, 0);
            return display;
        }();
        return keptOpen != nullptr;
    }
} // namespace BareDisplay
