// The decoder families, one opening function each: what decode/loader.cpp
// hands a file to once the content has told it which family reads it. Each
// reads the file the loader opened (base/file.h): it takes the file when it
// plays it, and leaves it with the caller when it refuses it, so that the
// next family can try the same file. Each
// is defined by its library's file in this folder (<library>.cpp), or by a
// stand-in (<library>_none.cpp) on a platform without that library. MIDI is
// a family of its own, with two routes: midi/midi.h.
//
// Threading: call them on a worker thread, never the UI thread: they read
// (some scan) the file and may load a library on the first call. The source
// each returns is used by one thread at a time, like every Source.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/base/file.h"
#include "platform/audio/base/source.h"

namespace velquora::audio {

// MPEG audio layers I-III through libmpg123, fed by our own reader
// (mpg123.cpp). Scans the stream for its exact length (reads the whole
// file). The output rate is the first frame's rate for the whole stream
// (later frames at another rate are resampled), always stereo. nullptr and a
// reason when no frame decodes.
std::unique_ptr<Source> openMpg123Source(std::unique_ptr<InputFile>& file, std::string* why);

// What libsndfile reads (WAV, RF64, W64, AIFF/AIFF-C, AU, VOC, CAF, FLAC,
// Ogg Vorbis, Ogg Opus, Ogg FLAC), through its virtual I/O on our own file
// (sndfile.cpp), libsndfile loaded on the first call. Stereo at the file's
// own rate (mono on both channels, more channels downmixed, downmix.h).
// nullptr with a one-line reason when the library is not there or refuses
// the file; where the platform has no libsndfile (sndfile_none.cpp), nullptr
// with `why` left as it was.
std::unique_ptr<Source> openSndfileSource(std::unique_ptr<InputFile>& file, std::string* why);

// The formats FFmpeg reads (MP4/M4A, WMA, APE, WavPack, Musepack, TTA, DSD,
// Matroska/WebM, AC-3, AAC, and what libsndfile refuses), through the FFmpeg
// decoder module (ffmpeg_module.h), loaded on the first call; FFmpeg reads
// our file through an I/O context of its own and opens nothing else. nullptr
// with a one-line reason when the module is not installed or refuses the
// file.
std::unique_ptr<Source> openFfmpegSource(std::unique_ptr<InputFile>& file, std::string* why);

// What the other decoders leave, on Windows: the system's own media stack
// (Media Foundation's source reader, mediafoundation.cpp), which decides by
// the content and by the name, and plays whatever the installed codecs play
// (WAV, AAC/M4A, WMA; FLAC and ALAC from Windows 10; Vorbis and Opus with
// the Web Media Extensions). It alone opens the file again, by its name
// (base/file.h says why). Media Foundation is loaded on the first call;
// its reader runs on a thread of the source's own, and no call waits for it
// longer than a deadline. Stereo at the stream's own rate (downmix.h).
// nullptr with a one-line reason (the failing call and its HRESULT) when
// Media Foundation is missing or refuses the file; where the platform has
// none (mediafoundation_none.cpp), nullptr with `why` left as it was.
std::unique_ptr<Source> openMediaFoundationSource(const std::string& path, std::string* why);

}  // namespace velquora::audio
