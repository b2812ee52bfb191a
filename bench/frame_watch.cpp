// Watches an X display for the benchmarks' start-up figure. After printing
// "ready" it waits for a top-level window of the given size to be mapped
// ("map T ID"), then reads that window's own pixels over and over and keeps each
// distinct picture. At the end (standard input closed, or the given seconds
// over) it prints one line per picture: "frame T LIT SAME ALL", where LIT counts
// pixels that are not fully transparent black, SAME counts pixels equal to the
// last picture and ALL is the picture's pixel count. All times are on the monotonic clock the
// scripts share.
//
//   frame_watch WIDTH HEIGHT SECONDS
//
// The window itself is read, not the root: under a compositor the root's
// picture of a 32-bit window is undefined, while the window's own pixels are
// exactly what the program handed to the X server.
//
// WIDTH and HEIGHT 0 take the first top-level window of at least 100x100 of any
// size (a peer whose window size is its own), read at its current size.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

std::vector<unsigned long> grab(Display* dpy, Window win, int w, int h) {
  std::vector<unsigned long> px;
  XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  if (img == nullptr) return px;
  px.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) px.push_back(XGetPixel(img, col, row));
  XDestroyImage(img);
  return px;
}

struct Frame {
  double t;
  long lit;
  int w, h;
  std::vector<unsigned long> px;
};

bool stdin_closed() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, 2) <= 0) return false;
  char buf[64];
  return read(STDIN_FILENO, buf, sizeof buf) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s WIDTH HEIGHT SECONDS\n", argv[0]);
    return 2;
  }
  int w = atoi(argv[1]), h = atoi(argv[2]);
  const bool any_size = w == 0 && h == 0;
  const double end = now() + atof(argv[3]);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    fprintf(stderr, "frame_watch: cannot open display\n");
    return 1;
  }
  // The window may go away under us; a failed read just gives no picture.
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  printf("ready %.6f\n", now());
  fflush(stdout);

  Window target = 0;
  std::vector<Frame> frames;
  const size_t max_frames = 400;
  bool closed = false;
  while (!closed && now() < end) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != MapNotify || target != 0) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, ev.xmap.window, &a)) continue;
      if (any_size ? a.width >= 100 && a.height >= 100 : a.width == w && a.height == h) {
        target = ev.xmap.window;
        printf("map %.6f 0x%lx\n", now(), target);
        fflush(stdout);
      }
    }
    if (target != 0) {
      const double t = now();
      XWindowAttributes a;
      if (any_size && XGetWindowAttributes(dpy, target, &a)) {
        w = a.width;
        h = a.height;
      }
      std::vector<unsigned long> px = grab(dpy, target, w, h);
      if (!px.empty() && (frames.empty() || px != frames.back().px) && frames.size() < max_frames) {
        long lit = 0;
        for (unsigned long p : px) lit += p != 0;
        frames.push_back({t, lit, w, h, std::move(px)});
      }
    }
    closed = stdin_closed();
  }
  const char* dump = getenv("FRAME_WATCH_DUMP");
  int n = 0;
  for (const Frame& f : frames) {
    if (dump != nullptr) {
      // Debugging aid: each picture as a PPM file in that folder.
      char name[4096];
      snprintf(name, sizeof name, "%s/frame-%03d.ppm", dump, n++);
      if (FILE* out = fopen(name, "wb")) {
        fprintf(out, "P6 %d %d 255\n", f.w, f.h);
        for (unsigned long p : f.px) {
          const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                                        static_cast<unsigned char>(p >> 8),
                                        static_cast<unsigned char>(p)};
          fwrite(rgb, 1, 3, out);
        }
        fclose(out);
      }
    }
    // Pictures of another size than the last share no pixels with it.
    long same = 0;
    if (f.px.size() == frames.back().px.size())
      for (size_t i = 0; i < f.px.size(); ++i) same += f.px[i] == frames.back().px[i];
    printf("frame %.6f %ld %ld %ld\n", f.t, f.lit, same, static_cast<long>(f.px.size()));
  }
  fflush(stdout);
  XCloseDisplay(dpy);
  return 0;
}
