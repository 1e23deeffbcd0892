// Who the app is to the desktop: the program name and class its windows carry (so task
// switchers and Wayland find the desktop entry named after the app id), and its icons.
#pragma once

#include <string>
#include <string_view>

namespace kesa::shell {
// Generated from icons/hicolor at build time: "48x48/apps/kesa.png" and the like.
std::string_view icon_file(std::string_view path);
}  // namespace kesa::shell

namespace kesa::shell::gtk {

// Before GTK is initialised: the program name every window's class is made from.
void set_program_name(const std::string& app_id);
// After: the class of every window, and the icons every window shows, at each size built in.
void set_identity(const std::string& app_id);

}  // namespace kesa::shell::gtk
