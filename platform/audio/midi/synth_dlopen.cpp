// The engine's MIDI synthesizer on Linux: FluidSynth in its own module
// (synth_module.h), loaded with dlopen on the first MIDI file, on the thread
// that opens it (the engine's worker), from where this build put it
// (private_module.h), and handed the SoundFonts to try (soundfont.h).
#include "platform/audio/midi/synth.h"
#include "platform/audio/base/private_module.h"
#include "platform/audio/midi/soundfont.h"
#include "platform/audio/midi/synth_module.h"

namespace velquora::audio::midi {
namespace fs = std::filesystem;
namespace {

PrivateModule& synthModule() {
    // Built on first use, and once even if threads race for it. Held by a pointer that is not
    // deleted, so no destructor runs at process exit while a thread may still use it.
    static PrivateModule* m = new PrivateModule(
        {kSynthModuleFile, VELQUORA_SYNTH_MODULE_FROM_BINDIR, kSynthModuleEntry, "no MIDI synthesizer",
         "not a synthesizer module", "synthesizer module of another build"});
    return *m;
}

const void* tableOf(void* entry) {
    const SynthModule* m = reinterpret_cast<SynthModuleEntry>(entry)();
    // The version is compared before any other field is read, as a different version may lay out
    // its table differently.
    return m && m->version == kSynthModuleVersion && m->open ? m : nullptr;
}

}  // namespace

std::vector<fs::path> synthModuleCandidates(const fs::path& exe) { return synthModule().candidates(exe); }

std::vector<fs::path> synthModuleCandidates() { return synthModuleCandidates(executablePath()); }

void overrideSynthModule(const fs::path& path) { synthModule().override(path); }

std::unique_ptr<SynthSink> openSynthSink(int sampleRate, std::string* why) {
    std::string ignored;
    // Gives the calls below a string to write to when the caller wants no reason.
    if (!why) why = &ignored;
    // The cast back from void pointer matches what tableOf() returns.
    const auto* m = static_cast<const SynthModule*>(synthModule().load(tableOf, why));
    if (!m) return nullptr;
    // The candidates are gathered anew on each call, but the FluidSynth module uses them only when
    // it builds a synthesizer; an idle one at the same rate keeps the font it has.
    return m->open(sampleRate, soundFontCandidates(), why);
}

}  // namespace velquora::audio::midi
