// Deciding the format from the content.
#include "platform/audio/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquora::audio {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
// Four header bytes, zeros included.
std::string header(const char (&b)[5]) { return std::string(b, 4); }

// An MPEG-1 layer III header: 128 kbps, 44.1 kHz, joint stereo (417 bytes a frame).
const std::string kFrameHeader = "\xFF\xFB\x90\x44";

std::string frames(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += kFrameHeader + std::string(417 - 4, '\x55');
    return out;
}

TEST(DetectFormat, ByContent) {
    struct Case {
        const char* what;
        std::string head;
        Format expected;
    };
    const Case cases[] = {
        {"empty", "", Format::kNone},
        {"text", "Hello, this is not music.\n", Format::kNone},
        {"wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(32, '\0'), Format::kNone},
        {"gzip", std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03\xFF\xFB\x90", 13) + "compressed", Format::kNone},
        {"id3v2", std::string("ID3\x04\0\0\0\0\0\x10", 10) + std::string(16, '\0'), Format::kMp3},
        {"one frame", frames(1), Format::kMp3},
        {"zero padding, then frames", std::string(215, '\0') + frames(2), Format::kMp3},
        {"junk, then a chain of frames", "junk!" + frames(3), Format::kMp3},
        {"junk, then one lone header", "junk!" + frames(1), Format::kNone},
        {"reserved sample rate", "\xFF\xFB\x9C\x44", Format::kNone},
        {"midi", std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14), Format::kMidi},
    };
    for (const Case& c : cases) {
        const auto head = bytes(c.head);
        EXPECT_EQ(detectFormat(head), c.expected) << c.what;
    }
}

TEST(MpegHeader, Fields) {
    struct Case {
        std::string header;
        int version, layer, rate, channels, samples, frameBytes;
    };
    const Case cases[] = {
        {kFrameHeader, 10, 3, 44100, 2, 1152, 417},
        {header("\xFF\xF3\x50\xC4"), 20, 3, 22050, 1, 576, 130},   // MPEG-2, 40 kbps, mono
        {header("\xFF\xFD\x80\x00"), 10, 2, 44100, 2, 1152, 417},  // layer II, 128 kbps
        {header("\xFF\xFF\x40\x00"), 10, 1, 44100, 2, 384, 136},   // layer I, 128 kbps
        {header("\xFF\xFB\x00\x00"), 10, 3, 44100, 2, 1152, 0},    // free format
    };
    for (const Case& c : cases) {
        const auto h = parseMpegHeader(bytes(c.header));
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->version, c.version);
        EXPECT_EQ(h->layer, c.layer);
        EXPECT_EQ(h->sampleRate, c.rate);
        EXPECT_EQ(h->channels, c.channels);
        EXPECT_EQ(h->samplesPerFrame, c.samples);
        EXPECT_EQ(h->frameBytes, c.frameBytes);
    }
    EXPECT_FALSE(parseMpegHeader(bytes(header("\xFF\xFB\xF0\x00"))));  // bitrate index 15
    EXPECT_FALSE(parseMpegHeader(bytes(header("\xFF\xE9\x90\x00"))));  // reserved version
}

}  // namespace
}  // namespace velquora::audio
