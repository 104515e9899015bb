#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

// JUCE's Linux VST3 client reaches the message thread from the host's thread through MessageManager::Lock
// (opening a view, destroying an instance whose editor is closed). Each lock below lives on the heap and is
// destroyed right after it is released, as the client's are, while the message thread is still returning
// from granting it: a lock freed under the message thread's feet shows as a heap-use-after-free in the
// AddressSanitizer tree and as a race on freed memory under ThreadSanitizer.
TEST (MessageManagerLock, TakenReleasedAndDestroyedFromAnotherThreadAgainAndAgain)
{
    constexpr int rounds = 20000;
    std::atomic<int> held { 0 };
    std::atomic<bool> finished { false };

    std::thread hostThread (
        [&]
        {
            for (int i = 0; i < rounds; ++i)
            {
                auto lock = std::make_unique<juce::MessageManager::Lock>();
                lock->enter();
                if (juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager())
                    ++held;
                lock->exit();
                lock.reset();
            }
            finished = true;
        });

    // The message thread spins rather than sleeping between messages, so that it grants each lock while
    // the other thread may still be on its way to waiting for it.
    while (!finished)
        juce::dispatchNextMessageOnSystemQueue (true);
    hostThread.join();

    EXPECT_EQ (held, rounds) << "every enter() must have given this thread the message thread";
}
