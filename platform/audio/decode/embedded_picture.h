// The picture a file embeds (its cover) where the decoder's library does not
// hand it over: libsndfile reads no pictures, so FLAC's PICTURE metadata
// blocks and the METADATA_BLOCK_PICTURE comments of Ogg Vorbis and Opus (the
// same block, in base64) are read here. libmpg123 hands over ID3v2's APIC
// frames and FFmpeg its attached pictures (Ogg FLAC, which libsndfile
// refuses, goes to FFmpeg, which exposes none of its pictures).
//
// Of several pictures the front cover (picture type 3), else the first; a
// picture over kMaxPictureBytes is ignored. Plain C++, reading what the file
// holds without trusting a length it claims.
//
// Threading: as the InputFile read (one thread at a time).
#pragma once

#include <string_view>

#include "platform/audio/base/file.h"
#include "platform/audio/base/source.h"

namespace velquora::audio {

// The picture of a FLAC file (an ID3v2 tag in front of it skipped) or of the
// first logical stream of an Ogg file, read from the file's start; nullptr
// for none, or for what is neither. The file is left where reading ended.
Picture readEmbeddedPicture(InputFile& file);

// A FLAC PICTURE block's body: the picture's bytes, or nullptr when the
// block is damaged, empty or its picture too large.
Picture pictureFromFlacBlock(std::string_view block);

}  // namespace velquora::audio
