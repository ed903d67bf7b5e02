// A generic JSON value, for the few places that read JSON without a fixed
// record (a pong's "t", the effects and scenes of settings.json) or build one
// at run time (pings, the version error). Objects keep their keys sorted;
// a repeated key keeps its last value.
#pragma once

#include "core/json/parser.hpp"
#include "core/json/writer.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorel::json {

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::map<std::string, Value, std::less<>>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(Number n) : v_(n) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}
    static Value unsigned_int(uint64_t v);
    static Value signed_int(int64_t v);
    static Value floating(double v);

    bool is_null() const noexcept { return std::holds_alternative<std::monostate>(v_); }
    const bool* if_bool() const noexcept { return std::get_if<bool>(&v_); }
    const Number* if_number() const noexcept { return std::get_if<Number>(&v_); }
    const std::string* if_string() const noexcept { return std::get_if<std::string>(&v_); }
    const Array* if_array() const noexcept { return std::get_if<Array>(&v_); }
    const Object* if_object() const noexcept { return std::get_if<Object>(&v_); }
    // The member of an object, or nullptr.
    const Value* find(std::string_view key) const;

private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

bool read_value(Parser& p, Value& out);
// One whole JSON text.
Result<Value> parse(std::string_view text);
void write_value(Writer& w, const Value& v);
std::string to_compact(const Value& v);

}  // namespace vantorel::json
