// The engine's MIDI synthesizer on Linux: FluidSynth in its own module
// (synth_module.h), loaded with dlopen on the first MIDI file, on the thread
// that opens it (the engine's worker), from where this build put it
// (private_module.h).
#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "platform/audio/midi/synth.h"
#include "platform/audio/midi/synth_module.h"
#include "platform/audio/base/private_module.h"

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

PrivateModule& synthModule() {
    static PrivateModule* m = new PrivateModule(
        {kSynthModuleFile, VELQUORA_SYNTH_MODULE_FROM_BINDIR, kSynthModuleEntry, "no MIDI synthesizer",
         "not a synthesizer module", "synthesizer module of another build"});
    return *m;
}

const void* tableOf(void* entry) {
    const SynthModule* m = reinterpret_cast<SynthModuleEntry>(entry)();
    return m && m->version == kSynthModuleVersion && m->open ? m : nullptr;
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
    return soundFontCandidates(executablePath().parent_path(), files, dirs);
}

std::vector<fs::path> synthModuleCandidates(const fs::path& exe) { return synthModule().candidates(exe); }

std::vector<fs::path> synthModuleCandidates() { return synthModuleCandidates(executablePath()); }

void overrideSynthModule(const fs::path& path) { synthModule().override(path); }

std::unique_ptr<SynthSink> openSynthSink(int sampleRate, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    const auto* m = static_cast<const SynthModule*>(synthModule().load(tableOf, why));
    if (!m) return nullptr;
    return m->open(sampleRate, soundFontCandidates(), why);
}

}  // namespace velquora::audio::midi
