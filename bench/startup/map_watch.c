/* Prints the wall-clock millisecond at which the first top-level window of the display is
   mapped, then ends: the same observer for the app and for its baseline. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) return 2;
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  puts("watching");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !event.xmap.override_redirect) {
      struct timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      printf("mapped %lld\n", (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
      fflush(stdout);
      return 0;
    }
  }
}
