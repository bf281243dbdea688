// velquora-render: a file through the engine into a WAV file.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/audio/support.h"

namespace velquora::audio {
namespace {

using namespace test;

TEST(RenderTool, WritesTheFileAsFloatWav) {
    const std::string mp3 = makeSineMp3("正弦 440 赫兹.mp3", 44100, 2, 2.0, 440.0, 0.5);
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
    const std::string wav = scratchDir() + "/渲染 结果.wav";
    std::string printed;
    ASSERT_EQ(runProgram({VELQUORA_RENDER, mp3, wav}, &printed), 0) << printed;
    // The length shows that the encoder's padding is left out: two seconds are 88200 frames, and
    // the 77 whole MP3 frames needed to hold them would last 2.011 s.
    EXPECT_NE(printed.find("2.000 s at 44100 Hz"), std::string::npos) << printed;
    const std::string bytes = readFile(wav);
    ASSERT_GT(bytes.size(), 58u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    // Everything from byte 58 on is read as samples, so the header must keep that size and nothing
    // may follow the data. The size check above keeps the subtraction from wrapping.
    std::vector<float> samples((bytes.size() - 58) / sizeof(float));
    std::memcpy(samples.data(), bytes.data() + 58, samples.size() * sizeof(float));
    EXPECT_EQ(samples, decodeFile(mp3)) << "exactly what the file decodes to";
}

TEST(RenderTool, FailsWithOneLineOfReason) {
    const std::string wav = scratchDir() + "/out.wav";
    // The last input never reaches an end, so the tool has to give up on it without reading it
    // all.
    for (const std::string& input :
         {writeFile("words.mp3", "just words\n"), scratchDir() + "/absent.mp3", std::string("/dev/zero")}) {
        std::string printed;
        EXPECT_EQ(runProgram({VELQUORA_RENDER, input, wav}, &printed), 1) << input;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(printed.rfind("velquora-render: ", 0), 0u) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    }
}

}  // namespace
}  // namespace velquora::audio
