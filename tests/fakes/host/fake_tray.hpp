/*
 * The factory hands each tray to its caller but keeps a raw pointer to the latest one, through
 * which the test triggers the callbacks held in the spec. The tray reports its lifetime through a
 * flag in the factory, so the factory must outlive the trays it creates.
 */
#pragma once
// Trays that record their TraySpec and let the test click them and pick menu items.
#include <memory>
#include <string>
#include <vector>

#include "host/tray.hpp"

namespace zanvo::fakes {

class FakeTray final : public host::Tray {
public:
    explicit FakeTray(host::TraySpec s, bool* alive) : spec(std::move(s)), alive_(alive) {
        // The initial icon counts as the first entry: one successful set_icon() after it makes
        // two. A failed set_icon() adds none.
        if (spec.icon) icons.push_back(*spec.icon);
        if (alive_) *alive_ = true;
    }
    ~FakeTray() override {
        if (alive_) *alive_ = false;
    }
    const std::string& id() const override { return spec.id; }
    Status set_icon(const host::RgbaImage& image) override {
        if (fail_set_icon) return fail("tray icon failed");
        icons.push_back(image);
        return {};
    }
    Status set_tooltip(const std::string& text) override {
        // Overwrites the creation value, whereas set_icon() leaves spec.icon unchanged.
        spec.tooltip = text;
        return {};
    }

    void choose(const std::string& item) {
        if (spec.on_menu) spec.on_menu(item);
    }
    void event(const host::TrayEvent& e) {
        if (spec.on_event) spec.on_event(e);
    }

    host::TraySpec spec;
    std::vector<host::RgbaImage> icons;
    bool fail_set_icon = false;

private:
    bool* alive_;
};

class FakeTrayFactory final : public host::TrayFactory {
public:
    Result<std::unique_ptr<host::Tray>> create(host::TraySpec spec) override {
        ++attempts;
        if (unavailable) return fail("no notification area");
        auto tray = std::make_unique<FakeTray>(std::move(spec), &alive);
        // Taken before ownership moves to the caller; a refused create() leaves the previous
        // pointer in place.
        last = tray.get();
        return std::unique_ptr<host::Tray>(std::move(tray));
    }
    bool unavailable = false;
    int attempts = 0;
    FakeTray* last = nullptr;  // valid while alive
    bool alive = false;
};

}  // namespace zanvo::fakes
