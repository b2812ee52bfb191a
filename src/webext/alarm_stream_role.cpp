// Loaded by WebKit into the web process, where the page's sound is played through
// GStreamer's pulsesink. The engine names every Web Audio stream "webaudio" on the
// sink's stream-properties, which no environment setting overrides; this marks them
// as the alarm they are instead, so sound servers and desktops that route, duck or
// keep a volume per role treat the ring as an alarm. Every other property the
// engine sets stays as it set it.
#include <gst/gst.h>
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr char kRoleKey[] = "media.role";
constexpr char kRole[] = "alarm";

GObjectSetPropertyFunc pulsesink_set_property = nullptr;
GParamSpec* stream_properties = nullptr;

void set_property_with_role(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  if (pspec != stream_properties) return pulsesink_set_property(object, id, value, pspec);
  const auto* given = static_cast<const GstStructure*>(g_value_get_boxed(value));
  GstStructure* props =
      given != nullptr ? gst_structure_copy(given) : gst_structure_new_empty("stream-properties");
  gst_structure_set(props, kRoleKey, G_TYPE_STRING, kRole, nullptr);
  GValue with_role = G_VALUE_INIT;
  g_value_init(&with_role, GST_TYPE_STRUCTURE);
  g_value_take_boxed(&with_role, props);
  pulsesink_set_property(object, id, &with_role, pspec);
  g_value_unset(&with_role);
}

// Puts our setter in front of pulsesink's own; the class is kept referenced, so
// the change lasts as long as the process.
gboolean mark_alarm_streams(gpointer) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return G_SOURCE_REMOVE;
  GstElementFactory* factory = gst_element_factory_find("pulsesink");
  if (factory == nullptr) return G_SOURCE_REMOVE;
  auto* loaded = GST_ELEMENT_FACTORY(gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)));
  gst_object_unref(factory);
  if (loaded == nullptr) return G_SOURCE_REMOVE;
  const GType type = gst_element_factory_get_element_type(loaded);
  gst_object_unref(loaded);
  if (type == G_TYPE_INVALID) return G_SOURCE_REMOVE;
  auto* klass = G_OBJECT_CLASS(g_type_class_ref(type));
  GParamSpec* pspec = g_object_class_find_property(klass, "stream-properties");
  // Only a property pulsesink itself owns goes through its class's setter.
  if (pspec == nullptr || pspec->owner_type != type || pspec->value_type != GST_TYPE_STRUCTURE ||
      klass->set_property == nullptr || klass->set_property == set_property_with_role)
    return G_SOURCE_REMOVE;
  stream_properties = pspec;
  pulsesink_set_property = klass->set_property;
  klass->set_property = set_property_with_role;
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // After the page's first load steps: the sound is needed minutes later at the
  // earliest, and the sound system's start-up must not hold up the first frame.
  g_idle_add_full(G_PRIORITY_LOW, mark_alarm_streams, nullptr, nullptr);
}
