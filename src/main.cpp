#include "lib/startup.hpp"
#include "shell/assets.hpp"

int main() { zorvs::lib::run(zorvs_embedded_assets()); }
