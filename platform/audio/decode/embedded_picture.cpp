/*
 * Finds cover art stored in a FLAC or Ogg file without decoding audio. The first four bytes choose
 * the route: native FLAC is walked block by block, while for Ogg the first stream's second packet
 * is searched for base64 comments. Both routes end in the same picture block parser and feed a
 * chooser that prefers a front cover to the first usable picture. The helpers read on from
 * wherever the file stands, so the order of reads and seeks matters. Damaged or truncated input
 * ends the search, which in FLAC still returns what was found before.
 */
#include "platform/audio/decode/embedded_picture.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velquora::audio {
namespace {

constexpr std::uint32_t kFrontCover = 3;
constexpr unsigned kPictureBlock = 6;
// A PICTURE block holds a few texts beside the picture; longer ones are no
// cover's.
constexpr std::size_t kMaxBlockBytes = kMaxPictureBytes + (std::size_t{1} << 20);
// The comment packet holding such a block in base64, with the other comments.
constexpr std::size_t kMaxCommentBytes = kMaxBlockBytes / 3 * 4 + (std::size_t{1} << 20);

// The caller makes sure that four bytes exist at `at`. Each byte goes through uint8_t first, since
// a negative char would sign-extend and overwrite the higher bytes.
std::uint32_t bigEndian(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

// Ogg page fields and comment lengths use this order; the picture block inside a comment is still
// big-endian.
std::uint32_t littleEndian(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// The picture type of a PICTURE block (its first field); nullopt when short.
std::optional<std::uint32_t> pictureType(std::string_view block) {
    if (block.size() < 4) return std::nullopt;
    return bigEndian(block, 0);
}

// Keeps the front cover, else the first picture seen.
struct Choice {
    Picture picture;
    bool front = false;
    void offer(std::string_view block) {
        // Once a front cover is held, nothing replaces it.
        if (front) return;
        const std::optional<std::uint32_t> type = pictureType(block);
        // A second picture that is no front cover is dropped before it is parsed.
        if (!type || (picture && *type != kFrontCover)) return;
        // A block that fails to parse leaves the earlier choice standing.
        if (Picture p = pictureFromFlacBlock(block)) {
            picture = std::move(p);
            front = *type == kFrontCover;
        }
    }
};

bool readExactly(InputFile& file, std::string& out, std::size_t n) {
    out.resize(n);
    std::size_t done = 0;
    // A read may return fewer bytes than asked, so it is repeated until n are in. On false, `out`
    // has size n but its contents are incomplete.
    while (done < n) {
        const std::int64_t got = file.read(out.data() + done, n - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Base64 (RFC 4648, padding optional); nullopt at any other character.
std::optional<std::string> fromBase64(std::string_view text) {
    std::array<int, 256> value{};
    value.fill(-1);
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) value[std::uint8_t(alphabet[i])] = int(i);
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        // Indexing by uint8_t keeps bytes above 127 inside the table, where they find -1.
        const int v = value[std::uint8_t(c)];
        if (v < 0) return std::nullopt;
        // Four characters gather 24 bits, which make three bytes: "TWFu" is 19, 22, 5, 46, giving
        // 0x4D616E, "Man".
        bits = bits << 6 | std::uint32_t(v);
        if (++count == 4) {
            out.push_back(char(bits >> 16));
            out.push_back(char(bits >> 8));
            out.push_back(char(bits));
            bits = 0;
            count = 0;
        }
    }
    // A single leftover character carries 6 bits, too few for a byte.
    if (count == 1) return std::nullopt;
    // Two leftover characters hold 12 bits, one byte and 4 spare; three hold 18, two bytes and 2
    // spare. So "TWE" gives 1232 * 64 + 4 less the Q: the first byte is bits >> 10, the second
    // bits >> 2.
    if (count >= 2) out.push_back(char(bits >> (count == 2 ? 4 : 10)));
    if (count == 3) out.push_back(char(bits >> 2));
    return out;
}

// Native FLAC: "fLaC", then metadata blocks, each a byte (last flag, type)
// and a 24-bit length.
Picture flacPicture(InputFile& file) {
    // Expects the file just past "fLaC", at the first block header.
    Choice choice;
    std::string header, body;
    for (;;) {
        if (!readExactly(file, header, 4)) break;
        const bool last = (std::uint8_t(header[0]) & 0x80) != 0;
        const unsigned type = std::uint8_t(header[0]) & 0x7F;
        // The mask drops the flag and type byte: 86 00 10 00 is a last block of type 6 with 4096
        // bytes.
        const std::size_t length = bigEndian(std::string_view(header).substr(0, 4), 0) & 0xFFFFFF;
        if (type == kPictureBlock && length <= kMaxBlockBytes) {
            if (!readExactly(file, body, length)) break;
            choice.offer(body);
        } else if (file.seek(static_cast<std::int64_t>(length), SEEK_CUR) < 0) {
            break;
        }
        if (last || choice.front) break;
    }
    return choice.picture;
}

// The packets of an Ogg file's first logical stream, one after another.
class OggPackets {
public:
    explicit OggPackets(InputFile& file) : file_(file) {}

    // The next packet; nullopt at the end, at damage or past `cap` bytes.
    std::optional<std::string> next(std::size_t cap) {
        std::string packet;
        for (;;) {
            while (segment_ < lacing_.size()) {
                const std::size_t n = std::uint8_t(lacing_[segment_++]);
                // The packet's bytes must lie within the page data held.
                if (offset_ + n > data_.size()) return std::nullopt;
                packet.append(data_, offset_, n);
                offset_ += n;
                if (packet.size() > cap) return std::nullopt;
                // A segment under 255 bytes ends the packet: 600 bytes are laced 255, 255, 90, and
                // 510 bytes 255, 255, 0. After a full 255 the packet goes on, if need be on the
                // next page, which is why `packet` lives outside the loop.
                if (n < 255) return packet;
            }
            if (!nextPage()) return std::nullopt;
        }
    }

private:
    bool nextPage() {
        std::string header;
        for (;;) {
            // The fixed page header is 27 bytes, the last of them the number of lacing values that
            // follow.
            if (!readExactly(file_, header, 27) || header.compare(0, 4, "OggS") != 0) return false;
            const std::uint32_t serial = littleEndian(header, 14);
            // The first page met decides which stream is followed.
            if (!serial_) serial_ = serial;
            if (!readExactly(file_, lacing_, std::uint8_t(header[26]))) return false;
            std::size_t size = 0;
            for (const char l : lacing_) size += std::uint8_t(l);
            if (serial != *serial_) {  // another stream's page
                if (file_.seek(static_cast<std::int64_t>(size), SEEK_CUR) < 0) return false;
                continue;
            }
            if (!readExactly(file_, data_, size)) return false;
            segment_ = 0;
            offset_ = 0;
            return true;
        }
    }

    // Must outlive this object, and nothing else may move its position between calls.
    InputFile& file_;
    std::optional<std::uint32_t> serial_;
    std::string lacing_, data_;
    // The next lacing value and where its bytes start in data_; the two advance together.
    std::size_t segment_ = 0, offset_ = 0;
};

// A Vorbis comment list from `at` on: the vendor, a count, then "KEY=value"
// each with its length (little-endian).
void offerComments(std::string_view packet, std::size_t at, Choice& choice) {
    const auto field = [&](std::string_view* out) {
        // Lengths are compared by subtraction, so a huge n cannot wrap the sum; this relies on
        // `at` never passing the packet's end.
        if (packet.size() - at < 4) return false;
        const std::size_t n = littleEndian(packet, at);
        if (packet.size() - at - 4 < n) return false;
        *out = packet.substr(at + 4, n);
        at += 4 + n;
        return true;
    };
    std::string_view vendor;
    if (at > packet.size() || !field(&vendor) || packet.size() - at < 4) return;
    std::uint32_t count = littleEndian(packet, at);
    at += 4;
    constexpr std::string_view kKey = "METADATA_BLOCK_PICTURE=";
    // The count is only an upper limit: the first field that does not fit ends the loop, however
    // large the count claims to be.
    for (std::string_view comment; count-- > 0 && field(&comment);) {
        if (comment.size() < kKey.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < kKey.size() && match; ++i) {
            const char c = comment[i];
            // Keys match in either case; only ASCII letters are folded.
            match = (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) == kKey[i];
        }
        if (!match) continue;
        if (const std::optional<std::string> block = fromBase64(comment.substr(kKey.size()))) choice.offer(*block);
        if (choice.front) return;
    }
}

Picture oggPicture(InputFile& file) {
    OggPackets packets(file);
    const std::optional<std::string> first = packets.next(4096);
    if (!first) return nullptr;
    Choice choice;
    const bool vorbis = first->compare(0, 7, "\x01vorbis") == 0;
    const bool opus = first->compare(0, 8, "OpusHead") == 0;
    if (!vorbis && !opus) return nullptr;
    // In both codecs the comments are the second packet.
    const std::optional<std::string> comments = packets.next(kMaxCommentBytes);
    if (!comments) return nullptr;
    if (vorbis && comments->compare(0, 7, "\x03vorbis") == 0) offerComments(*comments, 7, choice);
    if (opus && comments->compare(0, 8, "OpusTags") == 0) offerComments(*comments, 8, choice);
    return choice.picture;
}

}  // namespace

Picture pictureFromFlacBlock(std::string_view block) {
    std::size_t at = 4;  // past the picture type
    const auto skipText = [&] {
        if (block.size() - at < 4) return false;
        const std::size_t n = bigEndian(block, at);
        if (block.size() - at - 4 < n) return false;
        at += 4 + n;
        return true;
    };
    // The size test comes first because skipText subtracts `at` from the size.
    if (block.size() < at || !skipText() || !skipText()) return nullptr;  // MIME type, description
    if (block.size() - at < 16 + 4) return nullptr;                      // width, height, depth, colours
    at += 16;
    const std::size_t size = bigEndian(block, at);
    at += 4;
    // A picture cut short is refused; bytes after it are ignored. With both texts empty the
    // picture starts at byte 32.
    if (block.size() - at < size) return nullptr;
    return makePicture(block.data() + at, size);
}

Picture readEmbeddedPicture(InputFile& file) {
    if (file.seek(0, SEEK_SET) != 0) return nullptr;
    std::string magic;
    if (!readExactly(file, magic, 4)) return nullptr;
    // Ogg is rewound because its page reader expects "OggS" again, whereas the FLAC walk starts
    // after its magic.
    if (magic == "OggS") return file.seek(0, SEEK_SET) == 0 ? oggPicture(file) : nullptr;
    if (magic.compare(0, 3, "ID3") == 0) {
        // An ID3v2 tag some tools put in front of FLAC: its size is synchsafe.
        std::string rest;
        if (!readExactly(file, rest, 6)) return nullptr;
        // Each size byte gives 7 bits: 00 00 02 01 is 2 * 128 + 1 = 257.
        const std::int64_t size = (std::int64_t(rest[2] & 0x7F) << 21) | (std::int64_t(rest[3] & 0x7F) << 14) |
                                  (std::int64_t(rest[4] & 0x7F) << 7) | std::int64_t(rest[5] & 0x7F);
        const bool footer = (std::uint8_t(rest[1]) & 0x10) != 0;
        // The size excludes the 10-byte header and the optional 10-byte footer, so a size of 257
        // puts the magic at 267, or 277 with a footer.
        if (file.seek(10 + size + (footer ? 10 : 0), SEEK_SET) < 0 || !readExactly(file, magic, 4)) return nullptr;
    }
    return magic == "fLaC" ? flacPicture(file) : nullptr;
}

}  // namespace velquora::audio
