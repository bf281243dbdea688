// Deciding the format from the content.
#include "platform/audio/decode/probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquora::audio {
namespace {

// Copies the chars into unsigned bytes, zeros included, so that values such as 0xFF compare as 255
// and not as a negative char.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
// Four header bytes, zeros included.
std::string header(const char (&b)[5]) { return std::string(b, 4); }

// An MPEG-1 layer III header: 128 kbps, 44.1 kHz, joint stereo (417 bytes a frame).
const std::string kFrameHeader = "\xFF\xFB\x90\x44";

// At 128 kbps and 44.1 kHz a frame has 144 * 128000 / 44100 = 417 bytes, rounded down. Four header
// bytes and 413 of filler therefore put the next header exactly where the one before says it is.
// The filler 0x55 holds no 0xFF, so no false sync appears inside a frame.
std::string frames(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += kFrameHeader + std::string(417 - 4, '\x55');
    return out;
}

// One Ogg page holding one packet (fewer than 255 bytes).
std::string oggPage(bool beginsStream, std::uint8_t serial, const std::string& packet) {
    // After the capture pattern and version 0 come the flags (2 marks a stream's first page),
    // eight bytes of granule position, the serial number in little-endian order, and eight zero
    // bytes for page number and checksum. The checksum is not computed. One segment follows, whose
    // length byte must stay below 255, since 255 would mean that the packet goes on in another
    // segment.
    return std::string("OggS\0", 5) + char(beginsStream ? 2 : 0) + std::string(8, '\0') + char(serial) +
           std::string(3, '\0') + std::string(8, '\0') + char(1) + char(packet.size()) + packet;
}

// An ADTS frame header (AAC LC, 44.1 kHz, stereo) and its payload: 100 bytes.
std::string adtsFrames(int count) {
    std::string out;
    // The frame length is 13 bits spread over the fourth to sixth header bytes: 0x0C << 3 is 96,
    // and the top three bits of 0x9F add 4, which makes 100. It counts the header, hence 7 bytes
    // and 93 of payload.
    for (int i = 0; i < count; ++i)
        out += std::string("\xFF\xF1\x50\x80\x0C\x9F\xFC", 7) + std::string(93, '\x21');
    return out;
}

// LOAS frames (AudioSyncStream) of 60 bytes each, payload and all.
std::string loasFrames(int count) {
    std::string out;
    // The sync word takes the first 11 bits and the length the next 13: the low five bits of 0xE0
    // are zero and 0x39 is 57. Unlike the ADTS length, this one leaves out the three header bytes,
    // so a frame has 3 + 57 = 60 bytes.
    for (int i = 0; i < count; ++i) out += std::string("\x56\xE0\x39", 3) + std::string(57, '\x21');
    return out;
}

// The start of an IFF file of the form `type`.
std::string iffForm(const std::string& type) { return std::string("FORM\0\0\0\x20", 8) + type + "XHDR"; }

// An ID3v2.4 tag of `size` bytes of content.
std::string id3(std::size_t size) {
    // The size is written seven bits to a byte and leaves out the ten header bytes: 100 becomes 0,
    // 0, 0, 100, and 70000 becomes 0, 4, 34, 112. The content is all zeros, which holds no frames
    // and no sync.
    return std::string("ID3\x04\0\0", 6) + char((size >> 21) & 0x7F) + char((size >> 14) & 0x7F) +
           char((size >> 7) & 0x7F) + char(size & 0x7F) + std::string(size, '\0');
}

TEST(DetectFormat, ByContent) {
    struct Case {
        const char* what;
        std::string head;
        Format expected;
    };
    // A plain literal ends at its first zero byte, so where later bytes matter the length is
    // given. Literals are split where a letter such as A or D would otherwise be read as part of
    // the hex escape before it. Many cases come in pairs that mark a limit: one MPEG frame at the
    // start is enough, but after junk it takes a chain; an ID3v2 tag leaves FLAC with libsndfile
    // but sends WAV and Ogg elsewhere; a tag that fills the whole head hides what follows and
    // counts as MP3.
    const Case cases[] = {
        {"empty", "", Format::kNone},
        {"text", "Hello, this is not music.\n", Format::kNone},
        {"wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(32, '\0'), Format::kSndfile},
        {"big-endian wav", std::string("RIFX\0\0\0\x24WAVEfmt ", 16), Format::kSndfile},
        {"rf64", std::string("RF64\xFF\xFF\xFF\xFFWAVEds64", 16), Format::kSndfile},
        {"avi", std::string("RIFF\x24\0\0\0AVI LIST", 16), Format::kNone},
        {"w64", std::string("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0", 16), Format::kSndfile},
        {"aiff",
         std::string("FORM\0\0\0\x20"
                     "AIFFCOMM",
                     16),
         Format::kSndfile},
        {"aiff-c",
         std::string("FORM\0\0\0\x20"
                     "AIFCFVER",
                     16),
         Format::kSndfile},
        {"other iff", std::string("FORM\0\0\0\x20ILBMBMHD", 16), Format::kNone},
        {"dsdiff",
         std::string("FRM8\0\0\0\0\0\0\x1C\x06"
                     "DSD ",
                     16),
         Format::kOther},
        {"flac", std::string("fLaC\0\0\0\x22", 8), Format::kSndfile},
        {"au", ".snd\0\0\0\x18", Format::kSndfile},
        {"au, little-endian", "dns.\x18\0\0\0", Format::kSndfile},
        {"voc", "Creative Voice File\x1A\x1A\0", Format::kSndfile},
        {"caf", std::string("caff\0\x01\0\0", 8), Format::kSndfile},
        {"ogg vorbis", oggPage(true, 1, "\x01vorbis") + oggPage(false, 1, "\x03vorbis"), Format::kSndfile},
        {"ogg opus", oggPage(true, 1, "OpusHead\x01\x02"), Format::kSndfile},
        {"ogg flac", oggPage(true, 1, "\177FLAC\x01"), Format::kSndfile},
        {"ogg speex", oggPage(true, 1, "Speex   1.2"), Format::kOther},
        {"ogg, a second stream", oggPage(true, 1, "\x01vorbis") + oggPage(true, 2, "\x01vorbis"),
         Format::kOther},
        {"ogg, chained",
         oggPage(true, 1, "OpusHead") + oggPage(false, 1, "OpusTags") + oggPage(true, 2, "OpusHead"),
         Format::kOther},
        {"ogg, cut in its first page", "OggS\0\x02", Format::kOther},
        {"mp4",
         std::string("\0\0\0\x20"
                     "ftypM4A ",
                     12),
         Format::kOther},
        {"quicktime, moov first", std::string("\0\0\0\x01moov", 8), Format::kOther},
        {"asf", std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16),
         Format::kOther},
        {"monkey's audio", "MAC \x96\x0F", Format::kOther},
        {"wavpack", "wvpk\x60\x0C", Format::kOther},
        {"musepack 8", "MPCKSH", Format::kOther},
        {"musepack 7", "MP+\x07", Format::kOther},
        {"tta", "TTA1\x01", Format::kOther},
        {"dsf", "DSD \x1C", Format::kOther},
        {"matroska", "\x1A\x45\xDF\xA3\x9F", Format::kOther},
        {"ac-3", "\x0B\x77\x12\x34\x50", Format::kOther},
        {"adts", adtsFrames(3), Format::kOther},
        {"adts, a short file of two frames", adtsFrames(2), Format::kOther},
        {"junk, then one adts header", "junk" + adtsFrames(1) + "junk", Format::kNone},
        {"id3v2, then flac", id3(100) + "fLaC\0\0\0\x22", Format::kSndfile},
        {"id3v2, then wav", id3(100) + std::string("RIFF\x24\0\0\0WAVEfmt ", 16), Format::kOther},
        {"id3v2, then ogg", id3(100) + oggPage(true, 1, "OpusHead"), Format::kOther},
        {"id3v2, then monkey's audio", id3(100) + "MAC \x96\x0F", Format::kOther},
        {"id3v2, then tta", id3(100) + "TTA1\x01", Format::kOther},
        {"id3v2, then adts", id3(100) + adtsFrames(3), Format::kOther},
        {"two id3v2 tags, then flac", id3(10) + id3(20) + "fLaC", Format::kSndfile},
        {"id3v2, then frames", id3(100) + frames(3), Format::kMp3},
        {"id3v2 longer than the head", id3(70000).substr(0, 65536), Format::kMp3},
        {"gzip", std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03\xFF\xFB\x90", 13) + "compressed", Format::kNone},
        {"id3v2", std::string("ID3\x04\0\0\0\0\0\x10", 10) + std::string(16, '\0'), Format::kMp3},
        {"one frame", frames(1), Format::kMp3},
        {"zero padding, then frames", std::string(215, '\0') + frames(2), Format::kMp3},
        {"junk, then a chain of frames", "junk!" + frames(3), Format::kMp3},
        {"junk, then one lone header", "junk!" + frames(1), Format::kNone},
        {"reserved sample rate", "\xFF\xFB\x9C\x44", Format::kNone},
        {"midi", std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14), Format::kMidi},
        // What FFmpeg's whitelisted demuxers read besides.
        {"tak", std::string("tBaK\0\0\0\x22", 8), Format::kOther},
        {"id3v2, then tak", id3(100) + "tBaK", Format::kOther},
        {"shorten", "ajkg\x02\x05", Format::kOther},
        {"amr", "#!AMR\n\x3C", Format::kOther},
        {"amr-wb", "#!AMR-WB\n\x44", Format::kOther},
        {"amr, another first line", "#!AMRX\n", Format::kNone},
        {"dts", "\x7F\xFE\x80\x01\xFC\x3C", Format::kOther},
        {"dts, little-endian words", "\xFE\x7F\x01\x80\x3C\xFC", Format::kOther},
        {"dts, 14 bits in 16", std::string("\x1F\xFF\xE8\x00\x07\xF1", 6), Format::kOther},
        {"dts, 14 bits in 16, little-endian", std::string("\xFF\x1F\x00\xE8\xF1\x07", 6), Format::kOther},
        {"truehd", "\x80\x3B\xFF\xD8\xF8\x72\x6F\xBA", Format::kOther},
        {"iec 61937 burst", "\x72\xF8\x1F\x4E\x01", Format::kOther},
        {"xwma", std::string("RIFF\x24\0\0\0XWMAfmt ", 16), Format::kOther},
        {"8svx", iffForm("8SVX"), Format::kOther},
        {"16sv", iffForm("16SV"), Format::kOther},
        {"maud", iffForm("MAUD"), Format::kOther},
        {"westwood aud", std::string("\x22\x56\x2B\0\0\0\x44\xAC\0\0\x02\x63\0\x04\x10\0\xAF\xDE\0\0", 20),
         Format::kOther},
        {"westwood aud, another codec",
         std::string("\x22\x56\x2B\0\0\0\x44\xAC\0\0\x02\x07\0\x04\x10\0\xAF\xDE\0\0", 20), Format::kNone},
        {"loas", loasFrames(3), Format::kOther},
        {"loas, a short file of two frames", loasFrames(2), Format::kOther},
        {"junk, then one loas header", "junk" + loasFrames(1) + "junk", Format::kNone},
        {"id3v2, then loas", id3(100) + loasFrames(3), Format::kOther},
    };
    // The checks are not fatal, so one run reports each wrong case, by its label.
    for (const Case& c : cases) {
        const auto head = bytes(c.head);
        EXPECT_EQ(detectFormat(head), c.expected) << c.what;
    }
}

TEST(DetectFormat, OggEndingInAnotherStream) {
    // The stream under test has serial number 1, and both of its pages are in the head. Each tail
    // below is judged against that number.
    const std::string first = oggPage(true, 1, "OpusHead") + oggPage(false, 1, "OpusTags");
    const auto head = bytes(first);
    struct Case {
        const char* what;
        std::string tail;
        bool expected;
    };
    // The tails begin in the middle of a page, as the end of a real file would. The pages in them
    // do not have the first-page flag, so only the serial number can tell a second link from the
    // same stream. In the last case the zeros would read as serial 0, which differs from 1, so it
    // is the bad version that must keep it from counting as a page.
    const Case cases[] = {
        {"same stream to the end", "audio" + oggPage(false, 1, "more audio"), false},
        {"a second link", "audio" + oggPage(false, 2, "audio of the second link"), true},
        {"no page in the tail", "no pages here, just bytes", false},
        {"a capture pattern with a bad version", "audio" + std::string("OggS\x01") + std::string(30, '\0'),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oggEndsInAnotherStream(head, bytes(c.tail)), c.expected) << c.what;
    }
    // When the head is not Ogg there is no serial number to compare with, so the answer is false
    // even though the tail holds a well-formed page.
    EXPECT_FALSE(oggEndsInAnotherStream(bytes("RIFF"), bytes(oggPage(false, 2, "x"))));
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
        // Fatal, since the lines after it read through the optional.
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->version, c.version);
        EXPECT_EQ(h->layer, c.layer);
        EXPECT_EQ(h->sampleRate, c.rate);
        EXPECT_EQ(h->channels, c.channels);
        EXPECT_EQ(h->samplesPerFrame, c.samples);
        EXPECT_EQ(h->frameBytes, c.frameBytes);
    }
    // Both ends of the bitrate index are special, and they differ: index 0 is accepted above as
    // free format, while 15 is forbidden and gives no header at all.
    EXPECT_FALSE(parseMpegHeader(bytes(header("\xFF\xFB\xF0\x00"))));  // bitrate index 15
    EXPECT_FALSE(parseMpegHeader(bytes(header("\xFF\xE9\x90\x00"))));  // reserved version
}

}  // namespace
}  // namespace velquora::audio
