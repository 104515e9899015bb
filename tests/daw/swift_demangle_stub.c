/* Preloaded after libasan into Ardour for the sanitizer build's DAW test. Ardour is not built with ASan,
   so the runtime finishes starting up lazily, and when that happens inside glibc's bindtextdomain its
   lookup of swift_demangle through dlsym can deadlock on a lock bindtextdomain holds. With the symbol
   already present in the process the lookup never has to search. It never demangles anything. */
#include <stddef.h>
#include <stdint.h>

char* swift_demangle (const char* mangled, size_t length, char* output, size_t* outputSize, uint32_t flags)
{
    (void) mangled;
    (void) length;
    (void) output;
    (void) outputSize;
    (void) flags;
    return NULL;
}
