// What the window shows of itself before its views have painted: the first screen's mark on the
// app's colour, and a title strip whose buttons already minimise, maximise, close and move the
// window. Drawn by GTK, so it is there from the window's first frame whatever the web engine is
// still doing, and it costs the engine nothing at start-up. The views it stands for are kept
// off the screen meanwhile (the window's business).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "shell/shell.h"

namespace kesa::shell::gtk {

class StandIn {
 public:
  // Main thread. `strip` is the title strip's height in logical pixels; `command` runs a
  // window command ("minimize", "toggle_maximize", "close").
  StandIn(GtkWidget* plane, GtkWindow* window, int strip, Rgba background,
          std::function<void(std::string_view)> command);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  void resize(int width, int height);
  // The title bar's page has loaded: the strip goes.
  void strip_done();
  // The title bar's page is given up: the strip comes back, above everything else.
  void strip_again();
  // The site's first page has painted: the first screen goes.
  void screen_done();
  bool strip_shown() const { return strip_ != nullptr; }
  bool screen_shown() const { return screen_ != nullptr; }

 private:
  static gboolean draw_strip(GtkWidget*, cairo_t*, gpointer);
  static gboolean draw_screen(GtkWidget*, cairo_t*, gpointer);
  static gboolean press_strip(GtkWidget*, GdkEventButton*, gpointer);
  static gboolean breathe(gpointer);
  static gboolean on_slow(gpointer);
  void place();
  void make_strip();
  // The button under x (logical, in the strip), counted from the right: 0 close, 1 maximise,
  // 2 minimise; -1 for none.
  int button_at(double x) const;

  GtkWidget* plane_;
  GtkWindow* window_;
  int strip_height_;
  Rgba background_;
  std::function<void(std::string_view)> command_;
  GtkWidget* strip_ = nullptr;   // owned by the plane while shown
  GtkWidget* screen_ = nullptr;  // owned by the plane while shown
  cairo_path_t* mark_ = nullptr;  // in the mark's own units, 100 wide
  int width_ = 0, height_ = 0;
  gint64 started_ = 0;
  guint breathing_ = 0;
  guint slow_ = 0;
};

}  // namespace kesa::shell::gtk
