// The audio libraries the program needs only once it plays a file (SDL2 and
// libmpg123 on Linux), opened with dlopen when first needed instead of at
// program start, and their functions looked up by name.
//
// Threading: open() and symbol() from any thread, one call at a time per
// object (the callers open each library once, under std::call_once or a
// function-local static). A library once opened stays loaded until the
// process ends: threads it started may still be running in it.
#pragma once

#include <string>

namespace velquora::audio {

class SharedLibrary {
public:
    // Opens `soname` where the dynamic linker looks for it. False with the
    // reason in `why` (the library is not installed, or is not a library).
    bool open(const char* soname, std::string* why);
    // The address of function `name`: a definition the program already has
    // in its global scope (one put in front with LD_PRELOAD) wins, as it
    // would had the library been linked in; otherwise the library's own.
    // nullptr when neither has it.
    void* symbol(const char* name) const;
    const std::string& soname() const { return soname_; }

private:
    void* handle_ = nullptr;
    std::string soname_;
};

// Fills `fn` with the function `name` of `lib`; on failure appends `name` to
// `missing` (comma-separated) and leaves `fn` null.
template <typename Fn>
void resolve(const SharedLibrary& lib, Fn& fn, const char* name, std::string& missing) {
    fn = reinterpret_cast<Fn>(lib.symbol(name));
    if (fn == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
}

// Opens `soname` and has `fill(lib, missing)` resolve a table of its
// functions (with resolve()). False with the reason in `why` when the library
// does not open or lacks any of them.
template <typename Fill>
bool loadFunctions(const char* soname, Fill fill, std::string* why) {
    SharedLibrary lib;
    if (!lib.open(soname, why)) return false;
    std::string missing;
    fill(lib, missing);
    if (missing.empty()) return true;
    *why = lib.soname() + " lacks " + missing;
    return false;
}

}  // namespace velquora::audio
