#include "platform/badge.hpp"

#include "config/app_identity.hpp"

#include <gio/gio.h>

#include <string>

namespace vorn {
namespace {

// Docks and panels that show counts listen for this signal from any sender on the session bus;
// they match it to the desktop entry named in the first argument.
class LauncherBadge final : public Badge {
 public:
  void show(std::uint32_t count) override {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    const std::string entry = "application://" + std::string(config::bundle_id) + ".desktop";
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    g_dbus_connection_emit_signal(bus, nullptr, "/tech/molvari/vorn/desktop", "com.canonical.Unity.LauncherEntry",
                                  "Update", g_variant_new("(sa{sv})", entry.c_str(), &properties), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
};

}  // namespace

std::shared_ptr<Badge> make_launcher_badge() { return std::make_shared<LauncherBadge>(); }

}  // namespace vorn
