// No libsndfile on this platform: its formats go to the next decoder.
#include "platform/audio/decode/decoders.h"

namespace velquora::audio {

std::unique_ptr<Source> openSndfileSource(std::unique_ptr<InputFile>& /*file*/, std::string* /*why*/) {
    return nullptr;
}

}  // namespace velquora::audio
