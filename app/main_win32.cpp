// The Windows program's entry: no console, the command line is not read.
#include <windows.h>

#include "platform/audio/midi/midiout_player.h"
#include "platform/win32/either_player.h"
#include "platform/win32/form_window.h"
#if VELQUORA_WIN32_ENGINE
#include "platform/audio/engine.h"
#else
#include "platform/win32/null_player.h"
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // MIDI files play on the system's synthesizer, everything else through
    // the engine (waveOut). Without the engine in the build, only MIDI plays.
#if VELQUORA_WIN32_ENGINE
    velquora::audio::Engine other;
#else
    velquora::win32::NullPlayer other;
#endif
    velquora::audio::midi::MidiOutPlayer midi(velquora::audio::midi::openSystemMidiPort);
    velquora::win32::EitherPlayer player(midi, other);
    return velquora::win32::runMainWindow(instance, player);
}
