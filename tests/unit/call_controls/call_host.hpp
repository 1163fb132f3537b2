#pragma once
// The host fakes with a `Call` holder and a main window on the application page; commands go
// through the application's own command table, as a page's invoke would.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "call_controls/call.hpp"
#include "desktop/commands.hpp"
#include "fakes/host/fake_host.hpp"

namespace zanvo::call_controls::testing {

inline constexpr const char* kRoom = R"({"name":"Room","muted":false,"speaking":"","count":3})";

inline desktop::ManagedStates with_call(std::shared_ptr<Call> call) {
    desktop::ManagedStates states;
    states.manage<Call>(std::move(call));
    return states;
}

struct CallHost {
    std::shared_ptr<Call> call = std::make_shared<Call>();
    fakes::FakeHost host;
    desktop::App& app = host.app(with_call(call));
    fakes::FakeWindow& main = host.windows.add("main", "quelt://localhost/index.html");

    static host::Caller mini_caller(std::string url = "quelt://localhost/mini.html") {
        return {"mini", url};
    }
    static host::Caller overlay_caller(std::string url = "quelt://localhost/mini.html") {
        return {"overlay", url};
    }

    // Runs the command to its answer, wherever the table places it.
    std::shared_ptr<fakes::FakeReply> invoke(const std::string& name, const std::string& args,
                                             host::Caller caller = fakes::FakeHost::main_caller()) {
        host::Invoke inv{name, args, std::move(caller), std::make_shared<fakes::FakeReply>()};
        auto reply = std::static_pointer_cast<fakes::FakeReply>(inv.reply);
        EXPECT_TRUE(desktop::dispatch(app, inv, desktop::command_table()));
        host.runtime.run_tasks();
        return reply;
    }
    // The answer as text: the JSON value, or "error: <message>".
    std::string answer(const std::string& name, const std::string& args,
                       host::Caller caller = fakes::FakeHost::main_caller()) {
        auto r = invoke(name, args, std::move(caller));
        EXPECT_EQ(r->answers, 1) << name << " " << args;
        if (r->rejected) return "error: " + *r->rejected;
        return r->resolved ? r->resolved->dump() : "<none>";
    }

    void store(const std::string& record_json) {
        ASSERT_TRUE(call->set(*call_state_from_json(Json::parse(record_json))).ok());
    }

    // Control words the main page received so far (posted work is run first).
    std::vector<std::string> words() {
        host.loop.run_pending();
        static constexpr std::string_view prefix =
            R"(window.dispatchEvent(new CustomEvent("zv:control", {detail: )";
        std::vector<std::string> out;
        for (const auto& s : main.web.scripts) {
            if (s.rfind(prefix, 0) != 0 || s.size() < prefix.size() + 3 ||
                s.substr(s.size() - 3) != "}))")
                continue;
            out.push_back(Json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 3))
                              .get<std::string>());
        }
        return out;
    }
};

}  // namespace zanvo::call_controls::testing
