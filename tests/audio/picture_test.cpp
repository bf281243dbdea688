// The picture a file embeds (its cover), as the engine hands it to the media
// controls: the bytes as embedded, from each way a format embeds one, the
// front cover among several, none when there is none, too large or damaged
// (the file still plays).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/engine.h"
#include "tests/audio/support.h"

namespace velquora::audio {
namespace {

using namespace test;

// The braces build the string from four separate chars, so zero bytes are kept and the result is
// four bytes long whatever the value: 9 gives 0, 0, 0, 9. Each cast keeps the low eight bits of
// its shifted value.
std::string bigEndian32(std::size_t n) {
    return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

// A FLAC PICTURE block's body, as FLAC and METADATA_BLOCK_PICTURE hold it.
std::string pictureBlock(int type, const std::string& bytes) {
    const std::string mime = "image/png";
    // The fields are the picture type, the MIME type with its length, an empty description (length
    // 0), sixteen zero bytes for width, height, depth and colour count, then the picture with its
    // length. With the nine letters of image/png, 41 bytes come before the picture, so a block cut
    // to 60 bytes holds 19 bytes of a picture whose length field still claims all of it.
    return bigEndian32(type) + bigEndian32(mime.size()) + mime + bigEndian32(0) + std::string(16, '\0') +
           bigEndian32(bytes.size()) + bytes;
}

std::string base64(const std::string& bytes) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        // Missing bytes of a short last group go in as zeros, so v holds 24 bits whatever n is.
        // Without the uint8_t cast, a byte of 0x80 or more could be sign-extended and spoil the
        // bits already shifted in.
        for (std::size_t j = 0; j < 3; ++j) v = v << 8 | (j < n ? std::uint8_t(bytes[i + j]) : 0u);
        // A group of n bytes gives n + 1 letters and is padded to four: the single byte 0x4D
        // becomes "TQ==", a full group of three has no padding.
        for (std::size_t j = 0; j < 4; ++j) out += j <= n ? alphabet[(v >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

// An ID3v2.3 tag of APIC frames (picture type, bytes), declared PNG.
std::string id3v23Pictures(const std::vector<std::pair<int, std::string>>& pictures) {
    std::string frames;
    for (const auto& [type, bytes] : pictures) {
        // The length 11 is given because the text begins with a zero (the encoding byte) and ends
        // with one (closing the MIME type); a plain literal would come out empty. The lone zero
        // after the picture type is an empty description.
        const std::string body = std::string("\0image/png\0", 11) + char(type) + std::string(1, '\0') + bytes;
        // In version 2.3 a frame's size is a plain big-endian number, unlike the tag's size below,
        // and does not count the frame's own ten header bytes.
        frames += "APIC" + bigEndian32(body.size()) + std::string(2, '\0') + body;
    }
    const std::size_t n = frames.size();
    // The tag's size carries seven bits in each of its four bytes and leaves out the ten-byte
    // header: 300 bytes of frames are written as 0, 0, 2, 44. An empty list still gives a valid
    // tag of size 0, which the FLAC case uses as a mere prefix.
    return std::string("ID3\3\0\0", 6) + char((n >> 21) & 0x7F) + char((n >> 14) & 0x7F) + char((n >> 7) & 0x7F) +
           char(n & 0x7F) + frames;
}

class EmbeddedPictures : public ::testing::Test {
protected:
    // Runs before the test body, and a skip here keeps the body from running. The sources are made
    // first, since the encoders and the hand-built tags both start from them.
    void SetUp() override {
        wav_ = writeSineWav("picture source.wav", 44100, 2, 0.5, 440.0, 0.5);
        mp3_ = makeSineMp3("picture source.mp3", 44100, 2, 0.5, 440.0, 0.5);
        if (mp3_.empty()) GTEST_SKIP() << "lame is not installed";
        // Two small PNGs of their own (what flac and opusenc read must be one).
        for (auto& [name, colour, bytes] : covers_) {
            const std::string path = scratchDir() + "/" + name;
            if (runProgram({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "color=" + colour + ":s=16x8", "-frames:v", "1", path}) != 0)
                GTEST_SKIP() << "ffmpeg is not installed";
            // The loop binds by reference, so this stores the PNG in covers_ itself, where cover()
            // finds it. On a copy, the expected bytes would stay empty.
            bytes = readFile(path);
            ASSERT_FALSE(bytes.empty());
        }
    }
    std::string coverPath(int i) const { return scratchDir() + "/" + std::get<0>(covers_[i]); }
    const std::string& cover(int i) const { return std::get<2>(covers_[i]); }

    // Encodes the source with `argv` (its last element the output's name).
    std::string encode(std::vector<std::string> argv) {
        // argv is a copy, so putting the full path in place of the name changes nothing for the
        // caller. The output has to be the last argument for this to work.
        std::string out = scratchDir() + "/" + argv.back();
        argv.back() = out;
        std::string said;
        if (runProgram(argv, &said) != 0) {
            // ADD_FAILURE is used because a fatal assertion cannot stand in a function that
            // returns a value. The empty path returned next is what stops the test, at the check
            // on c.path.
            ADD_FAILURE() << argv[0] << ": " << said;
            return {};
        }
        return out;
    }

    std::string wav_, mp3_;
    // Name, colour and bytes of each cover; the bytes stay empty until SetUp reads them. Index 0
    // serves as the front cover and index 1 as the back, in different colours so that the two
    // files differ.
    std::vector<std::tuple<std::string, std::string, std::string>> covers_{{"front.png", "red", ""},
                                                                           {"back.png", "blue", ""}};
};

TEST_F(EmbeddedPictures, EveryWayOfEmbeddingOneGivesTheBytesEmbedded) {
    const std::string audio = readFile(mp3_);
    const std::string front = cover(0), back = cover(1);
    // One byte over the limit, the smallest picture that must be turned down for its size.
    const std::string huge(kMaxPictureBytes + 1, 'x');
    struct Case {
        const char* what;
        std::string path;
        const std::string* expected;  // nullptr: no picture
    };
    // Type 4 is a back cover and type 3 the front. The back one goes in first, so an engine that
    // simply took the first picture would fail.
    const std::string flacTwo = encode({"/usr/bin/flac", "--silent", "--force", "--picture=4||||" + coverPath(1),
                                        "--picture=3||||" + coverPath(0), wav_, "-o", "two pictures.flac"});
    // Building this list runs the encoders and writes the files, so they all exist before the
    // engine opens the first one. The expected pointers refer to the local copies above, which
    // outlive the list.
    const std::vector<Case> cases = {
        {"ID3v2 APIC", writeFile("apic.mp3", id3v23Pictures({{3, front}}) + audio), &front},
        {"ID3v2 APIC, the front cover second", writeFile("apic two.mp3", id3v23Pictures({{4, back}, {3, front}}) + audio),
         &front},
        {"ID3v2 APIC, no front cover", writeFile("apic back.mp3", id3v23Pictures({{4, back}}) + audio), &back},
        {"ID3v2 APIC over the limit", writeFile("apic huge.mp3", id3v23Pictures({{3, huge}}) + audio), nullptr},
        {"MP3 without one", mp3_, nullptr},
        {"FLAC PICTURE",
         encode({"/usr/bin/flac", "--silent", "--force", "--picture=3||||" + coverPath(0), wav_, "-o", "cover.flac"}),
         &front},
        {"FLAC, the front cover second", flacTwo, &front},
        {"FLAC behind an ID3v2 tag",
         writeFile("id3 cover.flac", id3v23Pictures({}) + readFile(flacTwo)), &front},
        {"FLAC without one", encode({"/usr/bin/flac", "--silent", "--force", wav_, "-o", "bare.flac"}), nullptr},
        {"Vorbis METADATA_BLOCK_PICTURE",
         encode({"/usr/bin/oggenc", "--quiet", "-c", "METADATA_BLOCK_PICTURE=" + base64(pictureBlock(3, front)),
                 wav_, "-o", "cover.ogg"}),
         &front},
        {"Vorbis METADATA_BLOCK_PICTURE, damaged",
         encode({"/usr/bin/oggenc", "--quiet", "-c",
                 "METADATA_BLOCK_PICTURE=" + base64(pictureBlock(3, front).substr(0, 60)), wav_, "-o",
                 "cut cover.ogg"}),
         nullptr},
        {"Opus METADATA_BLOCK_PICTURE",
         encode({"/usr/bin/opusenc", "--quiet", "--picture", "3||||" + coverPath(0), wav_, "cover.opus"}), &front},
        {"MP4 covr (an attached picture)",
         encode({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-i", wav_, "-i", coverPath(0), "-map", "0", "-map",
                 "1", "-c:a", "aac", "-c:v", "copy", "-disposition:v:0", "attached_pic", "cover.m4a"}),
         &front},
        {"MP4 without one",
         encode({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-i", wav_, "-c:a", "aac", "bare.m4a"}), nullptr},
    };
    Engine engine(OutputMode::kManual);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.path.empty());
        ASSERT_TRUE(openAndWait(engine, c.path)) << engine.lastError();
        const Picture got = engine.picture();
        if (!c.expected) {
            EXPECT_EQ(got, nullptr);
        } else {
            // Fatal, because the next line dereferences the picture.
            ASSERT_NE(got, nullptr);
            // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the
            // binary contents.
            EXPECT_TRUE(*got == *c.expected) << got->size() << " bytes, expected " << c.expected->size();
        }
        engine.playFrom(-1);
        ASSERT_TRUE(engine.waitIdle());
        // The source sine has an amplitude of 0.5, so 0.3 leaves room for lossy coding yet is well
        // above silence. It is asked in the cases without a picture too, since a refused picture
        // must not stop the sound.
        EXPECT_GT(peak(pull(engine, 8192)), 0.3) << "it plays";
        engine.stop();
    }
    // The file starts with FLAC's marker but holds no stream, so it has to fail in opening, and
    // the picture must then be null.
    ASSERT_FALSE(openAndWait(engine, writeFile("not audio.flac", "fLaC" + std::string(4096, '\x86'))));
    EXPECT_EQ(engine.picture(), nullptr) << "nothing loaded, no picture";
}

}  // namespace
}  // namespace velquora::audio
