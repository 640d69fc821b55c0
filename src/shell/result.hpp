// The shared result type; see common/zorvs/result.hpp.
#pragma once

#include "zorvs/result.hpp"
