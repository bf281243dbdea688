// libmpg123 on Linux: opened on the first MP3 file, not at program start.
#include "platform/audio/decode/mpg123_api.h"
#include "platform/audio/base/shared_library.h"

namespace velquora::audio {
namespace {

// Two steps because # takes its argument unexpanded: the extra pass lets a name the header maps to
// a _64 variant become that variant before it turns into the string to look up.
#define VELQUORA_NAME_OF(name) VELQUORA_NAME_OF_EXPANDED(name)
#define VELQUORA_NAME_OF_EXPANDED(name) #name

struct Loaded {
    Mpg123Api api;
    bool ok = false;
    std::string why;
};

Loaded load() {
    Loaded l;
    const char* soname = "libmpg123.so.0";
    if (!loadFunctions(
            soname,
            [&](const SharedLibrary& lib, std::string& missing) {
#define VELQUORA_MPG123_RESOLVE(name) resolve(lib, l.api.name, VELQUORA_NAME_OF(name), missing);
                VELQUORA_MPG123_FUNCTIONS(VELQUORA_MPG123_RESOLVE)
#undef VELQUORA_MPG123_RESOLVE
            },
            &l.why))
        return l;
    // Called through the table, so it has to come after the early return above: until resolved,
    // the members are null.
    if (l.api.mpg123_init() != MPG123_OK) {
        l.why = std::string(soname) + ": mpg123_init failed";
        return l;
    }
    l.ok = true;
    return l;
}

}  // namespace

const Mpg123Api* mpg123Api(std::string* why) {
    // Runs once, with concurrent first callers waiting for it; a failure is kept too, so later
    // calls give the same reason without another try.
    static const Loaded loaded = load();
    if (!loaded.ok) {
        *why = "no MP3 decoder: " + loaded.why;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace velquora::audio
