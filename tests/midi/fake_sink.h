// A synthesizer stand-in that records what the sequencer sends and when.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/audio/midi/sequencer.h"

namespace velquora::audio::midi::test {

inline constexpr int kReset = -1;  // status recorded for reset()

struct Sent {
    std::int64_t frame;  // frames rendered before it arrived
    int status, d1, d2;
    bool operator==(const Sent&) const = default;
};

struct SinkLog {
    std::vector<Sent> sent;
    std::int64_t rendered = 0;
    std::set<std::pair<int, int>> held;  // (channel, key) of sounding notes

    std::vector<Sent> notesOn() const {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if ((s.status & 0xF0) == 0x90 && s.d2 > 0) out.push_back(s);
        return out;
    }
};

// Outputs 0.5 on both channels while a note is held, silence otherwise.
class FakeSink final : public SynthSink {
public:
    explicit FakeSink(SinkLog& log) : log_(log) {}

    void reset() override {
        log_.held.clear();
        log_.sent.push_back({log_.rendered, kReset, 0, 0});
    }
    void send(const Event& e, std::span<const std::uint8_t>) override {
        log_.sent.push_back({log_.rendered, e.status, e.data1(), e.data2()});
        const auto note = std::pair<int, int>(e.channel(), e.data1());
        if (e.kind() == 0x90 && e.data2() > 0) log_.held.insert(note);
        if (e.kind() == 0x80 || (e.kind() == 0x90 && e.data2() == 0)) log_.held.erase(note);
    }
    void render(float* out, std::size_t frames) override {
        const float v = log_.held.empty() ? 0.f : 0.5f;
        for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = v;
        log_.rendered += std::int64_t(frames);
    }
    bool idle() const override { return log_.held.empty(); }

private:
    SinkLog& log_;
};

}  // namespace velquora::audio::midi::test
