// Everything the shell needs to run, settled at build time: windows, page
// policy, asset scope, permission grant, updater settings and the embedded pages.
#pragma once

#include "shell/assets.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvs::shell {

struct WindowConfig {
    std::string label;
    std::string url;  // path inside the embedded set
    std::string title;
    int width = 800;  // inner size, logical pixels
    int height = 600;
    bool center = false;
    bool resizable = true;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AssetScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    bool require_literal_leading_dot = true;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    std::string csp;
    std::string dev_url;
    AssetScope asset_scope;
    UpdaterSettings updater;
    nlohmann::json capabilities;  // the permission grant, as compiled in
    const AssetTable* assets = nullptr;
    std::array<std::uint8_t, 32 * 32 * 4> default_icon{};  // RGBA
};

}  // namespace zorvs::shell
