#pragma once
// Global shortcuts that record what is held and let the test press and release them. Any
// shortcut can be made to fail registration, as when another program holds it.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/hotkeys.hpp"

namespace zanvo::fakes {

class FakeHotkeys final : public host::Hotkeys {
  public:
    Status register_shortcut(const std::string& shortcut, host::ShortcutHandler handler) override {
        calls.push_back("register " + shortcut);
        if (taken.count(shortcut)) return fail("another program holds " + shortcut);
        if (held.count(shortcut)) return fail(shortcut + " is registered already");
        held[shortcut] = std::move(handler);
        return {};
    }
    Status unregister(const std::string& shortcut) override {
        calls.push_back("unregister " + shortcut);
        if (!held.erase(shortcut)) return fail(shortcut + " is not registered");
        return {};
    }
    Status unregister_all() override {
        calls.push_back("unregister_all");
        if (fail_unregister_all) return fail("cannot release");
        held.clear();
        return {};
    }

    // What the window system would report for the shortcut; false when it is not held.
    bool press(const std::string& shortcut) { return fire(shortcut, host::ShortcutState::Pressed); }
    bool release(const std::string& shortcut) {
        return fire(shortcut, host::ShortcutState::Released);
    }

    std::set<std::string> held_names() const {
        std::set<std::string> names;
        for (const auto& [name, handler] : held) names.insert(name);
        return names;
    }

    std::map<std::string, host::ShortcutHandler> held;
    std::set<std::string> taken;  // registration of these fails
    bool fail_unregister_all = false;
    std::vector<std::string> calls;

  private:
    bool fire(const std::string& shortcut, host::ShortcutState state) {
        auto it = held.find(shortcut);
        if (it == held.end()) return false;
        auto handler = it->second;
        if (handler) handler(state);
        return true;
    }
};

}  // namespace zanvo::fakes
