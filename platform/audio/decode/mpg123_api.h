// The functions of libmpg123 the MP3 decoder uses, reached through a table:
// on Linux the library is opened on the first MP3 file (mpg123_dlopen.cpp),
// on Windows it is linked in (mpg123_static.cpp).
//
// Threading: mpg123Api() from any thread; the first call loads the library
// (a worker's job: it reads files), later calls return the same table.
#pragma once

#include <mpg123.h>

#include <string>

namespace velquora::audio {

// Every function of the library the decoder calls. Names go through the
// header's macros first, so a large-file build looks up the _64 variants it
// would have linked to.
#define VELQUORA_MPG123_FUNCTIONS(X) \
    X(mpg123_init)                   \
    X(mpg123_new)                    \
    X(mpg123_delete)                 \
    X(mpg123_param)                  \
    X(mpg123_format_none)            \
    X(mpg123_format)                 \
    X(mpg123_rates)                  \
    X(mpg123_replace_reader_handle)  \
    X(mpg123_open_handle)            \
    X(mpg123_close)                  \
    X(mpg123_getformat)              \
    X(mpg123_scan)                   \
    X(mpg123_length)                 \
    X(mpg123_read)                   \
    X(mpg123_seek)                   \
    X(mpg123_meta_check)             \
    X(mpg123_id3)

struct Mpg123Api {
#define VELQUORA_MPG123_MEMBER(name) decltype(&::name) name = nullptr;
    VELQUORA_MPG123_FUNCTIONS(VELQUORA_MPG123_MEMBER)
#undef VELQUORA_MPG123_MEMBER
};

// The library, initialised; nullptr with the reason in `why` when it cannot
// be loaded or lacks a function.
const Mpg123Api* mpg123Api(std::string* why);

}  // namespace velquora::audio
