#pragma once
// Where the other subsystems plug into the shell's assembly. configure_builder calls these in
// the fixed order below; each one attaches its subsystem's managed state or service to the
// builder (builder.manage<T>(...), builder.service(...)). They do nothing until the subsystem
// exists: a subsystem fills in its function in extensions.cpp.
#include "desktop/app.hpp"

namespace zanvo::desktop {

void manage_download(Builder& builder);          // the managed state `Download`, empty
void add_updater_service(Builder& builder);      // from the configuration's updater settings
void add_notification_service(Builder& builder); // system notifications
void manage_push(Builder& builder);              // the managed state `Push`, no receiver
void manage_call(Builder& builder);              // the managed state `Call`, no call
void add_global_shortcut_service(Builder& builder);  // no shortcut, no handler of its own

// Stops the push receiver this instance started and gives the consent a new generation.
void pause_push(App& app);

}  // namespace zanvo::desktop
