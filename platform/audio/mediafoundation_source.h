// What the other decoders leave, on Windows: the system's own media stack
// (Media Foundation's source reader), which decides by the content and by
// the name, and plays whatever the installed codecs play (WAV, AAC/M4A,
// WMA; FLAC and ALAC from Windows 10; Vorbis and Opus with the Web Media
// Extensions).
//
// Threading: like openSource(), call it on a worker thread. The source it
// returns is used by one thread at a time, like every Source; the reader
// itself runs on a thread of the source's own, and no call waits for it
// longer than a deadline (see decode_mediafoundation.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/audio/source.h"

namespace velquora::audio {

// Opens `path` (UTF-8) through Media Foundation, loaded at run time on the
// first call. The output is stereo at the stream's own rate (mono on both
// channels, more channels downmixed, downmix.h). nullptr with a one-line
// reason in `why` (the failing call and its HRESULT) when Media Foundation
// is missing or refuses the file. Where the platform has no Media
// Foundation (mediafoundation_none.cpp), nullptr with `why` left as it was.
std::unique_ptr<Source> openMediaFoundationSource(const std::string& path, std::string* why);

}  // namespace velquora::audio
