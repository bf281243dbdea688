// A media player for Standard MIDI files that plays them on a MIDI output
// port in real time: the sequencer runs on the player's own thread against
// the clock, and the port's synthesizer makes the sound. This is how MIDI
// plays where the synthesizer is the system's (Windows: midiOut), not ours.
//
// States and positions as platform::MediaPlayer: 0 nothing loaded, 1
// playing, 2 paused, 3 stopped (also after the end of the song, and while a
// file loads unless playback was asked for). Pause and stop silence every
// note: the player's thread sends the silence right after they return.
//
// Threading: the MediaPlayer operations are for the UI thread and return at
// once, whatever the port does (a SysEx can keep a slow port busy for up to
// a second): every port call, reading and parsing the file, and opening the
// port happen on the player's thread, which starts with the first open().
#pragma once

#include <functional>
#include <memory>

#include "platform/audio/midi/midiout_sink.h"
#include "platform/units.h"

namespace velquora::audio::midi {

// MIDI files larger than this are refused.
inline constexpr std::size_t kMidiOutMaxBytes = 32u << 20;

class MidiOutPlayer final : public platform::MediaPlayer {
public:
    // `openPort` is called once, on the player's thread, when the first file
    // has been read; nullptr from it means no file can be played.
    using PortFactory = std::function<std::unique_ptr<MidiPort>()>;
    explicit MidiOutPlayer(PortFactory openPort);
    ~MidiOutPlayer() override;
    MidiOutPlayer(const MidiOutPlayer&) = delete;
    MidiOutPlayer& operator=(const MidiOutPlayer&) = delete;

    void open(const platform::Text& path) override;
    void playFrom(int positionMs) override;
    void followUp() override {}
    int state() const override;
    int position() const override;
    void pause() override;
    void stop() override;
    // The mean of the two levels (MIDI has no balance of its own), 0-100.
    void setVolume(int left, int right) override;

    // Any thread: waits until the last open() has finished loading. False
    // after `timeoutMs`.
    bool waitLoaded(int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velquora::audio::midi
