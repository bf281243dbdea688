// libmpg123 on Windows: built for the target and linked in.
#include <mutex>

#include "platform/audio/decode/mpg123_api.h"

namespace velquora::audio {

const Mpg123Api* mpg123Api(std::string*) {
    static const Mpg123Api api{
#define VELQUORA_MPG123_ADDRESS(name) &::name,
        VELQUORA_MPG123_FUNCTIONS(VELQUORA_MPG123_ADDRESS)
#undef VELQUORA_MPG123_ADDRESS
    };
    static std::once_flag once;
    std::call_once(once, [] { api.mpg123_init(); });
    return &api;
}

}  // namespace velquora::audio
