// The phones menu that the top bar's connection pill opens, and its
// "Connect by IP address" form.
#pragma once

#include "apps/window/bar/connection_model.hpp"
#include "receiver/engine/engine.hpp"

#include <optional>
#include <string>

namespace vantorel {

class ScreenState;

namespace controls {

// The whole menu: header, one row per phone (or the placeholder), the
// "Disconnected" line and the collapsing address section.
void phones_section(ScreenState& app, const EngineStatus& status);
// The placeholder row while nothing is found.
void looking_for_phones();
// One row: dot, name and its button (or spinner). `index` keeps the ids of
// two phones of the same name apart.
void phone_row(const Engine& engine, const PhoneRow& row, int index);
// The address form's body (hint, field and button, error line).
void manual_connect_section(const Engine& engine, std::string& address_text,
                            std::optional<std::string>& address_error);
// The field and the Connect button; a click reads the address.
void manual_connect_form(const Engine& engine, std::string& address_text,
                         std::optional<std::string>& address_error);

}  // namespace controls
}  // namespace vantorel
