/*
 * Turns the tray's flat list of MenuEntry into the GVariants that com.canonical.dbusmenu calls
 * for. layout() builds the tree and takes each item's dictionary from properties(); both find an
 * entry by its id through entry_of(). They keep no state and read the menu afresh at each call, so
 * a changed label shows in the next answer. kInterfaceXml declares the interface under which the
 * caller exports the answers.
 */
#include "platform/tray/dbus_menu.hpp"

#include <algorithm>

namespace vantorel::tray_icon::dbusmenu {

// GDBus checks incoming arguments against these signatures before a handler sees them, so a change
// here needs the same change where the calls are unpacked and answered.
const char* const kInterfaceXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// With 3 entries, ids 1 to 3 give 0 to 2, while 0, 4 and negative ids give nothing.
std::optional<size_t> entry_of(int32_t id, size_t count) {
    if (id < 1 || static_cast<size_t>(id) > count) return std::nullopt;
    return static_cast<size_t>(id - 1);
}

// An unknown id gives an empty dictionary, not an error, so a caller that must tell the two apart
// asks entry_of() first. Labels have to be valid UTF-8, as g_variant_new_string() demands.
GVariant* properties(const std::vector<MenuEntry>& menu, int32_t id, const std::vector<std::string>& names) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    const auto wanted = [&](const char* name) {
        return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
    };
    if (id == 0) {
        if (wanted("children-display")) {
            g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
        }
    } else if (auto entry = entry_of(id, menu.size())) {
        const MenuEntry& e = menu[*entry];
        // A separator carries only its type; its label and enabled state are not sent.
        if (e.separator) {
            if (wanted("type")) g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
        } else {
            if (wanted("label")) {
                g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(e.label.c_str()));
            }
            if (wanted("enabled")) g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
        }
    }
    return g_variant_builder_end(&builder);
}

GVariant* layout(const std::vector<MenuEntry>& menu, int32_t parent, int32_t depth,
                 const std::vector<std::string>& names) {
    // Checked before the builder is set up, so this return leaves nothing to clear.
    if (parent != 0 && !entry_of(parent, menu.size())) return nullptr;
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children, and they have none of their own, so any depth but 0 (1, 2 or -1)
    // gives the same full list.
    if (parent == 0 && depth != 0) {
        for (size_t i = 0; i < menu.size(); ++i) {
            GVariant* child = layout(menu, static_cast<int32_t>(i + 1), 0, names);
            g_variant_builder_add(&children, "v", child);
        }
    }
    return g_variant_new("(i@a{sv}av)", parent, properties(menu, parent, names), &children);
}

std::vector<std::string> strings(GVariant* as) {
    std::vector<std::string> out;
    gsize count = 0;
    const gchar** items = g_variant_get_strv(as, &count);
    for (gsize i = 0; i < count; ++i) out.emplace_back(items[i]);
    // The array is ours but its strings belong to `as`, so they are copied above and only the
    // array is freed.
    g_free(static_cast<gpointer>(items));
    return out;
}

}  // namespace vantorel::tray_icon::dbusmenu
