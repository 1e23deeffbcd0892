// The app's own pages: the URI scheme kesa-ui, host localhost, answered from files built into
// the executable, every answer with the local pages' content security policy.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace kesa::shell {
// Generated from web/pages/ at build time: the file's bytes, or a view with a null data pointer.
std::string_view ui_file(std::string_view path);
}  // namespace kesa::shell

namespace kesa::shell::gtk {

using LocalFiles = std::function<std::string_view(std::string_view path)>;

// The MIME type a local file is served with, by its extension.
std::string_view mime_type(std::string_view path);

// Registers the scheme on the context; the lookup lives as long as the context.
void register_local_scheme(WebKitWebContext* context, LocalFiles files);

// The address of a local page ("bar.html" gives kesa-ui://localhost/bar.html).
std::string local_url(std::string_view page);

}  // namespace kesa::shell::gtk
