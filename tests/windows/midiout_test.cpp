// The MIDI path of the Windows program, checked against a recording port:
// what the sequencer sends to the system synthesizer, in what order, that
// pause and stop silence it, and that the player's calls return at once even
// while the port is stuck.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/midi/midiout_player.h"
#include "platform/audio/midi/midiout_sink.h"

namespace velquora::audio::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what is sent; while held, every call waits until let go (a port
// busy for as long as the test likes).
class RecordingPort final : public MidiPort {
public:
    void shortMessage(std::uint32_t message) override {
        std::unique_lock lock(mutex_);
        waitWhileHeld(lock);
        messages_.push_back(message);
    }
    void sysex(std::span<const std::uint8_t> message) override {
        std::unique_lock lock(mutex_);
        waitWhileHeld(lock);
        sysex_.emplace_back(message.begin(), message.end());
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // True once a call is waiting in the held port.
    bool stuck() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    std::vector<std::uint32_t> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Bytes> sysexes() const {
        std::lock_guard lock(mutex_);
        return sysex_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    void waitWhileHeld(std::unique_lock<std::mutex>& lock) {
        ++waiting_;
        changed_.wait(lock, [this] { return !held_; });
        --waiting_;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
    std::vector<std::uint32_t> messages_;
    std::vector<Bytes> sysex_;
};

constexpr std::uint32_t msg(std::uint8_t status, std::uint8_t d1, std::uint8_t d2 = 0) {
    return status | std::uint32_t(d1) << 8 | std::uint32_t(d2) << 16;
}
bool isNote(std::uint32_t m) { return (m & 0xE0) == 0x80; }  // note on or off
std::vector<std::uint32_t> notesOf(const std::vector<std::uint32_t>& all) {
    std::vector<std::uint32_t> notes;
    std::copy_if(all.begin(), all.end(), std::back_inserter(notes), isNote);
    return notes;
}

// "All sound off" and "all notes off" on each of the 16 channels.
bool silencesEveryChannel(const std::vector<std::uint32_t>& messages) {
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        for (std::uint8_t controller : {120, 123}) {
            if (std::find(messages.begin(), messages.end(), msg(0xB0 | ch, controller)) == messages.end())
                return false;
        }
    }
    return true;
}

// A format 0 file, 1000 ticks per quarter at 1,000,000 us per quarter: one
// tick per millisecond. `track` holds delta-time + event bytes.
Bytes smf(const Bytes& track) {
    Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xE8};
    Bytes t = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};  // tempo 1,000,000 us
    t.insert(t.end(), track.begin(), track.end());
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    const auto n = static_cast<std::uint32_t>(t.size());
    f.insert(f.end(), {'M', 'T', 'r', 'k', std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                       std::uint8_t(n)});
    f.insert(f.end(), t.begin(), t.end());
    return f;
}

class MidiOutPlayerTest : public ::testing::Test {
protected:
    // One note held for 60 seconds, then a second one.
    static Bytes longSong() {
        return smf({0x00, 0x90, 60, 100, 0x83, 0xD4, 0x60, 0x80, 60, 0, 0, 0x90, 62, 100,
                                      10, 0x80, 62, 0});
    }

    MidiOutPlayer::PortFactory factory() {
        return [this] { return std::unique_ptr<MidiPort>(new Forward(port_)); };
    }

    // Polls `done` for up to ten seconds (a cap, not a timing requirement).
    template <class F>
    static bool eventually(F done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    // The player owns its port; this one forwards to the test's recorder.
    struct Forward final : MidiPort {
        explicit Forward(RecordingPort& to) : to_(to) {}
        void shortMessage(std::uint32_t m) override { to_.shortMessage(m); }
        void sysex(std::span<const std::uint8_t> m) override { to_.sysex(m); }
        RecordingPort& to_;
    };

    RecordingPort port_;
};

TEST(MidiOutSinkTest, SendsChannelMessagesAsWindowsPacksThemAndFramesSysEx) {
    RecordingPort port;
    MidiOutSink sink(port);
    struct Case {
        Event event;
        std::uint32_t sent;
    };
    const Case cases[] = {
        {{0, 60 | 100 << 8, 0x90}, msg(0x90, 60, 100)},  // note on
        {{0, 60 | 0 << 8, 0x80}, msg(0x80, 60, 0)},      // note off
        {{0, 10 | 99 << 8, 0xC5}, msg(0xC5, 10, 0)},     // program change: one data byte
        {{0, 64 | 77 << 8, 0xD2}, msg(0xD2, 64, 0)},     // channel pressure: one data byte
        {{0, 0 | 64 << 8, 0xEF}, msg(0xEF, 0, 64)},      // pitch bend centre
        {{0, 64 | 127 << 8, 0xB3}, msg(0xB3, 64, 127)},  // sustain pedal
    };
    for (const Case& c : cases) {
        port.clear();
        sink.send(c.event, {});
        EXPECT_EQ(port.messages(), std::vector<std::uint32_t>{c.sent}) << std::hex << c.sent;
    }
    const Bytes body = {0x7E, 0x7F, 0x09, 0x01};  // GM system on
    sink.send({0, 0, kSysEx}, body);
    ASSERT_EQ(port.sysexes().size(), 1u);
    EXPECT_EQ(port.sysexes()[0], (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
}

TEST(MidiOutSinkTest, ScalesTheSongsChannelVolumesByThePlayersVolume) {
    RecordingPort port;
    MidiOutSink sink(port);
    sink.send({0, 7 | 80 << 8, 0xB0}, {});  // the song sets channel 1 to 80
    EXPECT_EQ(port.messages(), std::vector<std::uint32_t>{msg(0xB0, 7, 80)});

    port.clear();
    sink.setVolume(50);  // every channel again, scaled: 80 -> 40, untouched ones 100 -> 50
    const auto sent = port.messages();
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(sent[0], msg(0xB0, 7, 40));
    for (std::uint8_t ch = 1; ch < 16; ++ch) EXPECT_EQ(sent[ch], msg(0xB0 | ch, 7, 50));

    port.clear();
    sink.send({0, 7 | 127 << 8, 0xB9}, {});  // later song volumes are scaled on the way out
    sink.setVolume(0);
    EXPECT_EQ(port.messages().front(), msg(0xB9, 7, 64));
    EXPECT_EQ(port.messages().back(), msg(0xBF, 7, 0));

    port.clear();
    sink.reset();  // power-on values, still at the player's volume (0)
    const auto reset = port.messages();
    EXPECT_TRUE(silencesEveryChannel(reset));
    EXPECT_NE(std::find(reset.begin(), reset.end(), msg(0xB9, 121)), reset.end());
    EXPECT_NE(std::find(reset.begin(), reset.end(), msg(0xB9, 7, 0)), reset.end());
}

TEST_F(MidiOutPlayerTest, PlaysTheSongsNotesInOrderThenStopsAtTheEnd) {
    // C, E, G of 20 ms each; G starts 30 ms after E and ends with the song.
    const Bytes song = smf({0x00, 0x90, 60, 100, 20, 0x80, 60, 0,  0,  0x90, 64, 90,
                            20,   0x80, 64, 0,   10, 0x91, 67, 80, 20, 0x81, 67, 0});
    MidiOutPlayer player(factory());
    player.open(song);
    ASSERT_TRUE(player.waitLoaded(10000));
    EXPECT_EQ(player.state(), platform::MediaPlayer::kStopped);
    EXPECT_EQ(player.position(), 0);
    EXPECT_TRUE(notesOf(port_.messages()).empty()) << "open() must not start playback";

    player.playFrom(-1);
    EXPECT_EQ(player.state(), platform::MediaPlayer::kPlaying);
    ASSERT_TRUE(eventually([&] { return player.state() == platform::MediaPlayer::kStopped; }));
    EXPECT_EQ(notesOf(port_.messages()),
              (std::vector<std::uint32_t>{msg(0x90, 60, 100), msg(0x80, 60), msg(0x90, 64, 90), msg(0x80, 64),
                                          msg(0x91, 67, 80), msg(0x81, 67)}));
    EXPECT_EQ(player.position(), 0);
}

TEST_F(MidiOutPlayerTest, PauseAndStopSilenceEveryChannel) {
    const Bytes song = longSong();
    MidiOutPlayer player(factory());
    player.open(song);
    player.playFrom(-1);  // asked for while loading: starts once loaded
    ASSERT_TRUE(eventually([&] { return !notesOf(port_.messages()).empty(); }));
    EXPECT_EQ(player.state(), platform::MediaPlayer::kPlaying);

    port_.clear();
    player.pause();
    EXPECT_EQ(player.state(), platform::MediaPlayer::kPaused);
    EXPECT_TRUE(eventually([&] { return silencesEveryChannel(port_.messages()); }));
    const int at = player.position();
    EXPECT_GE(at, 0);
    EXPECT_LT(at, 60000);

    // Resuming from the reported position continues in place: no seek, so
    // no controller reset is sent, and nothing new sounds while paused.
    port_.clear();
    player.playFrom(at);
    EXPECT_EQ(player.state(), platform::MediaPlayer::kPlaying);
    EXPECT_TRUE(eventually([&] { return player.position() > at; })) << "playing moves on";
    const auto resumed = port_.messages();
    EXPECT_EQ(std::find(resumed.begin(), resumed.end(), msg(0xB0, 121)), resumed.end());

    port_.clear();
    player.stop();
    EXPECT_EQ(player.state(), platform::MediaPlayer::kStopped);
    EXPECT_EQ(player.position(), 0);
    EXPECT_TRUE(eventually([&] { return silencesEveryChannel(port_.messages()); }));
}

// A port that does not come back (a SysEx to a slow device waits for it):
// the UI's calls still return at once and say what was asked; once the port
// answers again the player catches up.
TEST_F(MidiOutPlayerTest, CallsReturnAtOnceWhileThePortIsStuck) {
    const Bytes song = longSong();
    MidiOutPlayer player(factory());
    player.open(song);
    ASSERT_TRUE(player.waitLoaded(10000));
    player.playFrom(-1);
    ASSERT_TRUE(eventually([&] { return !notesOf(port_.messages()).empty(); }));

    // Each call on another thread, so a blocked one fails the test rather than hanging it.
    const auto returnsAtOnce = [&](const char* what, auto call) {
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            port_.letGo();
            ADD_FAILURE() << what << " waited for the port";
        }
        done.wait();
    };
    port_.hold();
    returnsAtOnce("pause", [&] { player.pause(); });  // the player goes to silence the port, and sticks
    ASSERT_TRUE(eventually([&] { return port_.stuck(); }));
    returnsAtOnce("state", [&] { EXPECT_EQ(player.state(), platform::MediaPlayer::kPaused); });
    const int pausedAt = player.position();
    returnsAtOnce("position", [&] { EXPECT_EQ(player.position(), pausedAt); });
    returnsAtOnce("setVolume", [&] { player.setVolume(50, 50); });
    returnsAtOnce("playFrom", [&] { player.playFrom(1000); });
    returnsAtOnce("state", [&] { EXPECT_EQ(player.state(), platform::MediaPlayer::kPlaying); });
    returnsAtOnce("position", [&] { EXPECT_EQ(player.position(), 1000); });
    returnsAtOnce("stop", [&] { player.stop(); });
    returnsAtOnce("state", [&] { EXPECT_EQ(player.state(), platform::MediaPlayer::kStopped); });

    port_.clear();
    port_.letGo();
    EXPECT_TRUE(eventually([&] { return silencesEveryChannel(port_.messages()); }));
    EXPECT_EQ(player.position(), 0);
    player.playFrom(-1);
    EXPECT_TRUE(eventually([&] { return player.position() > 0; })) << "plays again once the port answers";
}

TEST_F(MidiOutPlayerTest, WhatCannotBePlayedLeavesNothingLoaded) {
    const Bytes midi = smf({0x00, 0x90, 60, 100, 10, 0x80, 60, 0});
    struct Case {
        const char* what;
        Bytes file;
        bool port;
    };
    const Case cases[] = {
        {"not MIDI", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, true},
        {"a header and no track", Bytes(midi.begin(), midi.begin() + 14), true},
        {"nothing", Bytes{}, true},
        {"no synthesizer on this system", midi, false},
    };
    for (const Case& c : cases) {
        MidiOutPlayer player(c.port ? factory() : [] { return std::unique_ptr<MidiPort>(); });
        player.open(c.file);
        ASSERT_TRUE(player.waitLoaded(10000)) << c.what;
        EXPECT_EQ(player.state(), platform::MediaPlayer::kNothingLoaded) << c.what;
        player.playFrom(-1);
        player.pause();
        player.stop();
        EXPECT_EQ(player.state(), platform::MediaPlayer::kNothingLoaded) << c.what;
        EXPECT_EQ(player.position(), 0) << c.what;
        EXPECT_EQ(player.lengthMs(), -1) << c.what;
    }
}

TEST_F(MidiOutPlayerTest, VolumeSetBeforeLoadingAppliesToTheSong) {
    const Bytes song = smf({0x00, 0xB0, 7, 100, 0, 0x90, 60, 100, 10, 0x80, 60, 0});
    MidiOutPlayer player(factory());
    player.setVolume(30, 10);  // mean 20
    player.open(song);
    ASSERT_TRUE(player.waitLoaded(10000));
    player.playFrom(-1);
    ASSERT_TRUE(eventually([&] { return player.state() == platform::MediaPlayer::kStopped; }));
    const auto sent = port_.messages();
    EXPECT_NE(std::find(sent.begin(), sent.end(), msg(0xB0, 7, 20)), sent.end());
    EXPECT_EQ(std::find(sent.begin(), sent.end(), msg(0xB0, 7, 100)), sent.end());
}

}  // namespace
}  // namespace velquora::audio::midi
