// The FFmpeg decoder as a module of its own (velquora-decode-ffmpeg.so, or
// .dll on Windows, built from ffmpeg.cpp): libavformat, libavcodec and the
// libraries they pull in are mapped only when the first file that needs them
// is opened, not at program start; on Linux they ship in a package of their
// own, on Windows as DLLs beside the program.
// ffmpeg_dlopen.cpp finds the module and loads it; this header is the one
// thing the two sides share. They are built together from one tree, so the
// C++ types below cross the boundary as they are; the version guards against
// a module left over from another build.
#pragma once

#include <memory>
#include <string>
#include <vector>
#ifndef _WIN32
#include <filesystem>
#endif

#include "platform/audio/base/file.h"
#include "platform/audio/base/source.h"

namespace velquora::audio {

inline constexpr int kFfmpegModuleVersion = 4;
#ifdef _WIN32
inline constexpr char kFfmpegModuleFile[] = "velquora-decode-ffmpeg.dll";
#else
inline constexpr char kFfmpegModuleFile[] = "velquora-decode-ffmpeg.so";
#endif
inline constexpr char kFfmpegModuleEntry[] = "velquora_ffmpeg_module";

struct FfmpegModule {
    int version;  // kFfmpegModuleVersion
    // The first audio stream of `file` as a source (its tags in its tags()),
    // which then owns the file; nullptr with a one-line reason in `why`, the
    // file left with the caller, when it is no audio container FFmpeg reads,
    // or has no audio it decodes. Thread-safe.
    std::unique_ptr<Source> (*open)(std::unique_ptr<InputFile>& file, std::string* why);
};

// The module's one exported symbol (kFfmpegModuleEntry).
using FfmpegModuleEntry = const FfmpegModule* (*)();

#ifndef _WIN32
// The loader's side on Linux (ffmpeg_dlopen.cpp); on Windows the module is
// beside the program, and nowhere else.
//
// The paths the module is looked for at, in order, for the executable `exe`:
// beside it (the build's bin/, a folder the program was unpacked to), then
// the installed layout (bin/ to lib/<triplet>/velquora/, fixed at build
// time); in a build with the tests, for an executable inside the build tree,
// the build's bin/ too. Thread-safe.
std::vector<std::filesystem::path> ffmpegModuleCandidates(const std::filesystem::path& exe);
// Tests: load the module from `path` instead of the candidates ("" goes back
// to them). A module already loaded from elsewhere stays loaded, unused.
// Thread-safe.
void overrideFfmpegModule(const std::filesystem::path& path);
#endif

}  // namespace velquora::audio
