/*
 * Decides whether a page's capture request may be granted, from the requested devices and the
 * document's address.
 */
#include "shell/media_permission.hpp"

namespace zorvs::shell {

bool allows_capture(const CaptureRequest& request, std::string_view page_origin) {
    if (!request.audio || request.video || page_origin.empty()) return false;
    const std::string_view uri = request.document_uri;
    // An address equal to the origin is refused too, which keeps the index below in range.
    if (uri.size() <= page_origin.size() || uri.substr(0, page_origin.size()) != page_origin) return false;
    return uri[page_origin.size()] == '/';
}

}  // namespace zorvs::shell
