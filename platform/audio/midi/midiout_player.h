// MIDI files played on a MIDI output port in real time: the sequencer runs
// on the player's own thread against the clock, and the port's synthesizer
// makes the sound. This is MIDI's route where the synthesizer is the
// system's (Windows: midiOut), not ours; the engine hands a MIDI file to it
// (engine.h) and answers for it, so nothing else sees this player.
//
// States and positions as platform::MediaPlayer: 0 nothing loaded, 1
// playing, 2 paused, 3 stopped (also after the end of the song, and while a
// file loads unless playback was asked for). Pause and stop silence every
// note: the player's thread sends the silence right after they return.
//
// Threading: the operations are for one thread at a time (the engine calls
// them under its own lock, from the UI thread or its worker) and return at
// once, whatever the port does (a SysEx can keep a slow port busy for up to
// a second): every port call, parsing the file and opening the port happen
// on the player's thread, which starts with the first open(). state(),
// position() and lengthMs() may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/midi/midiout_sink.h"
#include "platform/units.h"

namespace velquora::audio::midi {

class MidiOutPlayer final {
public:
    // `openPort` is called once, on the player's thread, when the first file
    // has been parsed; nullptr from it means no file can be played.
    using PortFactory = std::function<std::unique_ptr<MidiPort>()>;
    explicit MidiOutPlayer(PortFactory openPort);
    ~MidiOutPlayer();
    MidiOutPlayer(const MidiOutPlayer&) = delete;
    MidiOutPlayer& operator=(const MidiOutPlayer&) = delete;

    // Stops what was playing, then loads the MIDI file `file` (its bytes,
    // read by the engine): stopped at 0 once loaded, nothing loaded if it
    // does not parse or no port opens.
    void open(std::vector<std::uint8_t> file);
    // As platform::MediaPlayer::playFrom(): -1 resumes or starts, p >= 0
    // plays from p; asked for while loading, playback starts once loaded.
    void playFrom(int positionMs);
    int state() const;
    int position() const;
    // The song's length in ms; -1 while nothing is loaded.
    std::int64_t lengthMs() const;
    void pause();
    // As platform::MediaPlayer::movePaused(): while paused, the paused
    // position becomes p (clamped to the song) and a resume plays from there.
    void movePaused(int positionMs);
    void stop();
    // The mean of the two levels (MIDI has no balance of its own), 0-100.
    void setVolume(int left, int right);

    // Any thread: waits until the last open() has finished loading. False
    // after `timeoutMs`.
    bool waitLoaded(int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velquora::audio::midi
