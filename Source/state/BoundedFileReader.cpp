/*
 * Reads a whole file into memory under a byte limit, giving a short lower-case reason whenever it
 * refuses. On Windows it goes through juce::File and FileInputStream. Elsewhere it works on raw
 * descriptors: names of handed streams map to a descriptor that is already open and is read as it
 * is, while any other path is opened without blocking, checked with fstat and read only if it is a
 * regular file within the limit. Both paths read one byte past the limit, so a file that grew
 * after its size was checked is still refused.
 */
#include "state/BoundedFileReader.h"

#if JUCE_WINDOWS
#include <memory>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
    juce::String withThousands (std::size_t number)
    {
        auto digits = juce::String (static_cast<juce::uint64> (number));

        // Inserts a space before every third digit counted from the right, working leftwards so
        // each insertion leaves the earlier positions unchanged: 66600 has length 5, so i = 2
        // gives "66 600" and i = -1 ends the loop, while numbers of three digits or fewer start at
        // i <= 0 and stay as they are.
        for (auto i = digits.length() - 3; i > 0; i -= 3)
            digits = digits.substring (0, i) + " " + digits.substring (i);

        return digits;
    }

#if !JUCE_WINDOWS
    struct Descriptor
    {
        // Owns a descriptor from open and closes it on every return path; the -1 of a failed open
        // is never closed.
        explicit Descriptor (int fdToOwn)
            : fd (fdToOwn)
        {
        }
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;

        int fd;
    };

    /** The descriptor "-", "/dev/stdin" or "/dev/fd/N" names, or -1 for any other path. */
    int handedDescriptor (const juce::String& path)
    {
        if (path == "-" || path == "/dev/stdin")
            return STDIN_FILENO;

        const auto number = path.fromFirstOccurrenceOf ("/dev/fd/", false, false);

        // Only digits may follow the prefix, at most five of them, so the value fits in an int:
        // "/dev/fd/63" gives 63, while "/dev/fd/" or "/dev/fd/3x" give -1 and are opened as
        // ordinary paths.
        if (path.startsWith ("/dev/fd/") && number.isNotEmpty() && number.containsOnly ("0123456789") &&
            number.length() < 6)
            return number.getIntValue();

        return -1;
    }

    juce::String systemReason (int error)
    {
        return juce::String (std::strerror (error)).toLowerCase();
    }

    // Reads to the end, at most maxBytes + 1 bytes, so that one byte too many is seen without reading on.
    std::optional<juce::MemoryBlock> readToEnd (int fd, std::size_t maxBytes, juce::String& whyNot)
    {
        // One byte more than the limit is allocated and requested, so a stream of exactly maxBytes
        // ends on a read of 0 with filled == maxBytes, while a longer one stops with filled ==
        // maxBytes + 1 and is refused below.
        juce::MemoryBlock data (maxBytes + 1);
        std::size_t filled = 0;

        while (filled <= maxBytes)
        {
            const auto got = ::read (fd, static_cast<char*> (data.getData()) + filled, maxBytes + 1 - filled);

            if (got == 0)
                break;

            if (got < 0)
            {
                // An interrupted read is retried; any other failure ends the read with the
                // system's reason.
                if (errno == EINTR)
                    continue;

                whyNot = "unreadable (" + systemReason (errno) + ")";
                return {};
            }

            filled += static_cast<std::size_t> (got);
        }

        if (filled > maxBytes)
        {
            whyNot = BoundedFileReader::largerThan (maxBytes);
            return {};
        }

        data.setSize (filled);
        return data;
    }
#endif
} // namespace

juce::String BoundedFileReader::largerThan (std::size_t maxBytes)
{
    return "larger than " + withThousands (maxBytes) + " bytes";
}

std::optional<juce::MemoryBlock> BoundedFileReader::read (const juce::String& path, std::size_t maxBytes,
                                                          juce::String& whyNot)
{
    try
    {
#if JUCE_WINDOWS
        const juce::File file (path);

        if (!file.existsAsFile())
        {
            whyNot = file.exists() ? "not a regular file" : "missing";
            return {};
        }

        // The reported size is checked before anything is read, and the read itself is still
        // capped at maxBytes + 1.
        if (file.getSize() > static_cast<juce::int64> (maxBytes))
        {
            whyNot = largerThan (maxBytes);
            return {};
        }

        juce::FileInputStream in (file);

        if (!in.openedOk())
        {
            whyNot = "unreadable (" + in.getStatus().getErrorMessage() + ")";
            return {};
        }

        juce::MemoryBlock data;
        in.readIntoMemoryBlock (data, static_cast<ssize_t> (maxBytes) + 1);

        if (data.getSize() > maxBytes)
        {
            whyNot = largerThan (maxBytes);
            return {};
        }

        return data;
#else
        // A handed stream is read from a descriptor that is not wrapped in Descriptor, so it is
        // neither opened nor closed here, and reading may wait for its writer; only a directory is
        // refused, so pipes are accepted on this path.
        if (const auto handed = handedDescriptor (path); handed >= 0)
        {
            struct stat info
            {
            };

            if (::fstat (handed, &info) != 0)
            {
                whyNot = "unreadable (" + systemReason (errno) + ")";
                return {};
            }

            if (S_ISDIR (info.st_mode))
            {
                whyNot = "not a regular file";
                return {};
            }

            return readToEnd (handed, maxBytes, whyNot);
        }

        // Opened without waiting: a named pipe with no writer would otherwise block here for ever. Nothing
        // is read before the kind of file is known.
        Descriptor file { ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };

        if (file.fd < 0)
        {
            // A path naming nothing, a dangling symbolic link included, is reported as missing.
            whyNot = errno == ENOENT ? juce::String ("missing") : "unreadable (" + systemReason (errno) + ")";
            return {};
        }

        struct stat info
        {
        };

        if (::fstat (file.fd, &info) != 0)
        {
            whyNot = "unreadable (" + systemReason (errno) + ")";
            return {};
        }

        // Pipes, devices and directories are refused here, before any read could wait on them.
        if (!S_ISREG (info.st_mode))
        {
            whyNot = "not a regular file";
            return {};
        }

        if (static_cast<juce::uint64> (info.st_size) > maxBytes)
        {
            whyNot = largerThan (maxBytes);
            return {};
        }

        return readToEnd (file.fd, maxBytes, whyNot);
#endif
    }
    catch (const std::bad_alloc&)
    {
        // An allocation that throws std::bad_alloc, such as the maxBytes + 1 buffer, reaches the
        // caller as an unreadable file instead of an exception.
        whyNot = "unreadable (out of memory)";
        return {};
    }
}
