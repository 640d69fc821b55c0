#include "backups/pinata.hpp"

#include <cctype>

#include "backups/cid.hpp"
#include "net/http.hpp"
#include "storage/json_text.hpp"

namespace zorvs::backend::pinata {

namespace {

using nlohmann::json;

constexpr long kUploadTimeoutSeconds = 240;
constexpr long kListTimeoutSeconds = 25;

std::vector<SecretString> bearer(const SecretString& token) {
    std::vector<SecretString> headers;
    headers.emplace_back("Authorization: Bearer " + token.reveal());
    return headers;
}

// The service's own complaint, when it gives one, else the status.
std::string service_error(const HttpResponse& response) {
    std::string detail;
    if (auto parsed = parse_json_text(response.body); parsed && parsed->is_object()) {
        const json& body = *parsed;
        if (body.contains("error")) {
            const json& error = body["error"];
            if (error.is_string()) detail = error.get<std::string>();
            else if (error.is_object() && error.contains("details") && error["details"].is_string())
                detail = error["details"].get<std::string>();
            else if (error.is_object() && error.contains("reason") && error["reason"].is_string())
                detail = error["reason"].get<std::string>();
        } else if (body.contains("message") && body["message"].is_string()) {
            detail = body["message"].get<std::string>();
        }
    }
    if (response.status == 401 || response.status == 403)
        return "Pinata refused the API key" + (detail.empty() ? std::string() : ": " + detail);
    return "Pinata answered HTTP " + std::to_string(response.status) + (detail.empty() ? "" : ": " + detail);
}

std::string text_member(const json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool valid_cid(const std::string& cid) {
    if (cid.size() < 10 || cid.size() > 128) return false;
    for (const char c : cid) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

Result<std::string> pin_file(const Settings& settings, const SecretString& token, const std::string& name,
                             std::string_view bytes, const std::string& kind) {
    HttpRequest request{join_url(settings.pinata_api_url, "/pinning/pinFileToIPFS"), bearer(token),
                        kUploadTimeoutSeconds};
    const json metadata = {{"name", name}, {"keyvalues", {{kKindKey, kind}}}};
    const std::vector<FormPart> parts = {
        {"file", std::string(bytes), name, "application/octet-stream"},
        {"pinataMetadata", metadata.dump(), "", "application/json"},
        {"pinataOptions", json{{"cidVersion", 1}}.dump(), "", "application/json"},
    };
    auto response = http_post_form(request, parts);
    if (!response) return fail("Cannot reach Pinata: " + response.error());
    if (response.value().status < 200 || response.value().status >= 300) return fail(service_error(response.value()));
    auto parsed = parse_json_text(response.value().body);
    const std::string cid = parsed && parsed->is_object() ? text_member(*parsed, "IpfsHash") : std::string();
    if (!valid_cid(cid)) return fail("Pinata's answer names no valid CID");
    return cid;
}

Status unpin(const Settings& settings, const SecretString& token, const std::string& cid) {
    if (!valid_cid(cid)) return fail("Not a CID: " + cid);
    HttpRequest request{join_url(settings.pinata_api_url, "/pinning/unpin/" + cid), bearer(token), kListTimeoutSeconds};
    auto response = http_delete(request);
    if (!response) return fail("Cannot reach Pinata: " + response.error());
    if (response.value().status == 404) return success();
    if (response.value().status < 200 || response.value().status >= 300) return fail(service_error(response.value()));
    return success();
}

Result<std::vector<Pin>> list_pins(const Settings& settings, const SecretString& token) {
    HttpRequest request{join_url(settings.pinata_api_url, "/data/pinList?status=pinned&pageLimit=1000"), bearer(token),
                        kListTimeoutSeconds};
    auto response = http_get(request);
    if (!response) return fail("Cannot reach Pinata: " + response.error());
    if (response.value().status < 200 || response.value().status >= 300) return fail(service_error(response.value()));
    auto parsed = parse_json_text(response.value().body);
    if (!parsed || !parsed->is_object() || !parsed->contains("rows") || !(*parsed)["rows"].is_array())
        return fail("Pinata's pin list could not be read");
    std::vector<Pin> pins;
    for (const json& row : (*parsed)["rows"]) {
        if (!row.is_object()) continue;
        Pin pin;
        pin.cid = text_member(row, "ipfs_pin_hash");
        if (!valid_cid(pin.cid)) continue;
        pin.date = text_member(row, "date_pinned");
        if (auto size = row.find("size"); size != row.end() && size->is_number_integer()) pin.size_bytes = *size;
        if (auto metadata = row.find("metadata"); metadata != row.end() && metadata->is_object()) {
            pin.name = text_member(*metadata, "name");
            if (auto values = metadata->find("keyvalues"); values != metadata->end() && values->is_object())
                pin.kind = text_member(*values, kKindKey);
        }
        pins.push_back(std::move(pin));
    }
    return pins;
}

Result<std::string> fetch(const Settings& settings, const std::string& cid, std::size_t limit) {
    if (!valid_cid(cid)) return fail("Not a valid IPFS CID: " + cid);
    HttpRequest request{join_url(settings.ipfs_gateway_url, "/ipfs/" + cid), {}, kUploadTimeoutSeconds, limit};
    auto response = http_get(request);
    if (!response) return fail("Cannot fetch " + cid + " from the IPFS gateway: " + response.error());
    if (response.value().status != 200)
        return fail("The IPFS gateway answered HTTP " + std::to_string(response.value().status) + " for " + cid);
    // Nothing the gateway sends is opened unless it is what the CID names.
    TRY(cid::verify(cid, response.value().body));
    return std::move(response.value().body);
}

}  // namespace zorvs::backend::pinata
