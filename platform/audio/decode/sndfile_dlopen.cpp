// libsndfile on Linux: opened on the first file it reads, not at program start.
#include "platform/audio/base/shared_library.h"
#include "platform/audio/decode/sndfile_api.h"

namespace velquora::audio {
namespace {

struct Loaded {
    SndfileApi api;
    bool ok = false;
    std::string why;
};

Loaded load() {
    Loaded l;
    l.ok = loadFunctions(
        "libsndfile.so.1",
        [&](const SharedLibrary& lib, std::string& missing) {
#define VELQUORA_SNDFILE_RESOLVE(name) resolve(lib, l.api.name, #name, missing);
            VELQUORA_SNDFILE_FUNCTIONS(VELQUORA_SNDFILE_RESOLVE)
#undef VELQUORA_SNDFILE_RESOLVE
        },
        &l.why);
    return l;
}

}  // namespace

const SndfileApi* sndfileApi(std::string* why) {
    static const Loaded loaded = load();
    if (!loaded.ok) {
        *why = "no decoder for this format: " + loaded.why;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace velquora::audio
