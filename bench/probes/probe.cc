// A program that starts and ends: everything it costs is the loading of
// what it is linked with and that code's static initialisation.

#ifdef TARNWICK_PROBE_LIBRARY
#include "tarnwick/arena.h"

// A reference to one of libtarnwick's functions makes the library a needed
// one of this program (the linker drops unreferenced libraries); main never
// calls it.
static auto* volatile library_function = &tarnwick::utility::get_arena;
#endif

int main() { return 0; }
