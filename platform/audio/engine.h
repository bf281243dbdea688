// The media player engine behind 媒体播放1: every file the decoders read
// played on the system's audio device (SDL2 on Linux, WASAPI or waveOut on
// Windows; see output/keeper.h for when it falls back on a null output), and
// MIDI files on the engine's own synthesizer or, on Windows, on the system's
// through a MIDI port (midi/midiout_player.h): the engine decides which by
// the file's content, and answers for both.
//
// Positions are milliseconds. States: 0 nothing loaded, 1 playing, 2 paused,
// 3 stopped (also after the end of the file). A file that cannot be played
// leaves nothing loaded and every operation then is harmless.
//
// Threading: the MediaPlayer operations are for one thread (the UI thread)
// and each returns at once: opening, scanning, SoundFont loading and decoding
// live on the engine's worker thread, which starts on the first open(), and
// the calls into the audio library on a thread of the output keeper's, which
// the worker waits for with a deadline (output/keeper.h). state(), position(),
// lengthMs(), sampleRate(), lastError(), outputName() and outputError() may
// also be called from other threads. Destroying the engine takes at most
// OutputKeeper::kExitBudget (150 ms) from the first shutDown(), whatever the audio
// library does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/base/source.h"
#include "platform/audio/midi/midiout_player.h"
#include "platform/audio/output/keeper.h"
#include "platform/units.h"

namespace velquora::audio {

// Opens the MIDI port that MIDI files play on (midi::MidiOutPlayer).
using MidiPortFactory = midi::MidiOutPlayer::PortFactory;

class Engine final : public platform::MediaPlayer {
public:
    // Cheap: no thread, device, decoder or SoundFont until the first open().
    // The program's engine: the system's device, and MIDI on the platform's
    // route (Windows: the system's synthesizer, through its MIDI mapper).
    Engine();
    // MIDI on the engine's own synthesizer.
    explicit Engine(OutputMode mode);
    // OutputMode::kDevice with `device` making the system's device output:
    // how tests make a device hang, fail or stall.
    explicit Engine(OutputFactory device);
    // MIDI files on the port `midiPort` opens (once, on the first MIDI file),
    // everything else into `mode`: how tests see the port route anywhere.
    Engine(OutputMode mode, MidiPortFactory midiPort);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // UI thread. Stops what was playing, then loads `path` (UTF-8) on the
    // worker: stopped at 0 once loaded, nothing loaded if it cannot be played.
    void open(const platform::Text& path) override;
    // UI thread. -1: resume if paused, else play from the start. p >= 0: play
    // from p clamped to the length; p equal to the paused position resumes in
    // place. With a file still loading, playback starts once it has loaded.
    void playFrom(int positionMs) override;
    // UI thread. Nothing to do: playFrom() has already made the file playing.
    void followUp() override;
    // Any thread.
    int state() const override;
    // Any thread. While paused: where it paused; stopped: 0.
    int position() const override;
    // UI thread. Fades out and halts; resumable in place.
    void pause() override;
    // UI thread. While paused: the paused position becomes p (clamped to the
    // length) and the file stays paused, its source moved there on the
    // worker; a resume plays from p, frame-exact where the decoder's seeks
    // are, as playFrom(p) would. Otherwise nothing.
    void movePaused(int positionMs) override;
    // UI thread. Fades out, halts and rewinds to 0.
    void stop() override;
    // Any thread. Left and right level 0-100 (clamped), cubic taper, ramped.
    void setVolume(int left, int right) override;

    // Any thread. How often a request has made the position jump: a play
    // from a position while playing (播放 included, which restarts at 0),
    // a play or paused move to elsewhere than a paused file stands, a play
    // from other than 0 while stopped. Resuming in place, starting from 0,
    // pausing, stopping and opening are no jumps. The media controls tell
    // the desktop of each (MPRIS' Seeked).
    std::uint64_t jumps() const;
    // Any thread. Length of the loaded file in ms; -1 when none or unknown.
    std::int64_t lengthMs() const;
    // Any thread. Frame rate of the loaded file's audio; 0 when none.
    int sampleRate() const;
    // Any thread. The loaded file's title, artist and album from its tags
    // (empty when none is loaded or it has none).
    Tags tags() const;
    // Any thread. The picture the loaded file embeds (its cover, the bytes as
    // embedded, at most kMaxPictureBytes); nullptr when none is loaded or it
    // has none.
    Picture picture() const;
    // Any thread. Why the last open() left nothing loaded ("" when it loaded).
    std::string lastError() const;
    // Any thread. The output in use: "sdl:<driver>", "wasapi:<n>ms",
    // "waveout", "null", "manual", or "" before the first play.
    std::string outputName() const;
    // Any thread. Why the system's audio device last failed to open or went
    // away ("" while it never has); see OutputKeeper::lastError().
    std::string outputError() const;
    // Any thread. How often playing has run ahead of decoding (silence filled
    // in until the decoder caught up). Each new occurrence is also reported
    // on stderr.
    std::uint64_t starvations() const;

    // OutputMode::kManual only, from one thread: fills `frames` stereo frames
    // of `out` with what the device would play next, waiting (at most about a
    // second) for the worker to decode them. Returns how many frames came
    // from the file (0 once it has ended, while paused, stopped...).
    std::size_t pull(float* out, std::size_t frames);
    // Any thread. The program is ending: the worker fades out what plays
    // (or cuts it, should the device not call back in time) and lets the
    // device go, on its own; the destructor then waits for what is left of
    // the exit budget. Ask nothing more of the engine afterwards but
    // shutDownAndWait() or its destruction. The destructor calls it first.
    void shutDown();
    // Any thread except the worker. shutDown(), then waits until the worker
    // has ended: the sound faded out or cut, the device stopped and closed or
    // left behind. Within the exit budget (and the worker's last few steps)
    // unless the worker is inside a decoder (opening, scanning or seeking a
    // file); false when the worker had not ended by then. For a program
    // that ends its process next, without destroying the engine.
    bool shutDownAndWait();
    // Any thread except the worker. Waits until the worker has acted on every
    // request made so far (a load has finished; a fade-out in manual mode
    // still waits for pull()) and no device open is out in the background
    // (OutputKeeper::keepAlive(); kOpenDeadline at most). False after
    // `timeoutMs`.
    bool waitIdle(int timeoutMs = 10000);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velquora::audio
