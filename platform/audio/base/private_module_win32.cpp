// The program's own modules on Windows: DLLs beside the program, and nowhere
// else. Each is loaded by its absolute path, and the DLLs it imports (the
// FFmpeg libraries beside it) are looked for in its own folder and the
// system's only: never the working directory, the PATH or a document's
// folder. Paths are the system's own UTF-16 strings throughout. Before the
// module is mapped, it and every DLL beside the program that it imports,
// directly or through another (FFmpeg's), is checked to be whole
// (module_seal.h).
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/audio/base/module_seal.h"
#include "platform/audio/base/private_module.h"
#include "platform/text/text.h"

namespace velquora::audio {
namespace {

std::string lastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? text::narrow(std::wstring_view(text, n)) : std::string();
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return "error " + std::to_string(code) + (out.empty() ? "" : " (" + out + ")");
}

// The folder of this program, with its trailing backslash; empty when unknown.
std::wstring programFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const auto slash = buffer.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : buffer.substr(0, slash + 1);
}

// Reads the whole of an open file through `read`: false when it cannot.
bool readAt(HANDLE file, std::uint64_t at, void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
        DWORD got = 0;
        if (!ReadFile(file, p, want, &got, &where) || got == 0) return false;
        p += got;
        at += got;
        n -= got;
    }
    return true;
}

// "" when `name`, beside the program in `folder`, is whole, and so is each
// DLL beside the program that it imports; else which is not, and why.
// `seen`: the names (lower case) checked already.
std::string damage(const std::wstring& folder, const std::wstring& name, std::vector<std::wstring>& seen) {
    std::wstring key = name;
    for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return {};
    seen.push_back(key);
    const std::wstring path = folder + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text::narrow(path) + ": " + lastErrorText();
    LARGE_INTEGER size{};
    std::string why;
    std::vector<std::string> imports;
    if (!GetFileSizeEx(file, &size)) {
        why = lastErrorText();
    } else {
        const auto read = [file](std::uint64_t at, void* out, std::size_t n) {
            return readAt(file, at, out, n);
        };
        const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
        why = sealProblem(bytes, read);
        if (why.empty()) imports = peImports(bytes, read);
    }
    CloseHandle(file);
    if (!why.empty()) return text::narrow(path) + ": " + why;
    for (const std::string& import : imports) {
        const std::wstring dll = text::wide(import);
        // Only what ships beside the program; the system's own DLLs are the system's.
        if (dll.find_first_of(L"\\/:") != std::wstring::npos) continue;
        if (GetFileAttributesW((folder + dll).c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        if (std::string inner = damage(folder, dll, seen); !inner.empty()) return inner;
    }
    return {};
}

HMODULE loadFrom(const std::wstring& path) {
    // Windows 8 and later (and 7 with its loader update): the module's own
    // folder and System32 alone for what it imports.
    HMODULE h = LoadLibraryExW(path.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!h && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A Windows 7 without it: the module's own folder first.
        h = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    return h;
}

}  // namespace

const void* PrivateModule::load(const void* (*tableOf)(void*), std::string* why) {
    std::lock_guard lock(mutex_);
    if (table_) return table_;
    const std::wstring folder = programFolder();
    if (folder.empty()) {
        *why = std::string(kind_.missing) + ": the program's folder is unknown";
        return nullptr;
    }
    const std::wstring path = folder + text::wide(kind_.file);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        *why = std::string(kind_.missing) + ": " + kind_.file + " is not beside the program";
        return nullptr;
    }
    // Checked before anything is mapped: a damaged file would kill the
    // process in the loader (module_seal.h).
    std::vector<std::wstring> seen;
    if (const std::string damaged = damage(folder, text::wide(kind_.file), seen); !damaged.empty()) {
        *why = std::string(kind_.missing) + ": " + damaged;
        return nullptr;
    }
    HMODULE handle = loadFrom(path);
    if (!handle) {
        *why = std::string(kind_.missing) + ": " + text::narrow(path) + ": " + lastErrorText();
        return nullptr;
    }
    void* entry = reinterpret_cast<void*>(GetProcAddress(handle, kind_.entry));
    const void* table = entry ? tableOf(entry) : nullptr;
    if (!table) {
        *why = std::string(kind_.missing) + ": " + text::narrow(path) + ": " +
               (entry ? kind_.otherBuild : kind_.notIt);
        FreeLibrary(handle);
        return nullptr;
    }
    table_ = table;
    loadedFrom_ = text::narrow(path);
    return table;
}

}  // namespace velquora::audio
