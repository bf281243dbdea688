// Runs under Wine: the Windows build of the MIDI path (a file opened by the
// engine by its Chinese UTF-16 name and routed to the port by its content,
// the sequencer on the port player's thread, the port) against a recording
// port, and prints what reached the port. Wine has no
// synthesizer to listen to, so the event stream is what is checked.
//
// Exit status 0 when the stream is the song's, in order, and pause and stop
// silenced every channel soon after.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/midi/midiout_sink.h"
#include "platform/text/text.h"

namespace {

using namespace velquora;
using audio::midi::MidiPort;

struct Recorder final : MidiPort {
    void shortMessage(std::uint32_t m) override {
        std::lock_guard lock(mutex);
        messages.push_back(m);
    }
    void sysex(std::span<const std::uint8_t>) override {}
    std::vector<std::uint32_t> take() {
        std::lock_guard lock(mutex);
        return std::exchange(messages, {});
    }
    std::mutex mutex;
    std::vector<std::uint32_t> messages;
};

struct Forward final : MidiPort {
    explicit Forward(Recorder& r) : to(r) {}
    void shortMessage(std::uint32_t m) override { to.shortMessage(m); }
    void sysex(std::span<const std::uint8_t> m) override { to.sysex(m); }
    Recorder& to;
};

int faults = 0;
void check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what);
        ++faults;
    }
}

bool silences(const std::vector<std::uint32_t>& sent) {
    for (std::uint32_t ch = 0; ch < 16; ++ch)
        for (std::uint32_t c : {120u, 123u})
            if (std::find(sent.begin(), sent.end(), (0xB0 | ch) | c << 8) == sent.end()) return false;
    return true;
}

template <class F>
bool eventually(F done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

}  // namespace

int main() {
    // One tick per millisecond; C then E (20 ms each), then D held for a minute.
    const std::vector<std::uint8_t> song = {'M',  'T',  'h',  'd',  0,    0,    0,    6,
                                            0,    0,    0,    1,    0x03, 0xE8,            //
                                            'M',  'T',  'r',  'k',  0,    0,    0,    31,  //
                                            0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,      // tempo
                                            0x00, 0x90, 60,   100,  20,   0x80, 60,   0,   // C
                                            0x00, 0x90, 64,   90,   20,   0x80, 64,   0,   // E
                                            0x00, 0x90, 62,   80,                          // D ...
                                            0x83, 0xD4, 0x60, 0x80, 62,   0,  // ... a minute later off
                                            0x00, 0xFF, 0x2F, 0x00};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring wpath = std::wstring(temp) + L"\u6D4B\u8BD5 \u66F2.mid";  // "测试 曲.mid"
    {
        std::ofstream out(wpath.c_str(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    }
    const std::string path = text::narrow(wpath);

    Recorder port;
    {
        audio::Engine player(audio::OutputMode::kNull,
                             [&] { return std::unique_ptr<MidiPort>(new Forward(port)); });
        player.open(path);
        check(player.waitIdle(10000), "the file never finished loading");
        check(player.state() == platform::MediaPlayer::kStopped, "not stopped after open");
        player.playFrom(-1);
        std::vector<std::uint32_t> sent;
        auto notes = [&] {
            auto more = port.take();
            sent.insert(sent.end(), more.begin(), more.end());
            std::vector<std::uint32_t> n;
            std::copy_if(sent.begin(), sent.end(), std::back_inserter(n),
                         [](std::uint32_t m) { return (m & 0xE0) == 0x80; });
            return n;
        };
        check(eventually([&] { return notes().size() >= 5; }), "the notes never came");
        const std::vector<std::uint32_t> expected = {0x643C90, 0x003C80, 0x5A4090, 0x004080, 0x503E90};
        const auto got = notes();
        for (std::uint32_t m : got) std::printf("sent %06X\n", static_cast<unsigned>(m));
        check(got == expected, "the notes are not the song's, in order");

        // pause() and stop() return at once; the player's thread sends the
        // silencing messages after, so they are waited for.
        std::vector<std::uint32_t> afterwards;
        auto silenced = [&] {
            auto more = port.take();
            afterwards.insert(afterwards.end(), more.begin(), more.end());
            return silences(afterwards);
        };
        player.pause();
        check(eventually(silenced), "pause did not silence every channel");
        check(player.state() == platform::MediaPlayer::kPaused, "not paused");
        player.playFrom(player.position());
        check(player.state() == platform::MediaPlayer::kPlaying, "did not resume");
        afterwards.clear();
        player.stop();
        check(eventually(silenced), "stop did not silence every channel");
        check(player.state() == platform::MediaPlayer::kStopped && player.position() == 0,
              "not stopped at 0");
    }
    DeleteFileW(wpath.c_str());
    if (faults == 0) std::printf("midi stream: passed\n");
    return faults == 0 ? 0 : 1;
}
