// Preloaded by the dynamic loader into the processes the program starts that
// are its own or its web engine's. exec() makes a process dumpable again; the
// engine's network process (which carries the page's requests and answers) has
// no extension point of its own, so this turns it off before its main() runs.
// Not dumpable, another program of the same user can neither attach to it nor
// read its memory, and it writes no core file.
#include <sys/prctl.h>

namespace {

[[gnu::constructor]] void turn_dumpable_off() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace
