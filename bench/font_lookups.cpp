// Counts the engine's font lookups for the start-up figure's font-list
// experiments. Preloaded into the bare window (LD_PRELOAD; the web process
// inherits it), it wraps the fontconfig calls a font-family lookup makes and
// appends one line per call to FONT_LOOKUPS_OUT.PID: "NAME MS FAMILY", MS being
// the time spent inside the call. Counts do not move with the machine's load the
// way start-up times do.

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

FILE* out() {
  static FILE* file = [] {
    const char* base = getenv("FONT_LOOKUPS_OUT");
    if (!base) return static_cast<FILE*>(nullptr);
    char path[512];
    snprintf(path, sizeof path, "%s.%d", base, static_cast<int>(getpid()));
    return fopen(path, "w");
  }();
  return file;
}

void note(const char* name, double ms, FcPattern* pattern) {
  FILE* f = out();
  if (!f) return;
  FcChar8* family = nullptr;
  if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) != FcResultMatch) family = nullptr;
  fprintf(f, "%s %.4f %s\n", name, ms, family ? reinterpret_cast<const char*>(family) : "-");
  fflush(f);
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

FcPattern* FcFontMatch(FcConfig* config, FcPattern* p, FcResult* result) {
  static auto fn = real<FcPattern* (*)(FcConfig*, FcPattern*, FcResult*)>("FcFontMatch");
  double start = now_ms();
  FcPattern* r = fn(config, p, result);
  note("FcFontMatch", now_ms() - start, p);
  return r;
}

FcPattern* FcFontSetMatch(FcConfig* config, FcFontSet** sets, int n, FcPattern* p,
                          FcResult* result) {
  static auto fn =
      real<FcPattern* (*)(FcConfig*, FcFontSet**, int, FcPattern*, FcResult*)>("FcFontSetMatch");
  double start = now_ms();
  FcPattern* r = fn(config, sets, n, p, result);
  note("FcFontSetMatch", now_ms() - start, p);
  return r;
}

FcFontSet* FcFontSort(FcConfig* config, FcPattern* p, FcBool trim, FcCharSet** csp,
                      FcResult* result) {
  static auto fn =
      real<FcFontSet* (*)(FcConfig*, FcPattern*, FcBool, FcCharSet**, FcResult*)>("FcFontSort");
  double start = now_ms();
  FcFontSet* r = fn(config, p, trim, csp, result);
  note("FcFontSort", now_ms() - start, p);
  return r;
}

FcBool FcConfigSubstitute(FcConfig* config, FcPattern* p, FcMatchKind kind) {
  static auto fn = real<FcBool (*)(FcConfig*, FcPattern*, FcMatchKind)>("FcConfigSubstitute");
  double start = now_ms();
  FcBool r = fn(config, p, kind);
  note("FcConfigSubstitute", now_ms() - start, p);
  return r;
}

}  // extern "C"
