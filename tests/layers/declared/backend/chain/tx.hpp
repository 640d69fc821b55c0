#pragma once
// A lower layer's own namespace, though chain sounds like a domain.
namespace zorvs::backend::chain {}
