// The seal on the program's own modules (platform/audio/base/module_seal.h):
// what the build's script writes is what the loader accepts, and a file
// changed after it in any way is refused. The damaged real modules are in
// ffmpeg_module_test.cpp and tests/midi/synth_module_test.cpp.
#include "platform/audio/base/module_seal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/audio/support.h"

namespace velquora::audio {
namespace {
using namespace test;

std::string problem(const std::string& bytes) {
    return sealProblem(bytes.size(), [&](std::uint64_t at, void* out, std::size_t n) {
        if (at > bytes.size() || n > bytes.size() - at) return false;
        std::memcpy(out, bytes.data() + at, n);
        return true;
    });
}

std::string hexOf(const std::array<std::uint8_t, 32>& digest) {
    std::string out;
    char two[3];
    for (std::uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// The build seals `bytes` with its own script, as many times as asked.
std::string sealed(const std::string& name, const std::string& bytes, int times = 1) {
    const std::string path = writeFile(name, bytes);
    for (int i = 0; i < times; ++i)
        EXPECT_EQ(runProgram({VELQUORA_CMAKE, "-DFILES=" + path, "-P", VELQUORA_SEAL_SCRIPT}), 0);
    return readFile(path);
}

// Every length around the block and padding boundaries, fed whole and in
// uneven pieces, against the system's sha256sum.
TEST(ModuleSeal, Sha256MatchesTheSystemsTool) {
    std::string data;
    for (int i = 0; i < 200; ++i) data += static_cast<char>((i * 37 + 11) & 0xff);
    for (std::size_t n : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 200}) {
        SCOPED_TRACE(n);
        const std::string path = writeFile("digest.bin", data.substr(0, n));
        std::string out;
        ASSERT_EQ(runProgram({"sha256sum", path}, &out), 0);
        Sha256 whole;
        whole.add(data.data(), n);
        Sha256 pieces;
        for (std::size_t at = 0, step = 1; at < n; at += step, step = step * 2 + 1)
            pieces.add(data.data() + at, std::min(step, n - at));
        const std::string expected = out.substr(0, 64);
        EXPECT_EQ(hexOf(whole.finish()), expected);
        EXPECT_EQ(hexOf(pieces.finish()), expected);
    }
}

TEST(ModuleSeal, WhatTheBuildSealsIsWholeAndAnyChangeIsNot) {
    std::string body(100000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 3);
    const std::string once = sealed("sealed.so", body);
    ASSERT_EQ(once.size(), body.size() + kSealSize);
    EXPECT_EQ(problem(once), "");
    // Sealed again (after strip): the last seal counts.
    EXPECT_EQ(problem(sealed("twice.so", body, 2)), "");

    std::string flipped = once;
    flipped[body.size() / 2] ^= 1;
    std::string sealFlipped = once;
    sealFlipped[once.size() - 2] = sealFlipped[once.size() - 2] == '0' ? '1' : '0';
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"not sealed", body, "does not end with its build's seal"},
        {"one byte short", once.substr(0, once.size() - 1), "does not end with its build's seal"},
        {"a byte after the seal", once + "x", "does not end with its build's seal"},
        {"a byte flipped", flipped, "do not match its seal"},
        {"the seal's digest changed", sealFlipped, "do not match its seal"},
        {"empty", "", "too short"},
        {"the seal alone", once.substr(body.size()), "do not match its seal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = problem(c.bytes);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

}  // namespace
}  // namespace velquora::audio
