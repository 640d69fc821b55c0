// The compiled-in application configuration.
#pragma once

#include "shell/context.hpp"

#include <cstddef>

namespace zorvs::manifest {

extern const unsigned char kConfigDocument[];
extern const std::size_t kConfigDocumentSize;
extern const unsigned char kCapabilitiesDocument[];
extern const std::size_t kCapabilitiesDocumentSize;
extern const unsigned char kDefaultIcon[];
extern const std::size_t kDefaultIconSize;
extern const char* const kApplicationIdentifier;
extern const char* const kUpdaterEndpoints;  // one address per line
extern const char* const kUpdaterPublicKey;

// Assembles the application context from the compiled-in documents and the
// embedded asset table. Every input is a constant of the build.
shell::Context build_app_context(const shell::AssetTable& assets);

}  // namespace zorvs::manifest
