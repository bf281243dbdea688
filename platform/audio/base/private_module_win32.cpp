// The program's own modules on Windows: DLLs beside the program, and nowhere
// else. Each is loaded by its absolute path, and the DLLs it imports (the
// FFmpeg libraries beside it) are looked for in its own folder and the
// system's only: never the working directory, the PATH or a document's
// folder.
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "platform/audio/base/private_module.h"
#include "platform/text/text.h"

namespace velquora::audio {
namespace fs = std::filesystem;
namespace {

std::string lastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? text::narrow(std::wstring_view(text, n)) : std::string();
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return "error " + std::to_string(code) + (out.empty() ? "" : " (" + out + ")");
}

HMODULE loadFrom(const fs::path& p) {
    // Windows 8 and later (and 7 with its loader update): the module's own
    // folder and System32 alone for what it imports.
    HMODULE h = LoadLibraryExW(p.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!h && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A Windows 7 without it: the module's own folder first.
        h = LoadLibraryExW(p.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    return h;
}

}  // namespace

fs::path executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<fs::path> PrivateModule::candidates(const fs::path& exe) const {
    if (exe.empty()) return {};
    return {exe.parent_path() / kind_.file};
}

void PrivateModule::override(const fs::path& path) {
    std::lock_guard lock(mutex_);
    chosen_ = path;
}

const void* PrivateModule::load(const void* (*tableOf)(void*), std::string* why) {
    std::lock_guard lock(mutex_);
    const std::vector<fs::path> paths = chosen_.empty() ? candidates(executablePath()) : std::vector{chosen_};
    if (table_ && std::find(paths.begin(), paths.end(), loadedFrom_) != paths.end()) return table_;
    std::string first;
    for (const fs::path& p : paths) {
        std::error_code ec;
        if (chosen_.empty() && !fs::exists(p, ec)) continue;
        HMODULE handle = loadFrom(p);
        std::string reason;
        if (!handle) {
            reason = text::narrow(p.wstring()) + ": " + lastErrorText();
        } else {
            void* entry = reinterpret_cast<void*>(GetProcAddress(handle, kind_.entry));
            const void* table = entry ? tableOf(entry) : nullptr;
            if (table) {
                table_ = table;
                loadedFrom_ = p;
                return table;
            }
            reason = text::narrow(p.wstring()) + ": " + (entry ? kind_.otherBuild : kind_.notIt);
            FreeLibrary(handle);
        }
        if (first.empty()) first = reason;
    }
    *why = std::string(kind_.missing) + ": " +
           (first.empty() ? std::string(kind_.file) + " is not beside the program" : first);
    return nullptr;
}

}  // namespace velquora::audio
