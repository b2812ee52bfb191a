#include "linux/sound_output.hpp"

#include <gst/gst.h>

#include <string_view>

namespace sunhollow {

namespace {

// Sinks that take the sound and play it nowhere.
bool is_silent_sink(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr) return true;
  const std::string_view name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
  return name == "fakesink" || name == "fakeaudiosink";
}

}  // namespace

bool has_sound_output() {
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    g_clear_error(&error);
    return false;
  }
  GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
  if (sink == nullptr) return false;
  gst_object_ref_sink(sink);

  bool found = false;
  // At READY the sink has chosen and opened its child: the first real sink
  // that opens, or a placeholder that discards everything.
  if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE &&
      GST_IS_BIN(sink)) {
    GstIterator* children = gst_bin_iterate_elements(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
      switch (gst_iterator_next(children, &item)) {
        case GST_ITERATOR_OK:
          if (!is_silent_sink(GST_ELEMENT(g_value_get_object(&item)))) found = true;
          g_value_reset(&item);
          break;
        case GST_ITERATOR_RESYNC:
          found = false;
          gst_iterator_resync(children);
          break;
        case GST_ITERATOR_ERROR:
        case GST_ITERATOR_DONE:
          done = true;
          break;
      }
    }
    g_value_unset(&item);
    gst_iterator_free(children);
  }
  gst_element_set_state(sink, GST_STATE_NULL);
  gst_object_unref(sink);
  return found;
}

}  // namespace sunhollow
