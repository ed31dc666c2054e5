// Built only by the portable_guard test, with a portable target's include
// path: the compile must stop at the guard, also where a real <windows.h>
// exists.
#include <windows.h>
