// The engine's FFmpeg decoder on Linux: a module of its own
// (ffmpeg_module.h), loaded with one dlopen on the first file that needs it,
// on the thread that opens that file (the engine's worker). The module is
// looked for only where this build put it, by absolute path from this
// executable's own location, so neither the environment (LD_LIBRARY_PATH)
// nor the working directory nor a file next to a document can choose it.
// Without it (its package not installed) those files are refused with the
// reason, and everything else plays.
#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/audio/ffmpeg_module.h"
#include "platform/audio/ffmpeg_source.h"

namespace velquora::audio {
namespace fs = std::filesystem;
namespace {

fs::path exePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

// The module once loaded stays loaded to the end of the process: the
// sources it made live in it.
struct ModuleState {
    std::mutex mutex;
    fs::path chosen;  // overrideFfmpegModule()
    fs::path loadedFrom;
    const FfmpegModule* module = nullptr;
};

ModuleState& state() {
    static ModuleState* s = new ModuleState;
    return *s;
}

const char* dlReason() {
    const char* e = dlerror();
    return e ? e : "unknown error";
}

// Loads the module at `path`; nullptr with the reason in `why`.
const FfmpegModule* load(const fs::path& path, std::string* why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *why = dlReason();
        return nullptr;
    }
    const auto entry = reinterpret_cast<FfmpegModuleEntry>(dlsym(handle, kFfmpegModuleEntry));
    const FfmpegModule* module = entry ? entry() : nullptr;
    if (!module || module->version != kFfmpegModuleVersion || !module->open) {
        *why =
            path.string() + (entry ? ": decoder module of another build" : ": not the FFmpeg decoder module");
        dlclose(handle);
        return nullptr;
    }
    return module;
}

const FfmpegModule* module(std::string* why) {
    ModuleState& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<fs::path> paths;
    if (s.chosen.empty()) {
        paths = ffmpegModuleCandidates(exePath());
    } else {
        paths.push_back(s.chosen);
    }
    if (s.module && std::find(paths.begin(), paths.end(), s.loadedFrom) != paths.end()) return s.module;
    std::string first;
    for (const fs::path& p : paths) {
        std::error_code ec;
        if (s.chosen.empty() && !fs::exists(p, ec)) continue;
        std::string reason;
        if (const FfmpegModule* m = load(p, &reason)) {
            s.module = m;
            s.loadedFrom = p;
            return m;
        }
        if (first.empty()) first = reason;
    }
    *why = "no FFmpeg decoder: " +
           (first.empty() ? std::string(kFfmpegModuleFile) + " is not installed beside the program" : first);
    return nullptr;
}

}  // namespace

std::vector<fs::path> ffmpegModuleCandidates(const fs::path& exe) {
    std::vector<fs::path> out;
    if (exe.empty()) return out;
    const fs::path dir = exe.parent_path();
    out.push_back(dir / kFfmpegModuleFile);
    // The installed layout: <prefix>/bin/velquora and
    // <prefix>/lib/<triplet>/velquora/velquora-decode-ffmpeg.so.
    out.push_back((dir / VELQUORA_FFMPEG_MODULE_FROM_BINDIR / kFfmpegModuleFile).lexically_normal());
#ifdef VELQUORA_BUILD_TREE
    // Developer builds: tests and tools anywhere in the build tree use the
    // build's module (in bin/, beside the program).
    const fs::path tree = VELQUORA_BUILD_TREE;
    const fs::path inside = exe.lexically_relative(tree);
    if (!inside.empty() && *inside.begin() != "..") out.push_back(tree / "bin" / kFfmpegModuleFile);
#endif
    return out;
}

void overrideFfmpegModule(const fs::path& path) {
    ModuleState& s = state();
    std::lock_guard lock(s.mutex);
    s.chosen = path;
}

std::unique_ptr<Source> openFfmpegSource(const std::string& path, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    const FfmpegModule* m = module(why);
    if (!m) return nullptr;
    return m->open(path, why);
}

}  // namespace velquora::audio
