// Which capture requests a page may have granted: only the microphone, and only
// for documents the shell itself serves.
#pragma once

#include <string_view>

namespace zorvs::shell {

struct CaptureRequest {
    std::string_view document_uri;  // the view's current document
    bool audio = false;
    bool video = false;
};

// True only for an audio-only request from a document under `page_origin`
// ("scheme://host"); a look-alike host such as "scheme://host.evil" is not ours.
bool allows_capture(const CaptureRequest& request, std::string_view page_origin);

}  // namespace zorvs::shell
