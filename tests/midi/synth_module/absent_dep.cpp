// A library the "no FluidSynth" module below links to, kept out of every
// place the loader looks: it stands in for a libfluidsynth that is not
// installed.
extern "C" int velquora_absent_dep() { return 1; }
