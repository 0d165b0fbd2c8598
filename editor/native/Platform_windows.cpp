#include "editor/native/Platform.h"

#if JUCE_WINDOWS

#include <windows.h>
#include <shlobj.h>

namespace vorla::platform
{

juce::File localAppDataBase()
{
    // The shell writes at most MAX_PATH characters; the buffer leaves room to spare.
    WCHAR buffer[520] = {};

    if (SHGetSpecialFolderPathW (nullptr, buffer, CSIDL_LOCAL_APPDATA, FALSE))
        return juce::File (juce::String (buffer));

    // Without the shell's answer the folders end up on the current drive; see getChildFile.
    return {};
}

juce::File settingsFileFor (const juce::PropertiesFile::Options& options)
{
    return options.getDefaultFile();
}

juce::int64 lastWriteMillis (const juce::File& file)
{
    return file.getLastModificationTime().toMilliseconds();
}

namespace
{
class FolderHandle final : public FolderInUseMark
{
public:
    explicit FolderHandle (HANDLE h) : handle (h) {}
    ~FolderHandle() override   { CloseHandle (handle); }

private:
    HANDLE handle;
};

// An open handle to the folder itself (FILE_FLAG_BACKUP_SEMANTICS opens folders).
HANDLE openFolder (const juce::File& folder, DWORD access, DWORD sharing)
{
    return CreateFileW (folder.getFullPathName().toWideCharPointer(), access, sharing, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
} // namespace

std::unique_ptr<FolderInUseMark> markFolderInUse (const juce::File& folder)
{
    // Shares reading and writing but not deletion: files come and go inside as usual, while an
    // open asking to delete the folder fails for as long as the handle is open.
    const auto handle = openFolder (folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);

    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;

    return std::make_unique<FolderHandle> (handle);
}

bool isFolderInUse (const juce::File& folder)
{
    const auto handle = openFolder (folder, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);

    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;

    CloseHandle (handle);
    return false;
}

juce::String externalDragEntryFor (const juce::File& file)
{
    return file.getFullPathName();
}

void openInDefaultBrowser (const juce::URL& url)
{
    url.launchInDefaultBrowser();
}

} // namespace vorla::platform

#endif
