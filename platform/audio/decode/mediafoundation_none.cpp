// No Media Foundation on this platform: the other decoders' reasons stand.
#include "platform/audio/decode/decoders.h"

namespace velquora::audio {

std::unique_ptr<Source> openMediaFoundationSource(const std::string& /*path*/, std::string* /*why*/) {
    return nullptr;
}

}  // namespace velquora::audio
