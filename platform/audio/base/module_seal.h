// Whether one of the program's own module files is whole, before anything
// maps it: a module cut short (an interrupted update) or with bytes written
// over (a bad sector) would otherwise kill the process inside the system's
// loader (SIGBUS on a page past the end of the file, SIGSEGV in a relocation
// read from zeros), where no error can be caught.
//
// The build seals each module as the last thing it writes to it
// (cmake/seal_module.cmake): it appends one line,
//
//     VELQUORA-SEAL-1 <SHA-256 of every byte before the line, 64 hex digits>\n
//
// which neither the ELF nor the PE loader reads (both map what the headers
// name, and the line lies past it). A file that does not end with such a
// line, or whose bytes before it do not hash to it, is refused. A tool that
// rewrites a module after its seal (strip, an RPATH change) drops or breaks
// the seal; the Debian package's rules seal again after stripping.
//
// What it costs: one read of the file and its SHA-256, once per module and
// process, on the first file that needs the module (about 2 ms for a
// megabyte), in 64 KiB pieces.
//
// Threading: plain functions of their arguments, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velquora::audio {

// Reads `size` bytes at `offset` of a file into `out`; false when it cannot.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t size)>;

// The seal's line: its text before the digest, and its whole length.
inline constexpr char kSealTag[] = "VELQUORA-SEAL-1 ";
inline constexpr std::size_t kSealSize = sizeof kSealTag - 1 + 64 + 1;

// "" when the file of `size` bytes read through `read` ends with a seal that
// matches every byte before it; otherwise why not, in a few words.
std::string sealProblem(std::uint64_t size, const ReadAt& read);

// The names of the DLLs a PE file imports, read through `read` (Windows
// modules); empty for a file that is not a PE file or imports nothing.
// For a sealed file: headers that point outside it give what could be read.
std::vector<std::string> peImports(std::uint64_t size, const ReadAt& read);

// SHA-256 (FIPS 180-4), fed in pieces.
class Sha256 {
public:
    Sha256();
    void add(const void* data, std::size_t size);
    std::array<std::uint8_t, 32> finish();

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace velquora::audio
