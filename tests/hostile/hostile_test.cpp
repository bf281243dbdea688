// Hostile files through the real engine, as the user can pick them through
// "所有文件": whatever the file is, the engine neither crashes nor hangs, the
// UI-thread calls return at once, the file is refused or plays what it holds
// and ends, nothing loud or non-finite comes out, and nothing is printed.
//
// The simple bad inputs (empty, text, gzip, small random, folder, FIFO
// without a writer, /dev/zero, missing) are in tests/audio; these are the
// large, endless, racing and oddly named ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/audio/engine.h"
#include "tests/hostile/fixtures.h"

namespace velquora::hostile {
namespace {

namespace fs = std::filesystem;
using audio::Engine;
using audio::OutputMode;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr double kToneLevel = 0.5;

// What the engine must make of a file.
enum class Expect {
    kRefused,  // nothing loaded, a reason given, not a sample played
    kPlays,    // loads, sounds, then ends by itself (stopped, rewound)
    kEither,   // refused, or loads and ends by itself (may be silent)
};

struct Case {
    const char* name;
    std::function<std::string()> make;  // the path to open; "" skips (a tool is missing)
    Expect expect;
    double peakLimit = 1.0;                               // no sample louder than this
    std::function<void(const std::string&)> afterLoad{};  // runs between the load and Play
    bool raceTheLoad = false;  // afterLoad runs right after open(), before the load
};

const Bytes& tone() {
    static const Bytes mp3 = sineMp3(kRate, 2.0, 440.0, kToneLevel);
    return mp3;
}

std::string toneFile(const std::string& path) {
    if (tone().empty()) return "";
    return writeFile(path, tone());
}

std::string dir(const std::string& name) {
    const std::string path = scratchDir() + "/" + name;
    fs::create_directories(path);
    return path;
}

// A file of `bytes` pseudo-random bytes, written a megabyte at a time.
std::string randomFile(const std::string& path, std::size_t bytes, std::uint64_t seed) {
    Random random(seed);
    Bytes block(1 << 20);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t done = 0; done < bytes; done += block.size()) {
        random.fill(block.data(), block.size());
        const std::size_t n = std::min(block.size(), bytes - done);
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) ADD_FAILURE() << "short write";
    }
    ::close(fd);
    return path;
}

// `head` followed by holes up to `size` bytes: no disk used, no time spent.
std::string sparseFile(const std::string& path, const Bytes& head, std::int64_t size) {
    writeFile(path, head);
    if (::truncate(path.c_str(), size) != 0) ADD_FAILURE() << "truncate failed";
    return path;
}

// ID3v2.4 header whose tag size says `size` bytes follow (sync-safe).
Bytes id3Header(std::uint32_t size) {
    return {'I',
            'D',
            '3',
            4,
            0,
            0,
            static_cast<std::uint8_t>((size >> 21) & 0x7F),
            static_cast<std::uint8_t>((size >> 14) & 0x7F),
            static_cast<std::uint8_t>((size >> 7) & 0x7F),
            static_cast<std::uint8_t>(size & 0x7F)};
}

// A complete ID3v2.4 tag with a title frame and padding.
Bytes id3Tag() {
    const std::string title = "\x03标题";  // UTF-8 encoding byte, then the text
    Bytes frame{'T', 'I', 'T', '2', 0, 0, 0, static_cast<std::uint8_t>(title.size()), 0, 0};
    frame.insert(frame.end(), title.begin(), title.end());
    frame.resize(frame.size() + 512, 0);  // padding
    Bytes tag = id3Header(static_cast<std::uint32_t>(frame.size()));
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

Bytes id3v1Tag() {
    Bytes tag{'T', 'A', 'G'};
    const std::string title = "Only a tag";
    tag.insert(tag.end(), title.begin(), title.end());
    tag.resize(128, 0);
    return tag;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A MIDI 2.0 clip file: "SMF2CLIP", then Universal MIDI Packets (ticks per
// quarter, start of clip, a MIDI 2.0 note on and off, end of clip).
Bytes midi2Clip() {
    Bytes b{'S', 'M', 'F', '2', 'C', 'L', 'I', 'P'};
    const std::uint32_t words[] = {
        0x003001E0,                                // delta clockstamp ticks per quarter: 480
        0x00400000, 0xF0200000, 0,          0, 0,  // delta 0, start of clip
        0x00400000, 0x40903C00, 0xC0000000,        // delta 0, note on C4
        0x004001E0, 0x40803C00, 0x00000000,        // delta 480, note off
        0x00400000, 0xF0210000, 0,          0, 0,  // delta 0, end of clip
    };
    for (const std::uint32_t w : words) {
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return b;
}

std::string gzipped(const std::string& path, const Bytes& content) {
    const std::string plain = path + ".plain";
    writeFile(plain, content);
    if (run({"/bin/gzip", "-n", "-f", plain}) != 0) return "";
    fs::rename(plain + ".gz", path);
    return path;
}

// A path of exactly `length` bytes ending in `name`, made of nested folders
// of 200 characters each.
std::string longPath(std::size_t length, const std::string& name) {
    std::string path = dir("长路径");
    while (path.size() + 201 + name.size() + 1 <= length) {
        path += "/" + std::string(200, 'd');
        fs::create_directory(path);
    }
    const std::size_t pad = length - path.size() - 1 - name.size();
    path += "/" + std::string(pad, 'f') + name;
    return path;
}

std::vector<Case> cases() {
    const std::string s = scratchDir();
    return {
        // Random and endless content.
        {"random 1 MB", [=] { return randomFile(s + "/随机 1MB.mp3", 1 << 20, 1); }, Expect::kRefused},
        {"random 100 MB", [=] { return randomFile(s + "/随机 100MB.mp3", 100u << 20, 2); }, Expect::kRefused},
        {"/dev/urandom", [] { return std::string("/dev/urandom"); }, Expect::kRefused},
        {"symlink to /dev/zero named .mp3",
         [=] {
             const std::string link = s + "/零.mp3";
             fs::create_symlink("/dev/zero", link);
             return link;
         },
         Expect::kRefused},
        {"3 GB sparse, all holes", [=] { return sparseFile(s + "/空洞.mp3", {}, 3LL << 30); },
         Expect::kRefused},
        {"3 GB sparse, MP3 then holes",
         [=] { return tone().empty() ? "" : sparseFile(s + "/空洞 音乐.mp3", tone(), 3LL << 30); },
         Expect::kPlays, kToneLevel * 1.2},
        {"3 GB sparse, MIDI header then holes",
         [=] { return sparseFile(s + "/空洞.mid", midiScale(8), 3LL << 30); }, Expect::kRefused},
        // Tags.
        {"ID3v2 claiming 200 MB, then audio",
         [=] { return tone().empty() ? "" : writeFile(s + "/大标签.mp3", id3Header(200u << 20) + tone()); },
         Expect::kEither, kToneLevel * 1.2},
        {"ID3v2 claiming 200 MB, then random bytes",
         [=] {
             Bytes noise(256 << 10);
             Random(3).fill(noise.data(), noise.size());
             return writeFile(s + "/大标签 随机.mp3", id3Header(200u << 20) + noise);
         },
         Expect::kRefused},
        {"ID3v2 tag only", [=] { return writeFile(s + "/只有标签.mp3", id3Tag()); }, Expect::kRefused},
        {"ID3v1 tag only", [=] { return writeFile(s + "/只有标签 v1.mp3", id3v1Tag()); }, Expect::kRefused},
        {"ID3v2 and ID3v1, no audio", [=] { return writeFile(s + "/两个标签.mp3", id3Tag() + id3v1Tag()); },
         Expect::kRefused},
        // Cut MP3.
        {"MP3 cut after one frame header",
         [=] {
             if (tone().empty()) return std::string();
             const auto frames = mpegFrames(tone());
             return writeFile(s + "/一个头.mp3", Bytes(tone().begin(), tone().begin() + frames.at(1) + 4));
         },
         Expect::kEither, kToneLevel * 1.2},
        {"MP3 cut in the middle of its first audio frame",
         [=] {
             if (tone().empty()) return std::string();
             const auto frames = mpegFrames(tone());
             const std::size_t cut = (frames.at(1) + frames.at(2)) / 2;
             return writeFile(s + "/半帧.mp3", Bytes(tone().begin(), tone().begin() + cut));
         },
         Expect::kEither, kToneLevel * 1.2},
        {"MP3 cut at 50%",
         [=] {
             if (tone().empty()) return std::string();
             return writeFile(s + "/一半.mp3", Bytes(tone().begin(), tone().begin() + tone().size() / 2));
         },
         Expect::kPlays, kToneLevel * 1.2},
        // Not MIDI, or too much of it.
        {"gzip named .mid", [=] { return gzipped(s + "/压缩.mid", midiScale(8)); }, Expect::kRefused},
        {"MIDI 2.0 clip", [=] { return writeFile(s + "/片段.midi2", midi2Clip()); }, Expect::kRefused},
        {"MIDI 2.0 clip named .mid", [=] { return writeFile(s + "/片段.mid", midi2Clip()); },
         Expect::kRefused},
        {"65,535 tracks", [=] { return writeFile(s + "/六万音轨.mid", midiWithTracks(65535)); },
         Expect::kPlays},
        // Not regular files.
        {"FIFO with a writer that never writes",
         [=] {
             const std::string fifo = s + "/管道 有写者.mp3";
             if (::mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
             // Held open to the end of the process, never written to.
             if (::open(fifo.c_str(), O_RDWR | O_CLOEXEC) < 0) ADD_FAILURE() << "no writer";
             return fifo;
         },
         Expect::kRefused},
        {"FIFO named .mid",
         [=] {
             const std::string fifo = s + "/管道.mid";
             if (::mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
             return fifo;
         },
         Expect::kRefused},
        // Gone or changed between Open and Play: what was opened plays or ends.
        {"MP3 removed after loading", [=] { return toneFile(s + "/删除.mp3"); }, Expect::kPlays,
         kToneLevel * 1.2, [](const std::string& p) { fs::remove(p); }},
        {"MP3 replaced by a folder after loading", [=] { return toneFile(s + "/变成文件夹.mp3"); },
         Expect::kPlays, kToneLevel * 1.2,
         [](const std::string& p) {
             fs::remove(p);
             fs::create_directory(p);
         }},
        {"MP3 cut to nothing after loading", [=] { return toneFile(s + "/截断.mp3"); }, Expect::kEither,
         kToneLevel * 1.2, [](const std::string& p) { fs::resize_file(p, 0); }},
        {"MP3 overwritten with random bytes after loading", [=] { return toneFile(s + "/覆盖.mp3"); },
         Expect::kEither, 1.0,
         [](const std::string& p) {
             Bytes noise(fs::file_size(p));
             Random(4).fill(noise.data(), noise.size());
             const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);  // same file, new bytes
             if (::write(fd, noise.data(), noise.size()) != static_cast<ssize_t>(noise.size())) ADD_FAILURE();
             ::close(fd);
         }},
        {"MP3 removed while loading", [=] { return toneFile(s + "/加载时删除.mp3"); }, Expect::kEither,
         kToneLevel * 1.2, [](const std::string& p) { fs::remove(p); }, true},
        {"MIDI removed after loading", [=] { return writeFile(s + "/删除.mid", midiScale(4)); },
         Expect::kPlays, 1.0, [](const std::string& p) { fs::remove(p); }},
        // Names.
        {"newline in the name", [=] { return toneFile(dir("换行") + "/第一行\n第二行.mp3"); }, Expect::kPlays,
         kToneLevel * 1.2},
        {"emoji in the name", [=] { return toneFile(dir("🎵 表情 🎶") + "/🎧 歌.mp3"); }, Expect::kPlays,
         kToneLevel * 1.2},
        {"not UTF-8 in the name", [=] { return toneFile(dir("字节") + "/\xFF\xFE\x80.mp3"); }, Expect::kPlays,
         kToneLevel * 1.2},
        {"4,000 characters", [=] { return tone().empty() ? "" : toneFile(longPath(4000, ".mp3")); },
         Expect::kPlays, kToneLevel * 1.2},
        {"4,000 Chinese characters (longer than the system allows)",
         [=] {
             std::string path = s;
             for (int i = 0; i < 4000; ++i) path += i % 100 == 0 ? "/" : "长";
             return path + ".mp3";
         },
         Expect::kRefused},
    };
}

struct Result {
    bool loaded = false;
    std::size_t framesFromFile = 0;
    double peak = 0;
    bool finite = true;
    bool ended = false;
};

// The UI thread's calls: each must come back at once, whatever the worker is
// doing. The bound only catches a call that blocks.
template <typename F>
void uiCall(const char* what, F&& f) {
    const auto start = Clock::now();
    f();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << what << " blocked the UI thread";
}

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    if (path.empty()) {
        std::printf("[  SKIPPED ] %s: lame is not installed\n", c.name);
        return;
    }
    Result r;
    std::string printed;
    std::string why;
    {
        OutputCapture capture;
        Engine engine(OutputMode::kManual);
        uiCall("open()", [&] { engine.open(path); });
        if (c.raceTheLoad && c.afterLoad) c.afterLoad(path);
        uiCall("state()", [&] { engine.state(); });
        uiCall("position()", [&] { engine.position(); });
        const bool loadEnded = engine.waitIdle(60000);
        EXPECT_TRUE(loadEnded) << "the load hung";
        if (!loadEnded) return;  // the engine cannot be destroyed either: let ctest's timeout report it
        r.loaded = engine.state() != Engine::kNothingLoaded;
        why = engine.lastError();
        if (r.loaded) {
            EXPECT_EQ(engine.state(), Engine::kStopped);
        }
        if (!c.raceTheLoad && c.afterLoad) c.afterLoad(path);

        engine.setVolume(100, 100);
        uiCall("playFrom()", [&] {
            engine.playFrom(-1);
            engine.followUp();
        });
        // Ten seconds at most: every fixture here is shorter.
        std::vector<float> block(2 * 4096);
        for (int i = 0; i < 10 * kRate / 4096; ++i) {
            const std::size_t got = engine.pull(block.data(), 4096);
            r.framesFromFile += got;
            for (const float v : block) {
                if (!std::isfinite(v)) r.finite = false;
                r.peak = std::max(r.peak, static_cast<double>(std::fabs(v)));
            }
            if (got == 0 && engine.waitIdle(10000) && engine.state() != Engine::kPlaying) {
                r.ended = true;
                break;
            }
        }
        if (r.loaded) {
            EXPECT_EQ(engine.position(), 0) << "an ended file is rewound";
        }
        // The controls stay harmless afterwards.
        engine.pause();
        engine.playFrom(engine.position());
        engine.stop();
        EXPECT_TRUE(engine.waitIdle(10000));
        printed = capture.text();
    }
    std::printf("    %s: %s, %zu frames, peak %.3f%s%s\n", c.name, r.loaded ? "loaded" : "refused",
                r.framesFromFile, r.peak, r.ended ? ", ended" : "",
                why.empty() ? "" : (" (" + why + ")").c_str());
    EXPECT_EQ(printed, "") << "the engine printed something";
    EXPECT_TRUE(r.finite) << "NaN or infinity in the output";
    EXPECT_LE(r.peak, c.peakLimit) << "too loud: noise";
    switch (c.expect) {
        case Expect::kRefused:
            EXPECT_FALSE(r.loaded);
            EXPECT_NE(why, "") << "a refused file has a reason";
            EXPECT_EQ(r.framesFromFile, 0u);
            EXPECT_EQ(r.peak, 0.0);
            break;
        case Expect::kPlays:
            EXPECT_TRUE(r.loaded) << why;
            EXPECT_GT(r.framesFromFile, 0u);
            EXPECT_GT(r.peak, 0.0);
            EXPECT_TRUE(r.ended) << "never ended";
            break;
        case Expect::kEither:
            if (r.loaded) {
                EXPECT_TRUE(r.ended) << "never ended";
            } else {
                EXPECT_EQ(r.framesFromFile, 0u);
            }
            break;
    }
}

class Hostile : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Hostile, RefusedOrPlaysAndEndsCleanly) { check(cases().at(GetParam())); }

std::string caseName(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    for (const char ch : std::string(cases().at(info.param).name)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    }
    return name.empty() ? "case" + std::to_string(info.param) : name;
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, ::testing::Range<std::size_t>(0, cases().size()), caseName);

// The half-file plays about half the tone: the cut is an end, not a reason
// to refuse or to loop.
TEST(HostileMp3, CutAtHalfPlaysAboutHalf) {
    if (tone().empty()) GTEST_SKIP() << "lame is not installed";
    const std::string path =
        writeFile(scratchDir() + "/一半 时长.mp3", Bytes(tone().begin(), tone().begin() + tone().size() / 2));
    Engine engine(OutputMode::kManual);
    engine.open(path);
    ASSERT_TRUE(engine.waitIdle());
    ASSERT_EQ(engine.state(), Engine::kStopped);
    engine.playFrom(-1);
    ASSERT_TRUE(engine.waitIdle());
    std::vector<float> block(2 * 4096);
    std::size_t frames = 0;
    for (int i = 0; i < 100; ++i) {
        const std::size_t got = engine.pull(block.data(), 4096);
        if (got == 0) break;
        frames += got;
    }
    EXPECT_NEAR(static_cast<double>(frames) / kRate, 1.0, 0.1);
}

}  // namespace
}  // namespace velquora::hostile

namespace velquora::hostile {
namespace {

// The Pause button clicked twice in quick succession: pause, then at once
// play from the reported position. Whether or not the worker saw the pause
// before the resume, playback goes on: the stream keeps coming.
TEST(HostileClicks, PauseAndResumeAtOnceKeepsPlaying) {
    if (tone().empty()) GTEST_SKIP() << "lame is not installed";
    const std::string path = writeFile(scratchDir() + "/双击.mp3", tone());
    Engine engine(OutputMode::kManual);
    engine.open(path);
    ASSERT_TRUE(engine.waitIdle());
    engine.playFrom(-1);
    ASSERT_TRUE(engine.waitIdle());
    std::vector<float> block(2 * 512);
    for (int click = 0; click < 20; ++click) {
        SCOPED_TRACE(click);
        engine.pause();
        const int pausedAt = engine.position();
        engine.playFrom(pausedAt);
        ASSERT_TRUE(engine.waitIdle());
        EXPECT_EQ(engine.state(), Engine::kPlaying);
        std::size_t last = 0;
        for (int i = 0; i < 4; ++i) last = engine.pull(block.data(), 512);
        EXPECT_EQ(last, 512u) << "resumed, but the stream stopped coming";
        EXPECT_GT(engine.position(), pausedAt) << "the position stays at the pause";
    }
}

}  // namespace
}  // namespace velquora::hostile
