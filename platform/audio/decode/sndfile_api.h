// The functions of libsndfile the decoder uses, reached through a table: on
// Linux the library is opened on the first file it reads (sndfile_dlopen.cpp);
// only its header is used at build time. Windows does not build it.
//
// Threading: sndfileApi() from any thread; the first call loads the library
// (a worker's job: it reads files), later calls return the same table.
#pragma once

#include <sndfile.h>

#include <string>

namespace velquora::audio {

#define VELQUORA_SNDFILE_FUNCTIONS(X) \
    X(sf_open_virtual)                \
    X(sf_close)                       \
    X(sf_strerror)                    \
    X(sf_command)                     \
    X(sf_readf_float)                 \
    X(sf_seek)                        \
    X(sf_get_string)

struct SndfileApi {
#define VELQUORA_SNDFILE_MEMBER(name) decltype(&::name) name = nullptr;
    VELQUORA_SNDFILE_FUNCTIONS(VELQUORA_SNDFILE_MEMBER)
#undef VELQUORA_SNDFILE_MEMBER
};

// The library; nullptr with the reason in `why` when it cannot be loaded or
// lacks a function.
const SndfileApi* sndfileApi(std::string* why);

}  // namespace velquora::audio
