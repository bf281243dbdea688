/*
 * Checks a module file against the digest in its last line, and lists the DLL names in a PE file's
 * import table. sealProblem() checks the form of the closing line first, then streams everything
 * before it through Sha256 and compares hex text. peImports() goes through the same kind of read
 * callback from the DOS header to the PE header, the section table and the import descriptors, and
 * returns what it has when a step fails. A Sha256 carries its state from one add() to the next,
 * and finish() pads through add() too, so an object yields one digest.
 */
#include "platform/audio/base/module_seal.h"

#include <algorithm>
#include <cstring>

namespace velquora::audio {
namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes (FIPS 180-4, 4.2.2).
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Each byte is widened before its shift: promoted to a plain int, a byte of 0x80 or more moved up
// 24 bits would run into the sign bit.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t little32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Lower-case digits, the only form sealProblem() accepts in a seal, so the two can be compared as
// text.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Mixes the 64 bytes at `p` into h_. The sums are meant to wrap modulo 2^32, hence unsigned words
// throughout.
void Sha256::block(const std::uint8_t* p) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = bigEndian32(p + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order matters: each variable takes its neighbour's value from before this round, so
        // the shift runs from h back to a, and e reads d before d is replaced.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
}

// Between calls buffer_ holds the used_ bytes (0 to 63) that do not yet fill a block. Example: 100
// bytes into a fresh object hash one block and leave 36; 30 more give n = 28, which completes the
// block, and the last 2 are kept.
void Sha256::add(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    length_ += size;
    if (used_ > 0) {
        const std::size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, p, n);
        used_ += n;
        p += n;
        size -= n;
        if (used_ < buffer_.size()) return;
        block(buffer_.data());
        used_ = 0;
    }
    for (; size >= 64; p += 64, size -= 64) block(p);
    std::memcpy(buffer_.data(), p, size);
    used_ = size;
}

std::array<std::uint8_t, 32> Sha256::finish() {
    // Taken before any padding, since add() counts the padding in length_ as well.
    const std::uint64_t bits = length_ * 8;
    const std::uint8_t one = 0x80;
    add(&one, 1);
    // Zeros up to byte 56 leave exactly 8 for the length. When the 0x80 lands past that point the
    // loop runs through a block's end: after 60 bytes used_ is 61, 3 zeros finish that block and
    // 56 more start the next.
    const std::uint8_t zero = 0;
    while (used_ != 56) add(&zero, 1);
    std::uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    add(tail, 8);
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
    return out;
}

std::string sealProblem(std::uint64_t size, const ReadAt& read) {
    // Without the terminating NUL that sizeof counts: 16 characters, so the whole line is 16 + 64
    // + 1 = 81 bytes.
    const std::size_t tag = sizeof kSealTag - 1;
    char seal[kSealSize];
    // The size is compared first, as the unsigned subtraction would wrap for a file shorter than a
    // seal.
    if (size < kSealSize || !read(size - kSealSize, seal, kSealSize)) {
        if (size >= kSealSize) return "it cannot be read";
        return "it is damaged: " + std::to_string(size) + " bytes, too short to be a module";
    }
    const bool digits = std::all_of(seal + tag, seal + tag + 64,
                                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (std::memcmp(seal, kSealTag, tag) != 0 || !digits || seal[kSealSize - 1] != '\n')
        return "it is damaged: it does not end with its build's seal (cut short, written over, or changed "
               "after the build)";
    Sha256 sha;
    std::vector<std::uint8_t> piece(64 * 1024);
    // Stops where the seal begins, since the digest cannot cover itself. A body of 150000 bytes is
    // read as 65536, 65536 and 18928.
    for (std::uint64_t at = 0, body = size - kSealSize; at < body;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), body - at));
        if (!read(at, piece.data(), n)) return "it cannot be read";
        sha.add(piece.data(), n);
        at += n;
    }
    if (hex(sha.finish()) != std::string(seal + tag, 64))
        return "it is damaged: its bytes do not match its seal";
    return {};
}

std::vector<std::string> peImports(std::uint64_t size, const ReadAt& read) {
    std::vector<std::string> names;
    // Written as a subtraction because offset + n could wrap for an offset taken from the file;
    // the first test keeps size - offset from wrapping.
    const auto at = [&](std::uint64_t offset, void* out, std::size_t n) {
        return offset <= size && n <= size - offset && read(offset, out, n);
    };
    std::uint8_t dos[64];
    if (!at(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return names;
    const std::uint64_t pe = little32(dos + 0x3c);
    std::uint8_t head[24];
    if (!at(pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return names;
    // The head is the 4-byte signature and the 20-byte COFF header: the section count is at 6, the
    // optional header's size at 20.
    const unsigned sections = head[6] | head[7] << 8;
    const unsigned optionalSize = head[20] | head[21] << 8;
    std::vector<std::uint8_t> optional(optionalSize);
    if (!at(pe + 24, optional.data(), optional.size()) || optional.size() < 2) return names;
    const unsigned magic = optional[0] | optional[1] << 8;
    // The import table's entry among the data directories (the second).
    const std::size_t directory = (magic == 0x20b ? 112 : 96) + 8;
    // The directories start at 112 in a PE32+ header (magic 0x20b) and at 96 otherwise, 8 bytes
    // each, so the header must reach 128 or 112 bytes.
    if (optional.size() < directory + 8) return names;
    const std::uint32_t importRva = little32(optional.data() + directory);
    std::vector<std::uint8_t> table(std::size_t(sections) * 40);
    if (importRva == 0 || !at(pe + 24 + optionalSize, table.data(), table.size())) return names;
    // A virtual address to its place in the file, through the section table.
    const auto offsetOf = [&](std::uint32_t rva, std::uint64_t* offset) {
        for (unsigned i = 0; i < sections; ++i) {
            const std::uint8_t* s = table.data() + 40 * i;
            const std::uint32_t va = little32(s + 12), raw = little32(s + 16), file = little32(s + 20);
            const std::uint32_t span = std::max(little32(s + 8), raw);
            // Only addresses backed by bytes in the file resolve. With va 0x2000, raw 0x400 and
            // file 0x1200, rva 0x2010 gives 0x1210, while 0x2400 fails.
            if (rva >= va && rva - va < span && rva - va < raw) {
                *offset = std::uint64_t(file) + (rva - va);
                return true;
            }
        }
        return false;
    };
    // Descriptors are 20 bytes apart, and each address is translated afresh.
    for (std::uint32_t entry = importRva;; entry += 20) {
        std::uint8_t descriptor[20];
        std::uint64_t offset = 0;
        if (!offsetOf(entry, &offset) || !at(offset, descriptor, sizeof descriptor)) break;
        const std::uint32_t nameRva = little32(descriptor + 12);
        if (nameRva == 0) break;  // the table's last, zeroed entry
        std::string name;
        if (!offsetOf(nameRva, &offset)) break;
        // Read byte by byte because the length is unknown; a name ends at its NUL, at 260
        // characters or where reading fails.
        for (char c; name.size() < 260 && at(offset + name.size(), &c, 1) && c != '\0';) name += c;
        names.push_back(name);
        // Bounds the walk when no zeroed entry turns up.
        if (names.size() > 1024) break;
    }
    return names;
}

}  // namespace velquora::audio
