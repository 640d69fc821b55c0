// The shared result type; see common/zorvs/result.hpp.
#pragma once

#include "zorvs/result.hpp"

namespace zorvs::backend {
using zorvs::Error;
using zorvs::fail;
using zorvs::Result;
using zorvs::Status;
using zorvs::success;
using zorvs::Unit;
}  // namespace zorvs::backend
