// The Windows program's entry: no console, the command line is not read.
#include <windows.h>

#include "platform/audio/engine.h"
#include "platform/audio/midi/midiout_player.h"
#include "platform/win32/either_player.h"
#include "platform/win32/form_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // MIDI files play on the system's synthesizer, everything else through
    // the engine (WASAPI, or waveOut where WASAPI will not open).
    velquora::audio::Engine other;
    velquora::audio::midi::MidiOutPlayer midi(velquora::audio::midi::openSystemMidiPort);
    velquora::win32::EitherPlayer player(midi, other);
    return velquora::win32::runMainWindow(instance, player);
}
