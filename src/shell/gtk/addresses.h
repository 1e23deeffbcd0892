// Addresses as the engine hands them over, for the view's files.
#pragma once

#include <string>

namespace kesa::shell::gtk {

std::string scheme_of(const std::string& uri);
bool is_local(const std::string& uri);
// The engine hands back an address as its parser writes it, which may differ in form from ours.
bool same_address(const std::string& a, const std::string& b);

}  // namespace kesa::shell::gtk
