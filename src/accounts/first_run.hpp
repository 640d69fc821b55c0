// The start-up question "does any account exist?", asked while the persistent
// backend may still be starting, and the packaged-build check it shares with
// the sign-in.
#pragma once

#include "shell/app.hpp"

namespace zorvs::accounts {

inline constexpr std::string_view APPIMAGE_NO_BACKEND = "APPIMAGE_NO_BACKEND";

// Fails with APPIMAGE_NO_BACKEND when the packaged build has no backend beside it.
Status check_packaged_backend();

void check_first_run(shell::Invoke& call, const shell::AppHandlePtr& app);

}  // namespace zorvs::accounts
