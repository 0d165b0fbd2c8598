#include "editor/native/Platform.h"
#include "editor/FileUri.h"

#if JUCE_LINUX || JUCE_BSD

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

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
} // namespace

std::unique_ptr<FolderInUseMark> markFolderInUse (const juce::File& folder)
{
    const auto fd = openFolder (folder);

    if (fd < 0)
        return nullptr;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return nullptr;
    }

    return std::make_unique<FolderLock> (fd);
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
