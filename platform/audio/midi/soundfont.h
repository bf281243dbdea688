// Where the engine's synthesizer finds its SoundFont, without
// configuration: the first that loads of
//   1. `default.sf2` beside the executable (the folder of /proc/self/exe),
//      then any other *.sf2 there, by name;
//   2. the system's General MIDI SoundFont: /usr/share/sounds/sf2/
//      default-GM.sf2, FluidR3_GM.sf2, TimGM6mb.sf2 (Debian, Ubuntu),
//      /usr/share/soundfonts/default.sf2, FluidR3_GM.sf2 (Fedora, Arch), ...;
//   3. any *.sf2 in /usr/share/sounds/sf2, /usr/share/soundfonts and their
//      /usr/local counterparts.
//
// Threading: thread-safe (reads folders only).
#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace velquora::audio::midi {

// SoundFonts to try, best first, among the files that exist: beside the
// executable `default.sf2`, then any other *.sf2 there (by name); then
// `systemFiles` in order; then any *.sf2 in `systemDirs` (by name).
std::vector<std::filesystem::path> soundFontCandidates(const std::filesystem::path& exeDir,
                                                       std::span<const std::filesystem::path> systemFiles,
                                                       std::span<const std::filesystem::path> systemDirs);
// The same with this executable's folder and the usual system places.
std::vector<std::filesystem::path> soundFontCandidates();

}  // namespace velquora::audio::midi
