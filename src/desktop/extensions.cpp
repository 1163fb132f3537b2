/*
 * Connects the shell's builder to the call, push and update code, mostly by plain forwarding. The
 * updater also receives three hooks through which it can ask about a call, control it and pause
 * push.
 */
#include "desktop/extensions.hpp"

#include <memory>

#include "call_controls/call.hpp"
#include "call_controls/voice_keys.hpp"
#include "push/chat_command.hpp"
#include "push/push_commands.hpp"
#include "updates/commands.hpp"

namespace zanvo::desktop {

void manage_download(Builder& builder) { updates::manage_download(builder); }

void add_updater_service(Builder& builder) {
    updates::add_updater_service(
        builder, updates::AppHooks{
                     [](App& app) {
                         // Looked up each time the hook runs, because no App exists yet while the
                         // builder is being assembled.
                         auto* call = app.state<call_controls::Call>();
                         // Without the holder nothing can tell whether a call runs: refuse.
                         return call == nullptr || call_controls::has_active_call(*call);
                     },
                     [](App& app, const std::string& word) { call_controls::dispatch_control(app, word); },
                     [](App& app) { pause_push(app); }});
}

void add_notification_service(Builder& builder) { push::add_notification_service(builder); }
void manage_push(Builder& builder) { push::manage_push(builder); }
// This is the instance app.state<call_controls::Call>() returns; managing a second one would leave
// the first in place.
void manage_call(Builder& builder) { builder.manage<call_controls::Call>(std::make_shared<call_controls::Call>()); }
void add_global_shortcut_service(Builder& builder) { call_controls::add_global_shortcut_service(builder); }

void pause_push(App& app) { push::pause_push(app); }

}  // namespace zanvo::desktop
