/*
 * Builds the application context from constants: a JSON configuration, a JSON capabilities
 * document, and separate values for the identifier, updater and icon. build_app_context parses the
 * configuration once and copies values out of it, with window_from turning one window entry at a
 * time into a WindowConfig. Keys are read with at(), so a missing key or a value of the wrong type
 * throws and no partly filled context is returned.
 */
#include "manifest.hpp"

#include <cstring>
#include <sstream>

namespace zorvs::manifest {
namespace {

// The size bounds the text, so no terminating zero is needed; malformed JSON throws.
nlohmann::json parse_document(const unsigned char* data, std::size_t size) {
    return nlohmann::json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
}

shell::WindowConfig window_from(const nlohmann::json& w) {
    shell::WindowConfig c;
    c.label = w.at("label").get<std::string>();
    c.url = w.at("url").get<std::string>();
    c.title = w.at("title").get<std::string>();
    c.width = w.at("width").get<int>();
    c.height = w.at("height").get<int>();
    c.center = w.at("center").get<bool>();
    c.resizable = w.at("resizable").get<bool>();
    c.maximized = w.at("maximized").get<bool>();
    c.visible = w.at("visible").get<bool>();
    c.decorations = w.at("decorations").get<bool>();
    c.always_on_top = w.at("alwaysOnTop").get<bool>();
    c.skip_taskbar = w.at("skipTaskbar").get<bool>();
    return c;
}

}  // namespace

shell::Context build_app_context(const shell::AssetTable& assets) {
    const auto config = parse_document(kConfigDocument, kConfigDocumentSize);
    shell::Context context;
    context.product_name = config.at("productName").get<std::string>();
    context.version = config.at("version").get<std::string>();
    context.identifier = kApplicationIdentifier;
    const auto& package = config.at("package");
    // Filled by position: two strings swapped here would still compile.
    context.package = {package.at("name").get<std::string>(), package.at("version").get<std::string>(),
                       package.at("authors").get<std::string>(), package.at("description").get<std::string>(),
                       package.at("packageName").get<std::string>()};
    for (const auto& w : config.at("app").at("windows")) context.windows.push_back(window_from(w));
    const auto& security = config.at("app").at("security");
    context.csp = security.at("csp").get<std::string>();
    context.dev_url = config.at("build").at("devUrl").get<std::string>();
    const auto& scope = security.at("assetProtocol").at("scope");
    context.asset_scope.allow = scope.at("allow").get<std::vector<std::string>>();
    context.asset_scope.deny = scope.at("deny").get<std::vector<std::string>>();
    context.asset_scope.require_literal_leading_dot = scope.at("requireLiteralLeadingDot").get<bool>();
    // One endpoint per line, blank lines skipped: a line a, an empty line and a line b give two
    // endpoints, in that order.
    std::istringstream endpoints(kUpdaterEndpoints);
    for (std::string line; std::getline(endpoints, line);)
        if (!line.empty()) context.updater.endpoints.push_back(line);
    context.updater.pubkey = kUpdaterPublicKey;
    context.capabilities = parse_document(kCapabilitiesDocument, kCapabilitiesDocumentSize);
    // Only the address is kept, so the table must outlive the context.
    context.assets = &assets;
    // The count comes from the destination, so kDefaultIcon must hold at least that many bytes or
    // the copy reads past its end.
    std::memcpy(context.default_icon.data(), kDefaultIcon, context.default_icon.size());
    return context;
}

}  // namespace zorvs::manifest
