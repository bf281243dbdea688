// The engine when SDL2 or libmpg123 cannot be used: each case runs in its own
// process with LD_LIBRARY_PATH pointing at a stand-in for the library (a
// file that is not a library, or a library without the functions), which
// the dynamic linker then finds first. MISSING_LIBRARY_REASON is what the
// engine's reason must name. Nothing crashes, nothing is printed, and the
// engine says why.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/audio/engine.h"
#include "tests/support/support.h"

namespace velquora::audio {
namespace {

using namespace std::chrono_literals;
using support::eventually;

std::string expectedReason() {
    const char* reason = std::getenv("MISSING_LIBRARY_REASON");
    return reason != nullptr ? reason : "";
}

// Two seconds of a tone, as MP3; "" when lame is not installed.
std::string toneMp3() {
    const std::string wav = support::writeFile(support::scratchDir() + "/正弦.wav",
                                               support::sineWav(44100, 2, 2.0, 440.0, 0.5));
    const std::string mp3 = support::scratchDir() + "/正弦.mp3";
    return support::encodeMp3(wav, mp3) ? mp3 : "";
}

// Without SDL2 there is no device to play on: the file plays on the null
// device, so state and position stay right, and the reason is kept.
TEST(MissingLibrary, WithoutSdlTheFilePlaysOnTheNullOutput) {
    const std::string mp3 = toneMp3();
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
    support::OutputCapture printed;
    {
        Engine engine;
        engine.open(mp3);
        engine.playFrom(-1);
        ASSERT_TRUE(eventually([&] { return engine.position() > 300; })) << "the file plays on";
        EXPECT_EQ(engine.state(), Engine::kPlaying);
        EXPECT_EQ(engine.outputName(), "null");
        EXPECT_NE(engine.outputError().find(expectedReason()), std::string::npos) << engine.outputError();
        engine.pause();
        EXPECT_EQ(engine.state(), Engine::kPaused);
        engine.playFrom(-1);  // a second start tries the device again, and plays on
        EXPECT_EQ(engine.state(), Engine::kPlaying);
        engine.stop();
        EXPECT_TRUE(engine.waitIdle());
        EXPECT_EQ(engine.position(), 0);
    }
    EXPECT_EQ(printed.text(), "");
}

// Without libmpg123 an MP3 file is refused like one that does not decode.
TEST(MissingLibrary, WithoutTheDecoderAnMp3IsRefused) {
    const std::string mp3 = toneMp3();
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
    support::OutputCapture printed;
    {
        Engine engine;
        engine.open(mp3);
        ASSERT_TRUE(engine.waitIdle());
        EXPECT_EQ(engine.state(), Engine::kNothingLoaded);
        const std::string why = engine.lastError();
        EXPECT_NE(why.find("no MP3 decoder"), std::string::npos) << why;
        EXPECT_NE(why.find(expectedReason()), std::string::npos) << why;
        engine.playFrom(-1);  // harmless
        EXPECT_EQ(engine.state(), Engine::kNothingLoaded);
        engine.open(mp3);  // and again: the same answer, no crash
        ASSERT_TRUE(engine.waitIdle());
        EXPECT_EQ(engine.lastError(), why);
    }
    EXPECT_EQ(printed.text(), "");
}

}  // namespace
}  // namespace velquora::audio
