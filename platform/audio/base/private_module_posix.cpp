#include <dlfcn.h>

#include <algorithm>
#include <system_error>

#include "platform/audio/base/private_module.h"

namespace velquora::audio {
namespace fs = std::filesystem;
namespace {

const char* dlReason() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

}  // namespace

fs::path executablePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

std::vector<fs::path> PrivateModule::candidates(const fs::path& exe) const {
    std::vector<fs::path> out;
    if (exe.empty()) return out;
    const fs::path dir = exe.parent_path();
    out.push_back(dir / kind_.file);
    out.push_back((dir / kind_.fromBindir / kind_.file).lexically_normal());
#ifdef VELQUORA_BUILD_TREE
    // A build with tests: any executable in its tree uses the build's modules.
    const fs::path tree = VELQUORA_BUILD_TREE;
    const fs::path inside = exe.lexically_relative(tree);
    if (!inside.empty() && *inside.begin() != "..") out.push_back(tree / "bin" / kind_.file);
#endif
    return out;
}

void PrivateModule::override(const fs::path& path) {
    std::lock_guard lock(mutex_);
    chosen_ = path.string();
}

const void* PrivateModule::load(const void* (*tableOf)(void*), std::string* why) {
    std::lock_guard lock(mutex_);
    const std::vector<fs::path> paths =
        chosen_.empty() ? candidates(executablePath()) : std::vector{fs::path(chosen_)};
    if (table_ && std::find(paths.begin(), paths.end(), fs::path(loadedFrom_)) != paths.end()) return table_;
    std::string first;
    for (const fs::path& p : paths) {
        std::error_code ec;
        if (chosen_.empty() && !fs::exists(p, ec)) continue;
        void* handle = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        std::string reason;
        if (!handle) {
            reason = dlReason();
        } else {
            void* entry = dlsym(handle, kind_.entry);
            const void* table = entry ? tableOf(entry) : nullptr;
            if (table) {
                table_ = table;
                loadedFrom_ = p.string();
                return table;
            }
            reason = p.string() + ": " + (entry ? kind_.otherBuild : kind_.notIt);
            dlclose(handle);
        }
        if (first.empty()) first = reason;
    }
    *why = std::string(kind_.missing) + ": " +
           (first.empty() ? std::string(kind_.file) + " is not installed beside the program" : first);
    return nullptr;
}

}  // namespace velquora::audio
