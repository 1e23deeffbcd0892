// The baseline for the start-up benchmark: the least a GTK 3 + WebKitGTK program does to show
// one page in a window. Like the app, it keeps its website data on disk (the engine's default
// context); with --ephemeral it keeps none. Prints the wall-clock millisecond when the page has
// loaded, then ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded %lld\n", now_ms());
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

// minimal_webview URL HOST CERT_PEM_FILE [--ephemeral]
int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "--ephemeral") == 0)) return 2;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = argc == 5 ? webkit_web_context_new_ephemeral() : webkit_web_context_get_default();
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[3], &error);
  if (cert == nullptr) return 3;
  webkit_web_context_allow_tls_certificate_for_host(context, cert, argv[2]);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  // No GPU on the machines this runs on: draw as the app does there.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
