#pragma once

#include <functional>

/** Turns the signals that end a program from outside into a call on the message thread: SIGTERM, which a
    desktop session sends every program when the user logs out, SIGHUP, sent when the terminal it was started
    from goes away, and SIGINT (Ctrl+C). Left to their defaults the first two end the app at once and
    everything it keeps is lost; the app quits instead as through its close button, saving its settings.
    The handler only writes a byte into a pipe the message loop watches. Each signal is handled this way
    once: a second one of the same kind ends the app at once, as a program that stopped responding. Linux
    only; one instance at a time. */
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> onQuitAsked);
    ~QuitSignals();

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;

    /** Whether the pipe and the handlers were set up (a failure leaves the defaults in place). */
    bool isListening() const noexcept { return readEnd >= 0; }

private:
    void drainAndCall (int fd);

    std::function<void()> onQuit;
    int readEnd = -1;
};
