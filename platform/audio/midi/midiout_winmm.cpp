// The system's MIDI synthesizer on Windows, through the MIDI mapper.

// windows.h first: the other Windows headers build on its types.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <vector>

#include "platform/audio/midi/midiout_sink.h"

namespace velquora::audio::midi {
namespace {

class WinmmPort final : public MidiPort {
public:
    explicit WinmmPort(HMIDIOUT out) : out_(out) {}
    ~WinmmPort() override {
        midiOutReset(out_);  // every note off before the device goes
        midiOutClose(out_);
    }

    void shortMessage(std::uint32_t message) override { midiOutShortMsg(out_, message); }

    void sysex(std::span<const std::uint8_t> message) override {
        buffer_.assign(message.begin(), message.end());
        MIDIHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(buffer_.data());
        header.dwBufferLength = static_cast<DWORD>(buffer_.size());
        header.dwBytesRecorded = header.dwBufferLength;
        if (midiOutPrepareHeader(out_, &header, sizeof header) != MMSYSERR_NOERROR) return;
        if (midiOutLongMsg(out_, &header, sizeof header) == MMSYSERR_NOERROR) {
            // The software synthesizer takes it at once; an external port at
            // 31250 baud needs about a third of a millisecond per byte.
            for (int i = 0; i < 1000 && !(header.dwFlags & MHDR_DONE); ++i) Sleep(1);
        }
        midiOutUnprepareHeader(out_, &header, sizeof header);
    }

private:
    HMIDIOUT out_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<MidiPort> openSystemMidiPort() {
    HMIDIOUT out = nullptr;
    if (midiOutOpen(&out, MIDI_MAPPER, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return nullptr;
    return std::make_unique<WinmmPort>(out);
}

}  // namespace velquora::audio::midi
