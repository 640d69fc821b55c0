#include "app_domains.hpp"
#include "lib/startup.hpp"
#include "shell/assets.hpp"

int main() { zorvs::lib::run(zorvs_embedded_assets(), zorvs::all_commands(), zorvs::all_setup_hooks()); }
