// Stands in for an installed SDL2 or libmpg123 that is a library but not the
// one the engine needs: it has one of the library's functions and none of
// the others.
#ifdef STAND_IN_SDL
extern "C" int SDL_Init(unsigned) { return -1; }
#else
extern "C" int mpg123_init() { return 0; }
#endif
