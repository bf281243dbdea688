// Stand-ins for the synthesizer module that must be refused. Built twice:
// linked to a library the loader cannot find (FluidSynth not installed), and
// alone, without the module's entry (some other shared object in its place).
#ifdef WITH_ABSENT_DEP
extern "C" int velquora_absent_dep();
extern "C" __attribute__((visibility("default"))) int velquora_stand_in() { return velquora_absent_dep(); }
#else
extern "C" __attribute__((visibility("default"))) int velquora_stand_in() { return 0; }
#endif
