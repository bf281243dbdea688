// No FFmpeg decoder module on this platform (yet): the other formats are
// refused with a reason.
#include "platform/audio/decode/decoders.h"

namespace velquora::audio {

std::unique_ptr<Source> openFfmpegSource(std::unique_ptr<InputFile>& /*file*/, std::string* why) {
    *why = "no decoder for this format";
    return nullptr;
}

}  // namespace velquora::audio
