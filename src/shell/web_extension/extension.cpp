// Loaded by WebKit into every web process of the application's views: the
// process that runs the page holds what the page typed and was shown, and
// exec() made it dumpable again (only our own process had turned that off).
// Not dumpable, another program of the same user can neither attach to it nor
// read its memory, and it writes no core file.
#include <sys/prctl.h>
#include <webkit2/webkit-web-extension.h>

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    (void)extension;
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
