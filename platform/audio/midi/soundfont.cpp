// Finding a SoundFont for the engine's synthesizer, without configuration
// (soundfont.h).
#include "platform/audio/midi/soundfont.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "platform/audio/base/private_module.h"

namespace velquora::audio::midi {
namespace fs = std::filesystem;
namespace {

// Lists the .sf2 files directly inside `dir`, sorted by path. Errors go to `ec` instead of being
// thrown, so a missing or unreadable folder gives an empty list.
std::vector<fs::path> sf2In(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string ext = p.extension().string();
        // The lambda takes unsigned char because tolower() is undefined for negative values, which
        // a plain char can hold for non-ASCII bytes.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".sf2" && it->is_regular_file(ec)) found.push_back(p);
    }
    // Directory iteration order is unspecified; sorting makes the order of candidates repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::vector<fs::path> soundFontCandidates(const fs::path& exeDir, std::span<const fs::path> systemFiles,
                                          std::span<const fs::path> systemDirs) {
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    // Keeps a path at the first place it turns up. With a.sf2 and default.sf2 beside the
    // executable, the scan offers default.sf2 a second time and `seen` drops it, leaving
    // default.sf2, a.sf2. Paths are compared as spelled, so a symbolic link and its target both
    // stay.
    auto add = [&](const fs::path& p) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec) && seen.insert(p).second) out.push_back(p);
    };
    // An empty `exeDir` would turn these into paths relative to the working directory.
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
    // The folder scans take only .sf2, so .sf3 fonts are found through these full names alone.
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

}  // namespace velquora::audio::midi
