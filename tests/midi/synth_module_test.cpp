// The MIDI synthesizer as a module loaded on the first MIDI file: nothing of
// FluidSynth mapped before that; a missing or broken module, or a FluidSynth
// that will not load, refuses MIDI files with the reason in lastError(), prints
// nothing, and leaves MP3 playing.
#include "platform/audio/midi/synth_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/audio/engine.h"
#include "platform/audio/midi/synth.h"
#include "tests/audio/support.h"
#include "tests/midi/smf_builder.h"
#include "tests/support/support.h"

namespace velquora::audio {
namespace {
namespace fs = std::filesystem;
using namespace test;

bool mapped(const std::string& what) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(what) != std::string::npos) return true;
    return false;
}

std::string midiFile() {
    using namespace midi::test;
    const Bytes file = smf(0, 480, {Track().on(0, 0, 60).end(480)});
    return writeFile("一个音.mid", std::string(file.begin(), file.end()));
}

// Restores the module the program finds by itself.
struct ModuleOverride {
    explicit ModuleOverride(const fs::path& p) { midi::overrideSynthModule(p); }
    ~ModuleOverride() { midi::overrideSynthModule({}); }
};

// Each broken module in turn: the MIDI file is refused with the reason, in
// one line, nothing is printed, and an MP3 opened next plays. The damaged
// copies of the real module are refused before they are mapped (the loader
// would die of them: SIGBUS, SIGSEGV), so the test process lives on.
TEST(SynthModule, BrokenModuleRefusesMidiCleanlyAndMp3StillPlays) {
    const std::string mp3 = makeSineMp3("之后.mp3", 44100, 2, 1.0, 440, 0.5);
    const std::string notElf = writeFile("不是模块.so", std::string("not a shared object\n"));
    struct Case {
        std::string name;
        fs::path module;
        std::string reason;  // part of lastError()
    };
    std::vector<Case> cases = {
        {"missing", scratchDir() + "/没有这个.so", "No such file"},
        {"not a shared object", notElf, "不是模块.so"},
        {"FluidSynth not loadable", VELQUORA_SYNTH_NO_FLUID, "libvelquora_absent_dep.so"},
        {"not the synthesizer module", VELQUORA_SYNTH_NO_ENTRY, "not a synthesizer module"},
    };
    for (const DamagedModule& d : damagedCopies(VELQUORA_SYNTH_MODULE))
        cases.push_back({d.damage, d.path, d.path + ": it is damaged"});
    const std::string mid = midiFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleOverride use(c.module);
        support::OutputCapture capture;
        Engine engine{OutputMode::kManual};
        for (int attempt = 0; attempt < 2; ++attempt) {  // refused again, not just the first time
            EXPECT_FALSE(openAndWait(engine, mid));
            const std::string why = engine.lastError();
            EXPECT_EQ(why.rfind("no MIDI synthesizer: ", 0), 0u) << why;
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
            EXPECT_EQ(engine.state(), Engine::kNothingLoaded);
        }
        engine.playFrom(-1);  // harmless with nothing loaded
        EXPECT_TRUE(engine.waitIdle());
        if (!mp3.empty()) {
            ASSERT_TRUE(openAndWait(engine, mp3)) << engine.lastError();
            engine.playFrom(-1);
            ASSERT_TRUE(engine.waitIdle());
            EXPECT_GT(rms(pull(engine, 4410), 0), 0.1) << "the MP3 plays";
        }
        EXPECT_EQ(capture.text(), "");
    }
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed: the MP3 half was not checked";
}

// FluidSynth and what it pulls in are mapped on the first MIDI file, not
// before (an MP3 does not bring them in), from the module the build made.
TEST(SynthModule, FluidSynthMappedOnlyOnFirstMidiFile) {
    if (mapped(midi::kSynthModuleFile)) GTEST_SKIP() << "an earlier test in this process loaded the module";
    EXPECT_FALSE(mapped("libfluidsynth")) << "FluidSynth is linked into the program";
    Engine engine{OutputMode::kManual};
    const std::string mp3 = makeSineMp3("先.mp3", 44100, 2, 0.5, 440, 0.5);
    if (!mp3.empty()) {
        ASSERT_TRUE(openAndWait(engine, mp3)) << engine.lastError();
        EXPECT_FALSE(mapped("libfluidsynth"));
    }
    const bool loaded = openAndWait(engine, midiFile());
    EXPECT_TRUE(mapped(midi::kSynthModuleFile)) << engine.lastError();
    EXPECT_TRUE(mapped("libfluidsynth")) << engine.lastError();
    if (!loaded) {
        EXPECT_NE(engine.lastError().find("SoundFont"), std::string::npos) << engine.lastError();
        GTEST_SKIP() << "no SoundFont: " << engine.lastError();
    }
    engine.playFrom(-1);
    ASSERT_TRUE(engine.waitIdle());
    EXPECT_GT(rms(pull(engine, 22050), 0), 0.001) << "the note sounds";
}

// Where the module is looked for: by the executable's own path only.
TEST(SynthModule, LookedForBesideTheProgramAndInTheInstalledLayout) {
    const auto paths = midi::synthModuleCandidates("/usr/bin/velquora");
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], fs::path("/usr/bin/velquora-synth-fluid.so"));
    EXPECT_EQ(paths[1].parent_path().filename(), "velquora");
    EXPECT_EQ(paths[1].filename(), "velquora-synth-fluid.so");
    for (const auto& p : paths) EXPECT_TRUE(p.is_absolute()) << p;
    EXPECT_TRUE(midi::synthModuleCandidates("").empty());
}

// The program copied alone to another folder (no module beside it, outside
// the build tree): a MIDI file is refused with one line saying why, an MP3
// renders.
TEST(SynthModule, ProgramWithoutItsModuleRefusesMidiInOneLine) {
    const std::string dir = scratchDir() + "/单独";
    fs::create_directories(dir);
    const std::string tool = dir + "/velquora-render";
    fs::copy_file(VELQUORA_RENDER, tool, fs::copy_options::overwrite_existing);
    std::string printed;
    EXPECT_EQ(runProgram({tool, midiFile(), dir + "/out.wav"}, &printed), 1);
    EXPECT_EQ(printed,
              "velquora-render: no MIDI synthesizer: velquora-synth-fluid.so is not installed beside "
              "the program\n");
    const std::string mp3 = makeSineMp3("单独.mp3", 44100, 2, 0.5, 440, 0.5);
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
    EXPECT_EQ(runProgram({tool, mp3, dir + "/out.wav"}, &printed), 0) << printed;
}

}  // namespace
}  // namespace velquora::audio
