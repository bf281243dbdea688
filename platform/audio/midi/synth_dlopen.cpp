// The engine's MIDI synthesizer on Linux: FluidSynth in its own module
// (synth_module.h), loaded with dlopen on the first MIDI file, on the thread
// that opens it (the engine's worker). The module is looked for only where
// this build put it, by absolute path from this executable's own location,
// so neither the environment (LD_LIBRARY_PATH) nor the working directory nor
// a file next to a document can choose it.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/audio/midi/synth.h"
#include "platform/audio/midi/synth_module.h"

namespace velquora::audio::midi {
namespace fs = std::filesystem;
namespace {

std::vector<fs::path> sf2In(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string ext = p.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".sf2" && it->is_regular_file(ec)) found.push_back(p);
    }
    std::sort(found.begin(), found.end());
    return found;
}

fs::path exePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

// The module once loaded stays loaded to the end of the process: pooled
// synthesizers live in it.
struct ModuleState {
    std::mutex mutex;
    fs::path chosen;  // overrideSynthModule()
    fs::path loadedFrom;
    const SynthModule* module = nullptr;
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
const SynthModule* load(const fs::path& path, std::string* why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *why = dlReason();
        return nullptr;
    }
    const auto entry = reinterpret_cast<SynthModuleEntry>(dlsym(handle, kSynthModuleEntry));
    const SynthModule* module = entry ? entry() : nullptr;
    if (!module || module->version != kSynthModuleVersion || !module->open) {
        *why =
            path.string() + (entry ? ": synthesizer module of another build" : ": not a synthesizer module");
        dlclose(handle);
        return nullptr;
    }
    return module;
}

const SynthModule* module(std::string* why) {
    ModuleState& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<fs::path> paths;
    if (s.chosen.empty()) {
        paths = synthModuleCandidates();
    } else {
        paths.push_back(s.chosen);
    }
    if (s.module && std::find(paths.begin(), paths.end(), s.loadedFrom) != paths.end()) return s.module;
    std::string first;
    for (const fs::path& p : paths) {
        std::error_code ec;
        if (s.chosen.empty() && !fs::exists(p, ec)) continue;
        std::string reason;
        if (const SynthModule* m = load(p, &reason)) {
            s.module = m;
            s.loadedFrom = p;
            return m;
        }
        if (first.empty()) first = reason;
    }
    *why = "no MIDI synthesizer: " +
           (first.empty() ? std::string(kSynthModuleFile) + " is not installed beside the program" : first);
    return nullptr;
}

}  // namespace

std::vector<fs::path> soundFontCandidates(const fs::path& exeDir, std::span<const fs::path> systemFiles,
                                          std::span<const fs::path> systemDirs) {
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& p) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec) && seen.insert(p).second) out.push_back(p);
    };
    if (!exeDir.empty()) {
        add(exeDir / "default.sf2");
        for (const auto& p : sf2In(exeDir)) add(p);
    }
    for (const auto& p : systemFiles) add(p);
    for (const auto& d : systemDirs)
        for (const auto& p : sf2In(d)) add(p);
    return out;
}

std::vector<fs::path> soundFontCandidates() {
    static const fs::path files[] = {
        "/usr/share/sounds/sf2/default-GM.sf2",  // Debian, Ubuntu: the chosen GM alternative
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",  // Debian, Ubuntu, openSUSE
        "/usr/share/sounds/sf2/TimGM6mb.sf2",    // Debian, Ubuntu
        "/usr/share/soundfonts/default.sf2",     // Fedora, Arch
        "/usr/share/soundfonts/FluidR3_GM.sf2",  // Fedora, Arch
        "/usr/share/soundfonts/freepats-general-midi.sf2",
        "/usr/share/sounds/sf3/default-GM.sf3",  // Debian's compressed GM fonts
        "/usr/share/sounds/sf3/MuseScore_General.sf3",
    };
    static const fs::path dirs[] = {"/usr/share/sounds/sf2", "/usr/share/soundfonts",
                                    "/usr/local/share/sounds/sf2", "/usr/local/share/soundfonts"};
    return soundFontCandidates(exePath().parent_path(), files, dirs);
}

std::vector<fs::path> synthModuleCandidates(const fs::path& exe) {
    std::vector<fs::path> out;
    if (exe.empty()) return out;
    const fs::path dir = exe.parent_path();
    out.push_back(dir / kSynthModuleFile);
    // The installed layout: <prefix>/bin/velquora and
    // <prefix>/lib/<triplet>/velquora/velquora-synth-fluid.so.
    out.push_back((dir / VELQUORA_SYNTH_MODULE_FROM_BINDIR / kSynthModuleFile).lexically_normal());
#ifdef VELQUORA_BUILD_TREE
    // Developer builds: tests and tools anywhere in the build tree use the
    // build's module (in bin/, beside the program).
    const fs::path tree = VELQUORA_BUILD_TREE;
    const fs::path inside = exe.lexically_relative(tree);
    if (!inside.empty() && *inside.begin() != "..") out.push_back(tree / "bin" / kSynthModuleFile);
#endif
    return out;
}

std::vector<fs::path> synthModuleCandidates() { return synthModuleCandidates(exePath()); }

void overrideSynthModule(const fs::path& path) {
    ModuleState& s = state();
    std::lock_guard lock(s.mutex);
    s.chosen = path;
}

std::unique_ptr<SynthSink> openSynthSink(int sampleRate, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    const SynthModule* m = module(why);
    if (!m) return nullptr;
    return m->open(sampleRate, soundFontCandidates(), why);
}

}  // namespace velquora::audio::midi
