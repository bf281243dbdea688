// The audio file on Windows: the UTF-8 path is opened as UTF-16, so any
// name the dialog returns opens, and the file is read through the C run
// time's 64-bit offsets.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/audio/base/file.h"
#include "platform/text/text.h"

namespace velquora::audio {

std::unique_ptr<InputFile> InputFile::open(const std::string& path, std::string* why) {
    if (path.empty()) {
        *why = "no file name";
        return nullptr;
    }
    const std::wstring wide = text::wide(path);
    // Refuse what is not a plain file before opening it: a folder, or a
    // device or pipe name ("\\.\pipe\x", "COM1", "CON") that could block.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *why = "cannot open: no such file";
        return nullptr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *why = "is a folder, not a file";
        return nullptr;
    }
    HANDLE h =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = "cannot open: error " + std::to_string(GetLastError());
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        *why = "not a regular file";
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        *why = "cannot open: out of descriptors";
        return nullptr;
    }
    return std::unique_ptr<InputFile>(new InputFile(fd, size.QuadPart));
}

InputFile::~InputFile() { _close(fd_); }  // closes the handle too

std::int64_t InputFile::read(void* buffer, std::size_t n) {
    // _read counts in unsigned int.
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
    return _read(fd_, buffer, chunk);
}

std::int64_t InputFile::seek(std::int64_t offset, int whence) { return _lseeki64(fd_, offset, whence); }

std::vector<std::uint8_t> InputFile::head(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    const std::int64_t here = seek(0, SEEK_CUR);
    std::size_t have = 0;
    if (here >= 0 && seek(0, SEEK_SET) == 0) {
        while (have < n) {
            const std::int64_t got = read(bytes.data() + have, n - have);
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        seek(here, SEEK_SET);
    }
    bytes.resize(have);
    return bytes;
}

}  // namespace velquora::audio
