/*
 * Turns the sequencer's events into messages on the port. channelVolume_ keeps the song's own
 * volumes and volume_ the player's; a change to either goes out through sendVolume(), so neither
 * overwrites the other. The sequencer drives reset(), send() and render(), while silence() and
 * setVolume() serve the player between those calls.
 */
#include "platform/audio/midi/midiout_sink.h"

#include <algorithm>
#include <vector>

namespace velquora::audio::midi {
namespace {

constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kChannelVolume = 7;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kResetControllers = 121;
constexpr std::uint8_t kAllNotesOff = 123;
constexpr std::uint8_t kPowerOnVolume = 100;

// Messages with one data byte.
bool hasOneDataByte(std::uint8_t kind) { return kind == 0xC0 || kind == 0xD0; }

}  // namespace

std::uint32_t packShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    // Masking keeps each data byte to seven bits: 0xB0, 7, 100 packs to 0x6407B0.
    return status | std::uint32_t(data1 & 0x7F) << 8 | std::uint32_t(data2 & 0x7F) << 16;
}

void MidiOutSink::reset() {
    for (int ch = 0; ch < 16; ++ch) {
        const auto status = static_cast<std::uint8_t>(kControlChange | ch);
        port_.shortMessage(packShortMessage(status, kAllSoundOff, 0));
        port_.shortMessage(packShortMessage(status, kAllNotesOff, 0));
        port_.shortMessage(packShortMessage(status, kResetControllers, 0));
        channelVolume_[static_cast<std::size_t>(ch)] = kPowerOnVolume;
        // Sent last, so the scaled volume stands whatever the controller reset did to it.
        sendVolume(ch);
    }
}

void MidiOutSink::silence() {
    for (int ch = 0; ch < 16; ++ch) {
        const auto status = static_cast<std::uint8_t>(kControlChange | ch);
        port_.shortMessage(packShortMessage(status, kAllSoundOff, 0));
        port_.shortMessage(packShortMessage(status, kAllNotesOff, 0));
    }
}

void MidiOutSink::send(const Event& e, std::span<const std::uint8_t> sysex) {
    if (e.status == kSysEx) {
        std::vector<std::uint8_t> message;
        message.reserve(sysex.size() + 2);
        // The event's body comes without its F0 and F7, which the port expects.
        message.push_back(0xF0);
        message.insert(message.end(), sysex.begin(), sysex.end());
        message.push_back(0xF7);
        port_.sysex(message);
        return;
    }
    if (e.kind() == kControlChange && e.data1() == kChannelVolume) {
        // Kept unscaled, so a later setVolume() can scale it afresh.
        channelVolume_[e.channel()] = e.data2();
        sendVolume(e.channel());
        return;
    }
    port_.shortMessage(packShortMessage(e.status, e.data1(), hasOneDataByte(e.kind()) ? 0 : e.data2()));
}

// The silence, with idle() true, lets the sequencer end its tail at the first check.
void MidiOutSink::render(float* out, std::size_t frames) { std::fill(out, out + 2 * frames, 0.0f); }

void MidiOutSink::setVolume(int percent) {
    volume_ = std::clamp(percent, 0, 100);
    for (int ch = 0; ch < 16; ++ch) sendVolume(ch);
}

void MidiOutSink::sendVolume(int channel) {
    // Adding 50 rounds to nearest: 127 at 33 percent gives 4241 / 100 = 42.
    const int scaled = (channelVolume_[static_cast<std::size_t>(channel)] * volume_ + 50) / 100;
    port_.shortMessage(packShortMessage(static_cast<std::uint8_t>(kControlChange | channel), kChannelVolume,
                                        static_cast<std::uint8_t>(scaled)));
}

}  // namespace velquora::audio::midi
