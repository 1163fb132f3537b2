/*
 * Turns the consent, binding and start records into text and back, and decides whether a binding
 * may be used under a consent. Parsing yields nothing on the first broken rule, so callers get a
 * complete record or none. binding_is_valid then compares a parsed binding with the consent, the
 * configured chat origins and the token alphabet. The origins are worked out once per process, and
 * the clock helpers at the end supply whole Unix seconds.
 */
#include "push/records.hpp"

#include "context/deploy_settings.hpp"
#include "support/url.hpp"
#include "support/uuid.hpp"

namespace zanvo::push {

namespace {

// Empty (matching nothing) unless the configured origin is HTTPS, or plain HTTP in a loopback
// test deployment.
std::string normalised_origin(std::string_view configured) {
    auto url = parse_url(configured);
    if (!url || url->host.empty()) return {};
    if (url->scheme != "https" && !(deploy::kLoopbackHttp && url->scheme == "http")) return {};
    return url_origin(*url);
}

}  // namespace

std::optional<Consent> consent_from_text(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::nullopt;
    const Json& j = *parsed;
    if (!has_only_keys(j, {"installation", "account", "enabled", "generation"})) return std::nullopt;
    auto installation = json_string(j, "installation");
    auto enabled = json_bool(j, "enabled");
    auto generation = json_string(j, "generation");
    if (!installation || !enabled || !generation) return std::nullopt;
    Consent c{*installation, std::nullopt, *enabled, *generation};
    // has_only_keys lets a key be missing, so account needs its own look: missing and null both
    // mean no account, while a number or any other non-string rejects the whole record.
    if (auto it = j.find("account"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        c.account = it->get<std::string>();
    }
    if (!is_uuid_text(c.installation) || !is_uuid_text(c.generation)) return std::nullopt;
    if (c.account && !is_uuid_text(*c.account)) return std::nullopt;
    return c;
}

Result<std::string> consent_to_text(const Consent& c) {
    OrderedJson j = OrderedJson::object();
    j["installation"] = c.installation;
    // The key is written even without an account, as null, which consent_from_text reads back as
    // absent, so a record survives the round trip.
    j["account"] = c.account ? OrderedJson(*c.account) : OrderedJson(nullptr);
    j["enabled"] = c.enabled;
    j["generation"] = c.generation;
    auto text = json_dump_strict(j);
    if (!text) return fail("Push state");
    return *text;
}

std::optional<Binding> binding_from_json(const Json& j) {
    if (!has_exact_keys(j, {"accountId", "installationId", "apiOrigin", "receiverToken"}))
        return std::nullopt;
    auto account = json_string(j, "accountId");
    auto installation = json_string(j, "installationId");
    auto origin = json_string(j, "apiOrigin");
    auto token = json_string(j, "receiverToken");
    if (!account || !installation || !origin || !token) return std::nullopt;
    return Binding{*account, *installation, *origin, *token};
}

OrderedJson binding_to_json(const Binding& b) {
    OrderedJson j = OrderedJson::object();
    j["accountId"] = b.account_id;
    j["installationId"] = b.installation_id;
    j["apiOrigin"] = b.api_origin;
    j["receiverToken"] = b.receiver_token;
    return j;
}

// The outer object may carry further keys, but binding_from_json still demands its exact four. An
// embedded NUL in dir is refused because C file calls would end the path there.
std::optional<Start> start_from_text(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    auto it = j.find("binding");
    if (it == j.end()) return std::nullopt;
    auto binding = binding_from_json(*it);
    auto dir = json_string(j, "dir");
    auto generation = json_string(j, "generation");
    if (!binding || !dir || !generation) return std::nullopt;
    // The folder comes from another process: a relative path would follow the working folder.
    if (dir->empty() || (*dir)[0] != '/' || dir->find('\0') != std::string::npos)
        return std::nullopt;
    return Start{std::move(*binding), std::move(*dir), std::move(*generation)};
}

Result<std::string> start_to_text(const Start& s) {
    OrderedJson j = OrderedJson::object();
    j["binding"] = binding_to_json(s.binding);
    j["dir"] = s.dir;
    j["generation"] = s.generation;
    auto text = json_dump_strict(j);
    if (!text) return fail("Push state");
    return *text;
}

// Until an account is set and enabled is turned on, binding_is_valid refuses every binding against
// this record.
Consent consent_default() {
    Consent c;
    c.installation = uuid_v4();
    c.generation = uuid_v4();
    return c;
}

const std::array<std::string, 2>& chat_origins() {
    // A function-local static is initialised once, even with several threads calling. An unusable
    // setting leaves an empty string in its slot.
    static const std::array<std::string, 2> origins = {
        normalised_origin(deploy::kChatOriginGlobal), normalised_origin(deploy::kChatOriginRu)};
    return origins;
}

bool is_receiver_token(std::string_view t) {
    if (t.size() != 43) return false;
    for (char c : t) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool binding_is_valid(const Consent& consent, const Binding& binding) {
    if (!consent.enabled) return false;
    if (!consent.account || *consent.account != binding.account_id) return false;
    if (consent.installation != binding.installation_id) return false;
    const auto& origins = chat_origins();
    // Needed because chat_origins() may hold empty strings: without this test an empty apiOrigin
    // would match such a slot.
    if (binding.api_origin.empty()) return false;
    if (binding.api_origin != origins[0] && binding.api_origin != origins[1]) return false;
    return is_receiver_token(binding.receiver_token);
}

std::uint64_t unix_seconds_at(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto s = duration_cast<seconds>(t.time_since_epoch()).count();
    // The sign is read from the raw ticks since duration_cast rounds toward zero: half a second
    // before 1970 gives 0, but 90 seconds before gives -90, which would become a huge unsigned
    // number.
    if (t.time_since_epoch().count() < 0) return 0;
    return static_cast<std::uint64_t>(s);
}

std::uint64_t unix_time_seconds() { return unix_seconds_at(std::chrono::system_clock::now()); }

}  // namespace zanvo::push
