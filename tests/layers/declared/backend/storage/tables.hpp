#pragma once
// Planted: storage opens a domain's namespace.
namespace zorvs::backend::accounts {
struct Tables;
}
