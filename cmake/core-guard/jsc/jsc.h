#error "core sources may not include GTK, GLib or WebKit headers: that belongs in src/shell/gtk"
