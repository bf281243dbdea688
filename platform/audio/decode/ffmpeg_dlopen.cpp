// The engine's FFmpeg decoder: a module of its own (ffmpeg_module.h), loaded
// on the first file that needs it (dlopen on Linux, LoadLibraryExW on
// Windows), on the thread that opens that file (the engine's worker), from
// where this build put it (private_module.h). Without it (its package not
// installed on Linux, its DLLs not copied beside the program on Windows)
// those files are refused with the reason, and everything else plays.
#include "platform/audio/decode/ffmpeg_module.h"
#include "platform/audio/decode/decoders.h"
#include "platform/audio/base/private_module.h"

namespace velquora::audio {
namespace {

PrivateModule& ffmpegModule() {
    static PrivateModule* m = new PrivateModule(
        {kFfmpegModuleFile, VELQUORA_FFMPEG_MODULE_FROM_BINDIR, kFfmpegModuleEntry, "no FFmpeg decoder",
         "not the FFmpeg decoder module", "decoder module of another build"});
    return *m;
}

const void* tableOf(void* entry) {
    const FfmpegModule* m = reinterpret_cast<FfmpegModuleEntry>(entry)();
    return m && m->version == kFfmpegModuleVersion && m->open ? m : nullptr;
}

}  // namespace

#ifndef _WIN32
std::vector<std::filesystem::path> ffmpegModuleCandidates(const std::filesystem::path& exe) {
    return ffmpegModule().candidates(exe);
}

void overrideFfmpegModule(const std::filesystem::path& path) { ffmpegModule().override(path); }
#endif

std::unique_ptr<Source> openFfmpegSource(std::unique_ptr<InputFile>& file, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    const auto* m = static_cast<const FfmpegModule*>(ffmpegModule().load(tableOf, why));
    if (!m) return nullptr;
    return m->open(file, why);
}

}  // namespace velquora::audio
