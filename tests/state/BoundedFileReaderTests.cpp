/*
 * Exercises the bounded reader against a 1000-byte limit, using files made in a temporary folder.
 * Regular files up to the limit read whole. Oversized, sparse, FIFO, device, symlinked, directory
 * and missing paths are refused with an exact reason text. Pipes named through /dev/fd and
 * standard input, as "-" or "/dev/stdin", are read until their end and refused only past the
 * limit. Every read runs on its own thread under a ten-second wait, so a reader that blocks aborts
 * the run instead of hanging it.
 */
#include "state/BoundedFileReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr std::size_t limit = 1000;

    class BoundedFileReaderTest : public ::testing::Test
    {
    protected:
        // Only supplies a unique path; the folder is created at that path in SetUp and removed
        // with its contents in TearDown.
        juce::TemporaryFile folderName;
        juce::File folder = folderName.getFile();

        void SetUp() override { ASSERT_TRUE (folder.createDirectory().wasOk()); }
        void TearDown() override { folder.deleteRecursively(); }

        juce::File fileOf (const char* name, std::size_t size)
        {
            auto file = folder.getChildFile (name);
            // The text is size copies of "x", so the file holds exactly size bytes.
            file.replaceWithText (juce::String::repeatedString ("x", (int) size));
            return file;
        }

        struct Outcome
        {
            std::optional<juce::MemoryBlock> data;
            juce::String whyNot;
        };

        // Read on another thread, so that a reader that waits for ever fails the test instead of hanging it.
        static Outcome read (const juce::String& path)
        {
            auto reading = std::async (std::launch::async,
                                       [path]
                                       {
                                           Outcome outcome;
                                           outcome.data =
                                               BoundedFileReader::read (path, limit, outcome.whyNot);
                                           return outcome;
                                       });
            // The future's destructor would wait on the blocked thread, so a failure is recorded
            // and the whole process aborted instead.
            if (reading.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
            {
                ADD_FAILURE() << "reading " << path << " did not return";
                std::abort(); // the reading thread cannot be stopped
            }
            return reading.get();
        }
    };
} // namespace

TEST_F (BoundedFileReaderTest, RegularFilesUpToTheLimitAreReadWhole)
{
    // Zero, one and exactly the limit, so both ends of the accepted range are covered.
    for (const auto size : { std::size_t (0), std::size_t (1), limit })
    {
        const auto outcome = read (fileOf ("f", size).getFullPathName());
        ASSERT_TRUE (outcome.data.has_value()) << size << ": " << outcome.whyNot;
        EXPECT_EQ (outcome.data->getSize(), size);
    }
}

TEST_F (BoundedFileReaderTest, WhatIsNoRegularFileOfAtMostTheLimitIsRefusedAtOnceWithItsReason)
{
    const auto fifo = folder.getChildFile ("fifo");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto sparse = folder.getChildFile ("sparse");
    ASSERT_TRUE (sparse.create());
    // Sets the length to 100 << 30 bytes without writing any data, so the reported size, not the
    // data written, must trigger the refusal.
    ASSERT_EQ (truncate (sparse.getFullPathName().toRawUTF8(), (off_t) 100 << 30), 0);
    const auto link = folder.getChildFile ("link");
    // The link must be refused with the same reason as the device it points to.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (link, true));

    struct Case
    {
        juce::String path, reason;
    };
    const Case cases[] = {
        { fileOf ("over", limit + 1).getFullPathName(), "larger than 1 000 bytes" },
        { sparse.getFullPathName(), "larger than 1 000 bytes" },
        { fifo.getFullPathName(), "not a regular file" }, // no writer: opening it must not wait for one
        { "/dev/zero", "not a regular file" },
        { link.getFullPathName(), "not a regular file" },
        { folder.getFullPathName(), "not a regular file" },
        { folder.getChildFile ("missing").getFullPathName(), "missing" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = read (c.path);
        EXPECT_FALSE (outcome.data.has_value()) << c.path;
        EXPECT_EQ (outcome.whyNot, c.reason) << c.path;
    }
}

TEST_F (BoundedFileReaderTest, StreamsTheProgramWasHandedAreReadToTheirEndWithinTheLimit)
{
    for (const auto size : { std::size_t (10), limit, limit + 1 })
    {
        int ends[2];
        ASSERT_EQ (pipe (ends), 0);
        const auto text = std::string (size, 'y');
        // The writer closes its end once the text is written, which is what gives the reader its
        // end of stream.
        auto writing = std::async (std::launch::async,
                                   [&]
                                   {
                                       const auto written = ::write (ends[1], text.data(), text.size());
                                       ::close (ends[1]);
                                       return written;
                                   });

        // Naming the pipe through /dev/fd makes the reader meet a stream whose size is only known
        // by reading it.
        const auto outcome = read ("/dev/fd/" + juce::String (ends[0]));
        ::close (ends[0]);
        // The whole text must have been written, even in the over-limit case where the read is
        // refused.
        EXPECT_EQ (writing.get(), (ssize_t) size);

        if (size <= limit)
        {
            ASSERT_TRUE (outcome.data.has_value()) << size << ": " << outcome.whyNot;
            EXPECT_EQ (outcome.data->toString().toStdString(), text);
        }
        else
        {
            EXPECT_FALSE (outcome.data.has_value());
            // A stream one byte over the limit is refused with the same reason as an oversized
            // file.
            EXPECT_EQ (outcome.whyNot, "larger than 1 000 bytes");
        }
    }

    // Standard input, by its two names.
    for (const auto* name : { "-", "/dev/stdin" })
    {
        // Standard input is saved, pointed at a 5-byte file for the read, then restored, so later
        // tests see the original again.
        const auto saved = ::dup (STDIN_FILENO);
        const auto input = ::open (fileOf ("in", 5).getFullPathName().toRawUTF8(), O_RDONLY);
        ASSERT_GE (input, 0);
        ::dup2 (input, STDIN_FILENO);
        ::close (input);
        const auto outcome = read (name);
        ::dup2 (saved, STDIN_FILENO);
        ::close (saved);
        ASSERT_TRUE (outcome.data.has_value()) << name << ": " << outcome.whyNot;
        EXPECT_EQ (outcome.data->getSize(), 5u) << name;
    }
}
