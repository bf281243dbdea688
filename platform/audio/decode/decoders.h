// MP3 (MPEG audio layers I-III) through libmpg123, fed by our own reader.
//
// Threading: like every Source, used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/file.h"
#include "platform/audio/source.h"

namespace velquora::audio {

// Opens an MPEG audio stream and scans it for its exact length (reads the
// whole file: call it on a worker thread). The output rate is the first
// frame's rate for the whole stream (later frames at another rate are
// resampled), always stereo. Returns nullptr and a reason when no frame
// decodes.
std::unique_ptr<Source> openMp3Source(std::unique_ptr<InputFile> file, std::string* why);

}  // namespace velquora::audio
