// The formats FFmpeg reads for the engine (MP4/M4A, WMA, APE, WavPack,
// Musepack, TTA, DSD, Matroska/WebM, AC-3, AAC, and what libsndfile refuses),
// reached through a decoder module of its own.
//
// Threading: like openSource(), call it on a worker thread (it may load the
// module and reads the file).
#pragma once

#include <memory>
#include <string>

#include "platform/audio/source.h"

namespace velquora::audio {

// Opens the file through the FFmpeg decoder module, loaded on the first call.
// nullptr with a one-line reason in `why` when the module is not installed
// or refuses the file. Call on a worker thread.
std::unique_ptr<Source> openFfmpegSource(const std::string& path, std::string* why);

}  // namespace velquora::audio
