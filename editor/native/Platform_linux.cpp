#include "editor/native/Platform.h"
#include "editor/FileUri.h"

#if JUCE_LINUX || JUCE_BSD

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorla::platform
{

juce::File localAppDataBase()
{
    // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
    const auto xdgDataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    if (juce::File::isAbsolutePath (xdgDataHome))
        return juce::File (xdgDataHome);

    return juce::File ("~/.local/share");
}

juce::File settingsFileFor (const juce::PropertiesFile::Options& options)
{
    // JUCE's default file on Linux lies directly in the home folder (~/Vorla); settings
    // belong with the user's other configuration, where XDG_CONFIG_HOME points.
    auto base = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto xdgConfigHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});

    if (juce::File::isAbsolutePath (xdgConfigHome))
        base = juce::File (xdgConfigHome);

    return base.getChildFile (options.folderName)
               .getChildFile (options.applicationName + options.filenameSuffix);
}

juce::int64 lastWriteMillis (const juce::File& file)
{
    // JUCE reports modification times here in whole seconds, which would let a file written just
    // under 24 hours ago go up to a second early; the file system keeps nanoseconds, so read them.
    struct stat info;

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;

    return static_cast<juce::int64> (info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

namespace
{
// While it lives, a write by this thread past the process's file-size limit fails with EFBIG
// instead of ending the process. SIGXFSZ is blocked for this thread alone, and one raised
// meanwhile is taken back before the thread's mask is restored; how the process handles the
// signal is left as the host set it.
class FileSizeSignalHeldBack
{
public:
    FileSizeSignalHeldBack()
    {
        sigemptyset (&fileSizeSignal);
        sigaddset (&fileSizeSignal, SIGXFSZ);
        pthread_sigmask (SIG_BLOCK, &fileSizeSignal, &previousMask);
        pendingBefore = isPending();
    }

    ~FileSizeSignalHeldBack()
    {
        if (! pendingBefore && isPending())
        {
            const timespec noWait {};
            while (sigtimedwait (&fileSizeSignal, nullptr, &noWait) < 0 && errno == EINTR) {}
        }

        pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    }

private:
    static bool isPending()
    {
        sigset_t pending;
        return sigpending (&pending) == 0 && sigismember (&pending, SIGXFSZ) == 1;
    }

    sigset_t fileSizeSignal, previousMask;
    bool pendingBefore = false;

    JUCE_DECLARE_NON_COPYABLE (FileSizeSignalHeldBack)
};

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        size -= (size_t) written;
    }

    return true;
}

bool syncToDisk (int fd)
{
    while (::fsync (fd) != 0)
        if (errno != EINTR)
            return false;

    return true;
}

// After the rename, so that the new entry survives a crash of the system. A file system that
// cannot sync a folder says so with EINVAL; the file itself is on the disk by then.
bool syncFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return false;

    const auto synced = syncToDisk (fd) || errno == EINVAL || errno == ENOTSUP;
    ::close (fd);
    return synced;
}
} // namespace

bool replaceFileWhole (const juce::File& file, const void* data, size_t numBytes,
                       const std::function<void (const juce::File&)>& whenCreated)
{
    const auto folder = file.getParentDirectory();
    const auto temporary = folder.getChildFile ("." + file.getFileName() + "-" + juce::Uuid().toString());
    const auto temporaryPath = temporary.getFullPathName().toStdString();

    const FileSizeSignalHeldBack heldBack;

    // O_EXCL: a new file or none, never one that was there (nor a link's target). Made 0600 (less
    // under a stricter umask) and set to 0600, before anything is written.
    const auto fd = ::open (temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    if (whenCreated != nullptr)
        whenCreated (temporary);

    auto written = ::fchmod (fd, 0600) == 0
                && writeAll (fd, static_cast<const char*> (data), numBytes)
                && syncToDisk (fd);

    written = ::close (fd) == 0 && written;

    if (! written || ::rename (temporaryPath.c_str(), file.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporaryPath.c_str());
        return false;
    }

    // The file is whole in its place now; if its entry could not be synced, the save is reported
    // failed so that it is written again, and the same content replaces it.
    return syncFolder (folder);
}

bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    bytes.reset();

    // Opened without waiting, so that a FIFO put in the file's place cannot hold the reader.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info;
    auto readable = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);

    {
        juce::MemoryOutputStream out (bytes, false);

        if (readable)
            out.preallocate ((size_t) info.st_size);

        char buffer[16384];

        while (readable)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));

            if (n == 0)
                break;

            if (n < 0)
                readable = errno == EINTR;
            else
                out.write (buffer, (size_t) n);
        }
    }

    ::close (fd);

    if (! readable)
        bytes.reset();

    return readable;
}

namespace
{
// flock rather than fcntl's locks: a flock belongs to the open folder, so a second open in the
// same process conflicts with it too, and closing another descriptor of the folder never drops it.
class FolderLock final : public FolderInUseMark
{
public:
    explicit FolderLock (int fdToHold) : fd (fdToHold) {}
    ~FolderLock() override   { ::close (fd); }

private:
    int fd;
};

int openFolder (const juce::File& folder)
{
    return ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Renames without replacing: a folder of that name, even an empty one, stays as it was. A file
// system that cannot promise that (NFS) gets a plain rename when the name is free.
bool renameToNewName (const juce::File& from, const juce::File& to)
{
    const auto fromPath = from.getFullPathName().toStdString(), toPath = to.getFullPathName().toStdString();

    if (::renameat2 (AT_FDCWD, fromPath.c_str(), AT_FDCWD, toPath.c_str(), RENAME_NOREPLACE) == 0)
        return true;

    struct stat info;
    return errno == EINVAL && ::lstat (toPath.c_str(), &info) != 0 && errno == ENOENT
        && ::rename (fromPath.c_str(), toPath.c_str()) == 0;
}
} // namespace

std::unique_ptr<FolderInUseMark> makeFolderInUse (const juce::File& folder, const juce::File& unfinished)
{
    const auto unfinishedPath = unfinished.getFullPathName().toStdString();

    if (::mkdir (unfinishedPath.c_str(), 0777) != 0)   // as JUCE makes folders: the umask decides
        return nullptr;

    const auto fd = openFolder (unfinished);
    const auto locked = fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0;

    // A file system without such locks gets its folder all the same, unmarked, as it always did.
    const auto lockless = fd >= 0 && ! locked && errno != EWOULDBLOCK;

    if ((locked || lockless) && renameToNewName (unfinished, folder))
    {
        if (locked)
            return std::make_unique<FolderLock> (fd);

        ::close (fd);
        return nullptr;
    }

    if (fd >= 0)
        ::close (fd);

    ::rmdir (unfinishedPath.c_str());
    return nullptr;
}

bool isFolderInUse (const juce::File& folder)
{
    const auto fd = openFolder (folder);

    if (fd < 0)
        return false;

    const auto held = ::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close (fd);
    return held;
}

juce::String externalDragEntryFor (const juce::File& file)
{
    return fileUriFor (file);
}

void openInDefaultBrowser (const juce::URL& url)
{
    // JUCE's own launch on Linux pastes the address into a /bin/sh command line, where quotes, "$(...)"
    // or backticks in an address from the page would run as commands. Here the address is a
    // positional parameter of a fixed script: the shell expands "$1" but never interprets it.
    // The script puts xdg-open in the background and returns at once, so the wait below is
    // short and the browser is not this process's child.
    const auto address = url.toString (true).toStdString();
    const char* const argv[] = { "/bin/sh", "-c", "xdg-open \"$1\" >/dev/null 2>&1 &", "vorla-open", address.c_str(), nullptr };

    pid_t pid = 0;

    if (posix_spawn (&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*> (argv), environ) == 0)
    {
        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    }
}

} // namespace vorla::platform

#endif
