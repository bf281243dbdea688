// The engine's MIDI synthesizer on FluidSynth, built as a module of its own
// and loaded on the first MIDI file (synth_module.h, synth_dlopen.cpp).
#include <fluidsynth.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/audio/midi/synth_module.h"

namespace velquora::audio::midi {
namespace fs = std::filesystem;
namespace {

void quiet(int, const char*, void*) {}

// FluidSynth logs to stderr by default; the engine writes nothing there.
void silenceFluidLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
            fluid_set_log_function(level, quiet, nullptr);
    });
}

// FluidSynth renders in blocks of this many frames and keeps the rest of a
// block for the next write.
constexpr std::int64_t kFluidBlock = 64;

struct Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int rate = 0;
    std::int64_t written = 0;  // frames taken from the synthesizer so far

    void write(float* out, int frames) {
        fluid_synth_write_float(synth, frames, out, 0, 2, out, 1, 2);
        written += frames;
    }

    // Power-on programs and controllers, every voice cut at once. The rest
    // of the current block, rendered before the cut, is thrown away; this
    // also puts FluidSynth's block grid at the new start, so a song is timed
    // the same on a fresh synthesizer and a reused one. With `clearEffects`
    // the reverb and chorus lines are emptied too (used between songs; on a
    // seek their ring may carry over).
    void reset(bool clearEffects) {
        // Cut the voices after the reset: in the other order FluidSynth 2.3
        // keeps them sounding.
        fluid_synth_system_reset(synth);
        fluid_synth_all_sounds_off(synth, -1);
        if (clearEffects) {
            // The only call that rebuilds the effect units; deprecated but kept in 2.x.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            fluid_synth_set_sample_rate(synth, float(rate));
#pragma GCC diagnostic pop
        }
        float scratch[2 * kFluidBlock];
        if (const int rest = int((kFluidBlock - written % kFluidBlock) % kFluidBlock)) write(scratch, rest);
    }

    ~Synth() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

std::unique_ptr<Synth> makeSynth(int rate, const std::vector<fs::path>& fonts, std::string* why) {
    silenceFluidLog();
    auto s = std::make_unique<Synth>();
    s->rate = rate;
    s->settings = new_fluid_settings();
    if (!s->settings) {
        *why = "the MIDI synthesizer could not be set up";
        return nullptr;
    }
    // No audio driver is ever created: the sequencer pulls the samples.
    if (fluid_settings_setnum(s->settings, "synth.sample-rate", rate) != FLUID_OK) {
        *why = "the MIDI synthesizer does not run at " + std::to_string(rate) + " Hz";
        return nullptr;
    }
    // FluidSynth's own default, named here because the MIDI path's level
    // (level.h) is measured from it.
    fluid_settings_setnum(s->settings, "synth.gain", 0.2);
    fluid_settings_setint(s->settings, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(s->settings, "synth.threadsafe-api", 0);  // one thread at a time
    // As many voices as a GM sound module; FluidSynth's 256 costs ~40% more
    // CPU on dense files and steals nothing audible in return.
    fluid_settings_setint(s->settings, "synth.polyphony", 128);
    fluid_settings_setint(s->settings, "synth.cpu-cores", 1);
    s->synth = new_fluid_synth(s->settings);
    if (!s->synth) {
        *why = "the MIDI synthesizer could not be set up";
        return nullptr;
    }
    for (const fs::path& font : fonts) {
        if (fluid_synth_sfload(s->synth, font.c_str(), 1) != FLUID_FAILED) return s;
    }
    *why = fonts.empty() ? "no SoundFont found for MIDI"
                         : "none of the " + std::to_string(fonts.size()) + " SoundFonts found loads";
    return nullptr;
}

// Idle synthesizers, kept for the next source. Never destroyed: it may be
// used until the very end of the process.
class Pool {
public:
    std::unique_ptr<Synth> take(int rate, const std::vector<fs::path>& fonts, std::string* why) {
        {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(idle_.begin(), idle_.end(), [&](auto& s) { return s->rate == rate; });
            if (it != idle_.end()) {
                auto s = std::move(*it);
                idle_.erase(it);
                return s;
            }
        }
        return makeSynth(rate, fonts, why);
    }

    void give(std::unique_ptr<Synth> s) {
        s->reset(true);
        // Let go of every instrument, so an idle synthesizer holds no samples;
        // the reset on taking it chooses the power-on ones again.
        for (int ch = 0; ch < fluid_synth_count_midi_channels(s->synth); ++ch)
            fluid_synth_unset_program(s->synth, ch);
        float scratch[2 * kFluidBlock];
        s->write(scratch, kFluidBlock);  // the voices let go of their samples here
        std::unique_ptr<Synth> dropped;
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(s));
        if (idle_.size() > kKeep) {
            dropped = std::move(idle_.front());
            idle_.erase(idle_.begin());
        }
    }

private:
    static constexpr std::size_t kKeep = 1;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Synth>> idle_;
};

Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

class FluidSink final : public SynthSink {
public:
    explicit FluidSink(std::unique_ptr<Synth> s) : s_(std::move(s)) {}
    ~FluidSink() override { pool().give(std::move(s_)); }

    void reset() override { s_->reset(false); }

    void send(const Event& e, std::span<const std::uint8_t> sysex) override {
        fluid_synth_t* fs = s_->synth;
        const int ch = e.channel();
        switch (e.kind()) {
            case 0x80:
                fluid_synth_noteoff(fs, ch, e.data1());
                break;
            case 0x90:
                if (e.data2() == 0) {
                    fluid_synth_noteoff(fs, ch, e.data1());
                } else {
                    fluid_synth_noteon(fs, ch, e.data1(), e.data2());
                }
                break;
            case 0xA0:
                fluid_synth_key_pressure(fs, ch, e.data1(), e.data2());
                break;
            case 0xB0:
                fluid_synth_cc(fs, ch, e.data1(), e.data2());
                break;
            case 0xC0:
                fluid_synth_program_change(fs, ch, e.data1());
                break;
            case 0xD0:
                fluid_synth_channel_pressure(fs, ch, e.data1());
                break;
            case 0xE0:
                fluid_synth_pitch_bend(fs, ch, e.data1() | e.data2() << 7);
                break;
            case kSysEx:
                // FluidSynth acts on what it knows (GM/GS/XG resets, tuning,
                // GS drum parts) and ignores the rest.
                if (!sysex.empty() && sysex.size() < INT_MAX) {
                    fluid_synth_sysex(fs, reinterpret_cast<const char*>(sysex.data()), int(sysex.size()),
                                      nullptr, nullptr, nullptr, 0);
                }
                break;
            default:
                break;
        }
    }

    void render(float* out, std::size_t frames) override {
        constexpr std::size_t kMaxChunk = 1 << 16;
        while (frames > 0) {
            const std::size_t n = std::min(frames, kMaxChunk);
            s_->write(out, int(n));
            out += 2 * n;
            frames -= n;
        }
    }

    bool idle() const override { return fluid_synth_get_active_voice_count(s_->synth) == 0; }

private:
    std::unique_ptr<Synth> s_;
};

std::unique_ptr<SynthSink> openSink(int sampleRate, const std::vector<fs::path>& fonts, std::string* why) {
    auto s = pool().take(sampleRate, fonts, why);
    if (!s) return nullptr;
    return std::make_unique<FluidSink>(std::move(s));
}

constexpr SynthModule kModule{kSynthModuleVersion, openSink};

}  // namespace
}  // namespace velquora::audio::midi

extern "C" __attribute__((visibility("default"))) const velquora::audio::midi::SynthModule*
velquora_synth_module() {
    return &velquora::audio::midi::kModule;
}
