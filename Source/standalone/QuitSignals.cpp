#include "standalone/QuitSignals.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr int quitSignals[] = { SIGTERM, SIGHUP, SIGINT };

    // The handler's only state: where to write. A plain int read in a signal handler.
    volatile std::sig_atomic_t writeEnd = -1;

    void writeWakeUpByte (int)
    {
        const auto savedErrno = errno;
        const char byte = 'q';
        if (writeEnd >= 0) [[maybe_unused]]
            const auto written = ::write (writeEnd, &byte, 1);
        errno = savedErrno;
    }

    void setHandler (int signalNumber, void (*handler) (int), int flags)
    {
        struct sigaction action
        {
        };
        action.sa_handler = handler;
        sigemptyset (&action.sa_mask);
        action.sa_flags = flags;
        sigaction (signalNumber, &action, nullptr);
    }
} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuitAsked)
    : onQuit (std::move (onQuitAsked))
{
    int ends[2] {};
    if (pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readEnd = ends[0];
    writeEnd = ends[1];
    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int fd) { drainAndCall (fd); });

    // SA_RESETHAND: the next signal of the same kind gets the default action, so a second SIGTERM still
    // ends an app whose message loop no longer runs.
    for (const auto signalNumber : quitSignals)
        setHandler (signalNumber, writeWakeUpByte, static_cast<int> (SA_RESETHAND | SA_RESTART));
}

QuitSignals::~QuitSignals()
{
    if (readEnd < 0)
        return;

    for (const auto signalNumber : quitSignals)
        setHandler (signalNumber, SIG_DFL, 0);

    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    const int pipeWriteEnd = writeEnd;
    writeEnd = -1;
    ::close (pipeWriteEnd);
    ::close (readEnd);
}

void QuitSignals::drainAndCall (int fd)
{
    char bytes[16];
    while (::read (fd, bytes, sizeof (bytes)) > 0)
    {
    }

    if (onQuit != nullptr)
        onQuit();
}

#else

// Windows and macOS ask a program to end through their own messages, which the app's window answers as a
// click on its close button does: nothing to listen for here.
QuitSignals::QuitSignals (std::function<void()> onQuitAsked)
    : onQuit (std::move (onQuitAsked))
{
}

QuitSignals::~QuitSignals() = default;

void QuitSignals::drainAndCall (int) {}

#endif
