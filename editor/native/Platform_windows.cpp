#include "editor/native/Platform.h"

#if JUCE_WINDOWS

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>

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

bool replaceFileWhole (const juce::File& file, const void* data, size_t numBytes,
                       const std::function<void (const juce::File&)>& whenCreated)
{
    const auto temporary = file.getParentDirectory().getChildFile ("." + file.getFileName() + "-" + juce::Uuid().toString());

    // CREATE_NEW: a new file or none. The user's own profile folder keeps it to the user.
    const auto handle = CreateFileW (temporary.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    if (whenCreated != nullptr)
        whenCreated (temporary);

    auto* bytes = static_cast<const char*> (data);
    auto written = true;

    for (size_t done = 0; written && done < numBytes;)
    {
        DWORD n = 0;
        written = WriteFile (handle, bytes + done, (DWORD) juce::jmin (numBytes - done, (size_t) (1 << 20)), &n, nullptr) && n > 0;
        done += n;
    }

    written = FlushFileBuffers (handle) && written;
    written = CloseHandle (handle) && written;

    if (written && MoveFileExW (temporary.getFullPathName().toWideCharPointer(), file.getFullPathName().toWideCharPointer(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;

    DeleteFileW (temporary.getFullPathName().toWideCharPointer());
    return false;
}

bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    bytes.reset();
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    // To the end of what the open file holds (JUCE's own reading stops at the size the path has).
    {
        juce::MemoryOutputStream out (bytes, false);
        char buffer[16384];

        for (int n; (n = in.read (buffer, (int) sizeof (buffer))) > 0;)
            out.write (buffer, (size_t) n);
    }

    if (in.getStatus().failed())
        bytes.reset();

    return in.getStatus().wasOk();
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

// Renames the open folder, never over an existing one.
bool renameOpenFolder (HANDLE handle, const juce::File& to)
{
    const auto path = to.getFullPathName();
    const auto* name = path.toWideCharPointer();
    const auto nameBytes = wcslen (name) * sizeof (WCHAR);
    juce::HeapBlock<char> buffer (sizeof (FILE_RENAME_INFO) + nameBytes, true);   // zeroed: ReplaceIfExists is false

    auto* info = reinterpret_cast<FILE_RENAME_INFO*> (buffer.get());
    info->FileNameLength = (DWORD) nameBytes;
    memcpy (info->FileName, name, nameBytes);

    return SetFileInformationByHandle (handle, FileRenameInfo, info, (DWORD) (sizeof (FILE_RENAME_INFO) + nameBytes));
}
} // namespace

std::unique_ptr<FolderInUseMark> makeFolderInUse (const juce::File& folder, const juce::File& unfinished)
{
    if (! CreateDirectoryW (unfinished.getFullPathName().toWideCharPointer(), nullptr))
        return nullptr;

    // Shares reading and writing but not deletion: files come and go inside as usual, while an
    // open asking to delete the folder fails for as long as the handle is open. Its own DELETE
    // access lets it rename the folder it holds.
    const auto handle = openFolder (unfinished, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE);

    if (handle != INVALID_HANDLE_VALUE && renameOpenFolder (handle, folder))
        return std::make_unique<FolderHandle> (handle);

    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle (handle);

    RemoveDirectoryW (unfinished.getFullPathName().toWideCharPointer());
    return nullptr;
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
