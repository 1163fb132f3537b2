/*
 * Reads JSON strictly and offers typed access and serialising on top of nlohmann's library.
 * Parsing feeds the library's SAX events to a handler that builds the tree itself, so it can stop
 * at a duplicate key or excessive nesting as soon as it appears. The resulting tree is then
 * queried through helpers that answer nullopt for a missing or mistyped member, and written out
 * either with invalid UTF-8 replaced or not at all.
 */
#include "support/json.hpp"

#include <set>
#include <vector>

namespace zanvo {

namespace {

// Builds the DOM like nlohmann's own SAX DOM parser, but tracks the keys of every open object.
class StrictSax : public nlohmann::json_sax<Json> {
public:
    explicit StrictSax(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

    bool start_object(std::size_t) override {
        if (!open(Json::object())) return false;
        // Opened only after the depth check passed, so the top of keys_ belongs to the innermost
        // open object. Arrays have no entry.
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        // insert() reports false for a key already seen: {"a":1,"a":2} stops at the second "a".
        // Returning false ends the parse.
        if (!keys_.back().insert(k).second) return refuse("duplicate key \"" + k + "\"");
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
        // The first error is kept, as it names the actual cause.
        if (error_.empty()) error_ = "invalid JSON at byte " + std::to_string(pos) + ": " + ex.what();
        return false;
    }

    Json root;
    std::string error_;

private:
    bool refuse(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }
    // Puts a value into the innermost open container and returns its final address. The pointers
    // in stack_ stay valid because a container grows only while it is innermost, so a reallocation
    // never moves a child that is still open.
    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // The key is used up here, before a nested object's own keys overwrite pending_key_.
        Json& slot = parent[pending_key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v) {
        // Counts open containers, not scalars: with a limit of 1, [1] passes and [[1]] is refused.
        if (stack_.size() >= max_depth_) return refuse("JSON nested too deeply");
        stack_.push_back(place(std::move(v)));
        return true;
    }

    std::size_t max_depth_;
    std::vector<Json*> stack_;
    std::vector<std::set<std::string>> keys_;
    std::string pending_key_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text, std::size_t max_depth) {
    StrictSax sax(max_depth);
    bool ok = false;
    try {
        // The final true makes anything but whitespace after the value an error.
        ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& e) {
        return fail(std::string("invalid JSON: ") + e.what());
    }
    if (!ok) return fail(sax.error_.empty() ? std::string("invalid JSON") : sax.error_);
    // The explicit move is needed because a member is not moved implicitly on return.
    return std::move(sax.root);
}

bool has_only_keys(const Json& obj, std::initializer_list<std::string_view> allowed) {
    if (!obj.is_object()) return false;
    for (const auto& [k, v] : obj.items()) {
        bool known = false;
        for (auto a : allowed) known = known || (k == a);
        if (!known) return false;
    }
    return true;
}

bool has_exact_keys(const Json& obj, std::initializer_list<std::string_view> keys) {
    // First no unknown key, then below no missing one: {"a":1} against a and b passes here and
    // fails at b.
    if (!has_only_keys(obj, keys)) return false;
    for (auto k : keys)
        if (!obj.contains(k)) return false;
    return true;
}

std::optional<std::string> json_string(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> json_bool(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::int64_t> json_int(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    // is_number_integer() is also true for unsigned values, hence the second test. The parser
    // stores 5 as unsigned and -5 as signed, so both branches are needed. 9223372036854775808
    // exceeds INT64_MAX and gives nullopt, as does 1.0, which is a float.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> json_u32(const Json& obj, std::string_view key) {
    auto v = json_int(obj, key);
    // Checked in 64 bits before narrowing, so 4294967296 gives nullopt instead of wrapping to 0.
    if (!v || *v < 0 || *v > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::string json_dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string json_dump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

namespace {
template <class J>
std::optional<std::string> dump_strict(const J& value) {
    try {
        // By default dump() throws on invalid UTF-8, which becomes nullopt here.
        return value.dump();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
}  // namespace

std::optional<std::string> json_dump_strict(const Json& value) { return dump_strict(value); }
std::optional<std::string> json_dump_strict(const OrderedJson& value) { return dump_strict(value); }

}  // namespace zanvo
