// The formats libsndfile reads (WAV, RF64, W64, AIFF/AIFF-C, AU, VOC, CAF,
// FLAC, Ogg Vorbis, Ogg Opus, Ogg FLAC), read through our own file.
//
// Threading: like every Source, used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/file.h"
#include "platform/audio/source.h"

namespace velquora::audio {

// Opens the file through libsndfile, loaded on the first call. The output is
// stereo at the file's own rate (mono on both channels, more channels
// downmixed, downmix.h). nullptr with a one-line reason in `why` when the
// library is not there or refuses the file (the caller may try another
// decoder with the same file). Call on a worker thread.
std::unique_ptr<Source> openSndfileSource(std::unique_ptr<InputFile> file, std::string* why);

}  // namespace velquora::audio
