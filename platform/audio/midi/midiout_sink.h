// The sequencer's synthesizer as a MIDI output port: every event goes out as
// a MIDI message the moment the sequencer sends it, to the system's own
// synthesizer (Windows: midiOut) or to a recording port in tests.
//
// No audio comes back: render() writes silence, and the port's synthesizer
// makes the sound. The song's channel volumes (controller 7) are scaled by
// the player's volume on the way out.
//
// Threading: a sink and its port are used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/audio/midi/sequencer.h"

namespace velquora::audio::midi {

class MidiPort {
public:
    virtual ~MidiPort() = default;
    // A channel message packed as Windows packs it: status | data1 << 8 | data2 << 16.
    virtual void shortMessage(std::uint32_t message) = 0;
    // A complete system exclusive message, F0 ... F7.
    virtual void sysex(std::span<const std::uint8_t> message) = 0;
};

class MidiOutSink final : public SynthSink {
public:
    explicit MidiOutSink(MidiPort& port) : port_(port) { channelVolume_.fill(100); }

    // Sound off, notes off and controllers reset on all 16 channels, then
    // each channel's volume back to its power-on 100 (scaled).
    void reset() override;
    void send(const Event& e, std::span<const std::uint8_t> sysex) override;
    void render(float* out, std::size_t frames) override;
    bool idle() const override { return true; }

    // Silences every sounding note at once (pause, stop), keeping programs
    // and controllers.
    void silence();
    // 0-100; sends the scaled volume of every channel at once.
    void setVolume(int percent);

private:
    void sendVolume(int channel);

    MidiPort& port_;
    int volume_ = 100;
    std::array<std::uint8_t, 16> channelVolume_{};  // the song's own, unscaled
};

// Opens the system's MIDI synthesizer (Windows: the MIDI mapper); nullptr
// when there is none. Defined on Windows only.
std::unique_ptr<MidiPort> openSystemMidiPort();

std::uint32_t packShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

}  // namespace velquora::audio::midi
