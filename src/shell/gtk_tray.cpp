// The tray: the status-area icon with its menu, built once by the set-up hook, and its drive for
// tests (the menu read back, an item chosen, an icon event sent).
#include <string>
#include <vector>

#include "shell/gtk_shell_impl.hpp"

namespace quor::shell {

core::Status GtkShell::Impl::create_tray(core::TrayContents contents) {
  if (!on_main()) return core::fail("the tray can only be built on the main thread");
  if (indicator) return core::fail("the tray icon exists already");
  tray = std::move(contents);
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return core::fail("failed to create the tray menu");
  for (const auto& entry : tray.menu) {
    GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
    if (!item) return core::fail("failed to create the tray menu item " + entry.id);
    if (!entry.separator) {
      gtk_widget_set_sensitive(item, entry.enabled);
      g_object_set_data_full(G_OBJECT(item), "quor-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quor-id"));
                         if (self->tray.on_menu && id) self->tray.on_menu(*self, id);
                       }),
                       this);
      tray_items[entry.id] = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // The icon is ours, not the desktop theme's: the host looks for the name in our icon folder.
  const std::string theme_path = icon_dir().string();
  indicator = app_indicator_new_with_path(std::string(context.identifier).c_str(), tray.icon.c_str(),
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_path.c_str());
  if (!indicator) return core::fail("failed to create the tray icon");
  app_indicator_set_title(indicator, tray.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // The indicator protocol has no plain click for the program (a host's left click opens the menu,
  // whose first entry brings the window forward); its secondary activation, a middle click on most
  // hosts, chooses that first entry directly.
  for (const auto& entry : tray.menu) {
    if (entry.separator || !entry.enabled) continue;
    app_indicator_set_secondary_activate_target(indicator, tray_items[entry.id]);
    break;
  }
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_menu = menu;
  return {};
}

std::vector<core::TrayMenuEntry> GtkShell::tray_menu_items() const {
  impl_->main_thread.check("GtkShell::tray_menu_items");
  std::vector<core::TrayMenuEntry> items;
  if (!impl_->tray_menu) return items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->tray_menu));
  for (GList* node = children; node; node = node->next) {
    GtkWidget* widget = GTK_WIDGET(node->data);
    core::TrayMenuEntry entry;
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      entry.separator = true;
    } else {
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "quor-id"));
      entry.id = id ? id : "";
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
      entry.text = label ? label : "";
      entry.enabled = gtk_widget_get_sensitive(widget);
    }
    items.push_back(entry);
  }
  g_list_free(children);
  return items;
}

bool GtkShell::activate_tray_item(const std::string& id) {
  impl_->main_thread.check("GtkShell::activate_tray_item");
  auto it = impl_->tray_items.find(id);
  // A disabled item cannot be chosen.
  if (it == impl_->tray_items.end() || !gtk_widget_get_sensitive(it->second)) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
  return true;
}

void GtkShell::send_tray_icon_event(const core::TrayIconEvent& event) {
  impl_->main_thread.check("GtkShell::send_tray_icon_event");
  if (impl_->tray.on_icon_event) impl_->tray.on_icon_event(*impl_, event);
}

GtkShell::TrayIcon GtkShell::tray_icon() const {
  impl_->main_thread.check("GtkShell::tray_icon");
  TrayIcon icon;
  if (!impl_->indicator) return icon;
  const char* name = app_indicator_get_icon(impl_->indicator);
  const char* path = app_indicator_get_icon_theme_path(impl_->indicator);
  icon.name = name ? name : "";
  icon.theme_path = path ? path : "";
  if (GtkWidget* target = app_indicator_get_secondary_activate_target(impl_->indicator)) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(target), "quor-id"));
    icon.secondary_target = id ? id : "";
  }
  return icon;
}

}  // namespace quor::shell
