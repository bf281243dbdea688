// The program's own modules: shared objects this build makes and installs
// (the FluidSynth synthesizer, the FFmpeg decoder), each loaded with one
// dlopen on the first file that needs it and kept loaded to the end of the
// process (what it made lives in it). A module is looked for only where this
// build put it, by absolute path from the executable's own location, so
// neither the environment (LD_LIBRARY_PATH) nor the working directory nor a
// file next to a document can choose it.
//
// On Windows a module is a DLL beside the program, and nowhere else; the DLLs
// it imports are looked for in its folder and the system's only. (No
// std::filesystem there: in a MinGW program it brings the C++ library's
// locale machinery, near a megabyte.)
//
// Threading: every member from any thread; load() and override() serialise
// on the object's mutex, so two first files opening at once load it once.
#pragma once

#include <mutex>
#include <string>
#include <vector>
#ifndef _WIN32
#include <filesystem>
#endif

namespace velquora::audio {

struct ModuleKind {
    const char* file;        // its file name, e.g. "velquora-decode-ffmpeg.so"
    const char* fromBindir;  // the installed module directory, relative to the program's
    const char* entry;       // the one symbol it exports: a function returning its table
    const char* missing;     // what the player lacks without it, e.g. "no FFmpeg decoder"
    const char* notIt;       // a library without the entry is ..., e.g. "not the FFmpeg decoder module"
    const char* otherBuild;  // one whose table is refused is ..., e.g. "decoder module of another build"
};

class PrivateModule {
public:
    explicit PrivateModule(const ModuleKind& kind) : kind_(kind) {}

#ifndef _WIN32
    // Where the module is looked for, in order, for the executable `exe`:
    // beside it, in the installed layout (<prefix>/bin/ and
    // <prefix>/lib/<triplet>/velquora/), and for a build with tests any
    // executable in that build tree uses the build's bin/. Empty for an
    // empty `exe`.
    std::vector<std::filesystem::path> candidates(const std::filesystem::path& exe) const;

    // For tests: look only at `path` from now on (empty: the candidates again).
    void override(const std::filesystem::path& path);
#endif

    // The module's table, loading the module on the first call:
    // `tableOf(entry)` calls the entry symbol (as its own function type) and
    // returns the table if it is of this build (its version), else nullptr.
    // nullptr with "<missing>: <reason>" in `why`.
    const void* load(const void* (*tableOf)(void* entry), std::string* why);

private:
    const ModuleKind kind_;
    std::mutex mutex_;
    std::string chosen_;  // override(), a native path
    std::string loadedFrom_;
    const void* table_ = nullptr;
};

#ifndef _WIN32
// This executable's own path (/proc/self/exe); empty when unknown.
std::filesystem::path executablePath();
#endif

}  // namespace velquora::audio
