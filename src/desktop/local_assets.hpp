#pragma once
// The local application origin answered from the embedded asset table. The root path is the
// chat client, as "/index.html" is.
#include "context/asset_table.hpp"
#include "host/backend.hpp"

namespace zanvo::desktop {

class LocalAssets final : public host::AssetSource {
public:
    explicit LocalAssets(const AssetTable& table) : table_(table) {}
    std::optional<std::string> read(std::string_view path) const override {
        return table_.read(path == "/" ? std::string_view("/index.html") : path);
    }
    std::string content_type(std::string_view path) const override {
        return std::string(content_type_for(path == "/" ? std::string_view("/index.html") : path));
    }

private:
    const AssetTable& table_;
};

}  // namespace zanvo::desktop
