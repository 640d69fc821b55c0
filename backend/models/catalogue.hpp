// What other domains may ask of the fixed cloud model catalogue.
#pragma once

#include <optional>
#include <string>

namespace zorvs::backend {

// The cloud provider whose catalogue lists `model`, if one does.
std::optional<std::string> cloud_provider_of(const std::string& model);

}  // namespace zorvs::backend
