#pragma once
// Planted: common lies below both sides and names no domain of either.
namespace zorvs::chat {}
