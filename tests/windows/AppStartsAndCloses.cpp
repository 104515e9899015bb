// Starts the standalone app (the path in the first argument), waits for its main window, closes it as a
// user's click on the close button does (WM_CLOSE) and expects the app to end by itself with status 0.
// Prints what it saw; exits 0 when all of that happened, 1 otherwise.

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
    struct WindowSearch
    {
        DWORD processId;
        HWND found = nullptr;
    };

    BOOL CALLBACK takeVisibleWindowOf (HWND window, LPARAM searchAddress)
    {
        auto& search = *reinterpret_cast<WindowSearch*> (searchAddress);
        DWORD owner = 0;
        GetWindowThreadProcessId (window, &owner);
        if (owner != search.processId || !IsWindowVisible (window) || GetWindow (window, GW_OWNER) != nullptr)
            return TRUE;
        // JUCE's own helper windows are tiny; the app's window is the one a user sees.
        RECT bounds {};
        GetWindowRect (window, &bounds);
        if (bounds.right - bounds.left < 100 || bounds.bottom - bounds.top < 100)
            return TRUE;
        search.found = window;
        return FALSE;
    }

    HWND waitForMainWindow (const PROCESS_INFORMATION& app, DWORD timeoutMs)
    {
        for (DWORD waited = 0; waited < timeoutMs; waited += 100)
        {
            WindowSearch search { app.dwProcessId };
            EnumWindows (takeVisibleWindowOf, reinterpret_cast<LPARAM> (&search));
            if (search.found != nullptr)
                return search.found;
            if (WaitForSingleObject (app.hProcess, 100) == WAIT_OBJECT_0)
                return nullptr;
        }
        return nullptr;
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <app.exe>\n", argv[0]);
        return 2;
    }

    std::string commandLine = std::string ("\"") + argv[1] + "\"";
    STARTUPINFOA startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION app {};
    if (!CreateProcessA (nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &app))
    {
        std::printf ("the app did not start (error %lu)\n", GetLastError());
        return 1;
    }

    const auto window = waitForMainWindow (app, 60000);
    DWORD status = STILL_ACTIVE;
    if (window == nullptr)
    {
        GetExitCodeProcess (app.hProcess, &status);
        std::printf ("no window: the app %s (status 0x%lx)\n",
                     status == STILL_ACTIVE ? "showed none within 60 s" : "ended", status);
        if (status == STILL_ACTIVE)
            TerminateProcess (app.hProcess, 1);
        return 1;
    }

    char title[256] {};
    GetWindowTextA (window, title, (int) sizeof (title));
    RECT bounds {};
    GetWindowRect (window, &bounds);
    std::printf ("window \"%s\", %ld x %ld\n", title, bounds.right - bounds.left, bounds.bottom - bounds.top);

    // Let it paint and settle before it is closed, as a user would.
    Sleep (1000);
    PostMessageA (window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject (app.hProcess, 30000) != WAIT_OBJECT_0)
    {
        std::printf ("the app did not end within 30 s of its window being closed\n");
        TerminateProcess (app.hProcess, 1);
        return 1;
    }
    GetExitCodeProcess (app.hProcess, &status);
    std::printf ("closed, status 0x%lx\n", status);
    return status == 0 ? 0 : 1;
}
