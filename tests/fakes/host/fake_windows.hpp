#pragma once
// Windows and web views that record what was asked of them. Every operation can be made to
// fail; close requests and page invokes are simulated by the test.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/window.hpp"

namespace zanvo::fakes {

class FakeWebView final : public host::WebView {
public:
    std::optional<std::string> current_url() const override { return url; }
    Status load(const std::string& page) override {
        calls.push_back("load");
        loads.push_back(page);
        url = "quelt://localhost/" + page;
        return {};
    }
    Status eval(const std::string& script) override {
        calls.push_back("eval");
        if (fail_eval) return fail("eval failed");
        scripts.push_back(script);
        return {};
    }
    Status show() override {
        calls.push_back("show");
        if (fail_show) return fail("show failed");
        visible = true;
        return {};
    }
    Status hide() override {
        calls.push_back("hide");
        if (fail_hide) return fail("hide failed");
        visible = false;
        return {};
    }
    void set_memory_hint(bool low) override { memory_hints.push_back(low); }

    std::optional<std::string> url;
    std::vector<std::string> scripts;   // evaluated, in order
    std::vector<std::string> calls;     // "load", "eval", "show", "hide"
    std::vector<std::string> loads;
    std::vector<bool> memory_hints;
    bool visible = true;
    bool fail_eval = false, fail_show = false, fail_hide = false;
};

class FakeWindow final : public host::Window {
public:
    explicit FakeWindow(host::WindowRecord r) : record(std::move(r)) {
        visible = record.visible;
        web.url = "quelt://localhost/" + record.page;
    }

    const std::string& label() const override { return record.label; }
    host::WebView& web_view() override { return web; }
    Status show() override { return step("show", fail_show, [&] { visible = true; }); }
    Status hide() override { return step("hide", fail_hide, [&] { visible = false; }); }
    Status restore() override { return step("restore", fail_restore, [&] { minimized = false; }); }
    Status focus() override { return step("focus", fail_focus, [&] { focused = true; }); }
    bool is_visible() const override { return visible; }
    bool is_minimized() const override { return minimized; }
    Status set_icon(const host::RgbaImage& image) override {
        return step("set_icon", fail_set_icon, [&] { icons.push_back(image); });
    }
    Status set_title(const std::string& title) override {
        return step("set_title", false, [&] { record.title = title; });
    }
    void set_close_handler(host::CloseHandler handler) override { close_handler = std::move(handler); }
    void destroy() override {
        calls.push_back("destroy");
        destroyed = true;
    }

    // What a close request from the window manager would do: true when the window closed.
    bool request_close() {
        if (close_handler && close_handler() == host::CloseDecision::Cancel) return false;
        destroyed = true;
        return true;
    }

    host::WindowRecord record;
    FakeWebView web;
    host::CloseHandler close_handler;
    std::vector<std::string> calls;  // show, hide, restore, focus, set_icon, set_title, destroy
    std::vector<host::RgbaImage> icons;
    bool visible = true, minimized = false, focused = false, destroyed = false;
    bool fail_show = false, fail_hide = false, fail_restore = false, fail_focus = false, fail_set_icon = false;

private:
    template <class F>
    Status step(const char* name, bool failing, F apply) {
        calls.push_back(name);
        if (failing) return fail(std::string(name) + " failed");
        apply();
        return {};
    }
};

class FakeReply final : public host::Reply {
public:
    void resolve(nlohmann::json value) override {
        ++answers;
        if (answers == 1) resolved = std::move(value);
    }
    void reject(std::string message) override {
        ++answers;
        if (answers == 1) rejected = std::move(message);
    }
    int answers = 0;
    std::optional<nlohmann::json> resolved;
    std::optional<std::string> rejected;
};

class FakeWindows final : public host::Windows {
public:
    Result<host::Window*> create(const host::WindowRecord& record) override {
        created.push_back(record.label);
        if (fail_create) return fail(fail_create_message);
        if (get(record.label)) return fail("a window labelled " + record.label + " already exists");
        auto w = std::make_unique<FakeWindow>(record);
        auto* raw = w.get();
        // A destroyed window's label is free again, as on the real host; the old object stays
        // readable for the test.
        if (auto old = windows.find(record.label); old != windows.end()) gone.push_back(std::move(old->second));
        windows[record.label] = std::move(w);
        if (on_create) on_create(*raw);
        return static_cast<host::Window*>(raw);
    }
    host::Window* find(std::string_view label) override { return get(label); }
    void set_invoke_handler(host::InvokeHandler h) override { handler = std::move(h); }

    FakeWindow* get(std::string_view label) {
        auto it = windows.find(std::string(label));
        return it == windows.end() || it->second->destroyed ? nullptr : it->second.get();
    }
    // A window the test places directly, e.g. a mini window as another subsystem would make it.
    FakeWindow& add(const std::string& label, const std::string& url) {
        host::WindowRecord r;
        r.label = label;
        windows[label] = std::make_unique<FakeWindow>(r);
        windows[label]->web.url = url;
        return *windows[label];
    }

    // A page call, as the bridge delivers it.
    std::shared_ptr<FakeReply> invoke(const std::string& command, const std::string& args_json,
                                      host::Caller caller) {
        auto reply = std::make_shared<FakeReply>();
        if (handler) handler(host::Invoke{command, args_json, std::move(caller), reply});
        return reply;
    }

    std::map<std::string, std::unique_ptr<FakeWindow>> windows;
    std::vector<std::unique_ptr<FakeWindow>> gone;  // destroyed, then replaced under their label
    std::vector<std::string> created;
    host::InvokeHandler handler;
    bool fail_create = false;
    // Runs once a window was built, before create returns: what else happens meanwhile.
    std::function<void(FakeWindow&)> on_create;
    std::string fail_create_message = "window could not be built";
};

}  // namespace zanvo::fakes
