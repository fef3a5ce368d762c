/*
 * Reads whole regular files through POSIX calls, checking the opened descriptor rather than the
 * name, so the checks apply to what was actually opened.
 */
#include "blocks/framework/SafeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarniva
{

bool SafeFile::isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::Result SafeFile::readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& result)
{
    // Emptied first; every failure return leaves result empty.
    result.reset();

    // O_NONBLOCK keeps a named pipe from blocking the open; O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return juce::Result::fail (errno == ENOENT ? "no such file" : "it cannot be opened");

    // Closes the descriptor on every return below.
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return juce::Result::fail ("not a regular file");

    // Checked before the buffer is sized, so an oversized file allocates nothing.
    if ((juce::int64) info.st_size > maxBytes)
        return juce::Result::fail ("larger than " + juce::File::descriptionOfSizeInBytes (maxBytes) + ", the most it may have");

    // A regular file ignores the non-blocking flag; reads go straight on.
    result.setSize ((size_t) info.st_size);
    size_t done = 0;

    while (done < result.getSize())
    {
        const auto n = ::read (fd, static_cast<char*> (result.getData()) + done, result.getSize() - done);

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
        {
            result.reset();
            return juce::Result::fail ("it cannot be read");
        }

        if (n == 0)
            break; // it shrank meanwhile

        done += (size_t) n;
    }

    // Cuts result to the bytes actually read. Reads never go past the size fstat gave, so growth
    // is ignored.
    result.setSize (done);
    return juce::Result::ok();
}

} // namespace quarniva
