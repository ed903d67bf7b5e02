// Record descriptors: how a C++ struct maps to JSON, as a table of fields.
//
// A record is read from a JSON object (keys matched exactly; unknown keys
// skipped; a repeated known key refused; missing fields checked in declared
// order) or from a JSON array (elements are the fields in declared order;
// missing trailing fields take their defaults where they have one).
//
//   template <> struct json::RecordTraits<Format> {
//       static constexpr std::string_view name = "struct Format";
//       static constexpr std::string_view array_text = "struct Format with 3 elements";
//       static constexpr auto fields = std::array{
//           json::field<&Format::width>("width", json::Presence::required), ...};
//   };
//
// Defaults are the struct's member initialisers: a defaulted field that is not
// given is left as it is.
#pragma once

#include "core/json/parser.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantorel::json {

enum class Presence {
    required,   // missing key: "missing field `x`"
    defaulted,  // missing key: keeps its default
    optional,   // std::optional: missing key or null gives nothing
};

template <class R>
struct FieldDesc {
    std::string_view key;
    Presence presence;
    bool (*read)(Parser&, R&);
};

template <class R>
struct RecordTraits;  // specialised per record

template <class R>
concept Record = requires {
    RecordTraits<R>::name;
    RecordTraits<R>::fields;
};

// Typed value readers. The names of the expectations are the texts of the
// type errors ("invalid type: string \"x\", expected u32").
bool read_value(Parser& p, uint32_t& out);
bool read_value(Parser& p, uint64_t& out);
bool read_value(Parser& p, double& out);
bool read_value(Parser& p, bool& out);
bool read_value(Parser& p, std::string& out);
template <class T>
bool read_value(Parser& p, std::vector<T>& out);
template <class T>
bool read_value(Parser& p, std::optional<T>& out);
template <Record R>
bool read_value(Parser& p, R& out);

namespace detail {

template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
    using owner = C;
    using type = T;
};

template <auto Member>
bool read_member(Parser& p, typename member_traits<decltype(Member)>::owner& record) {
    return read_value(p, record.*Member);
}

template <class R>
bool read_record_array(Parser& p, R& out) {
    constexpr auto& fields = RecordTraits<R>::fields;
    bool first = true;
    size_t i = 0;
    for (; i < fields.size(); ++i) {
        bool has = false;
        if (!p.array_has_next(first, has)) return false;
        if (!has) break;
        if (!fields[i].read(p, out)) return false;
    }
    for (size_t j = i; j < fields.size(); ++j) {
        if (fields[j].presence != Presence::defaulted) {
            return p.fail("invalid length " + std::to_string(j) + ", expected " +
                          std::string(RecordTraits<R>::array_text));
        }
    }
    return true;
}

template <class R>
bool read_record_object(Parser& p, R& out) {
    constexpr auto& fields = RecordTraits<R>::fields;
    std::array<bool, RecordTraits<R>::fields.size()> seen{};
    bool first = true;
    std::string key;
    for (;;) {
        bool has = false;
        if (!p.object_next_key(first, has, key)) return false;
        if (!has) break;
        size_t index = fields.size();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key == key) {
                index = i;
                break;
            }
        }
        if (index < fields.size() && seen[index]) return p.fail("duplicate field `" + key + "`");
        if (!p.object_colon()) return false;
        if (index == fields.size()) {
            if (!p.skip_value()) return false;
            continue;
        }
        seen[index] = true;
        if (!fields[index].read(p, out)) return false;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].presence == Presence::required) {
            return p.fail("missing field `" + std::string(fields[i].key) + "`");
        }
    }
    return true;
}

}  // namespace detail

template <auto Member>
constexpr FieldDesc<typename detail::member_traits<decltype(Member)>::owner> field(std::string_view key,
                                                                                  Presence presence) {
    return {key, presence, &detail::read_member<Member>};
}

template <class T>
bool read_value(Parser& p, std::vector<T>& out) {
    const auto c = p.peek();
    if (!c) return p.fail("EOF while parsing a value");
    if (*c != '[') return p.fail_invalid_type("a sequence");
    if (!p.enter()) return false;
    p.eat();
    out.clear();
    bool first = true;
    for (;;) {
        bool has = false;
        if (!p.array_has_next(first, has)) return false;
        if (!has) break;
        T element{};
        if (!read_value(p, element)) return false;
        out.push_back(std::move(element));
    }
    p.leave();
    return p.array_end();
}

template <class T>
bool read_value(Parser& p, std::optional<T>& out) {
    const auto c = p.peek();
    if (c && *c == 'n') {
        if (!p.parse_literal("null")) return false;
        out.reset();
        return true;
    }
    T value{};
    if (!read_value(p, value)) return false;
    out = std::move(value);
    return true;
}

template <Record R>
bool read_value(Parser& p, R& out) {
    const auto c = p.peek();
    if (!c) return p.fail("EOF while parsing a value");
    if (*c == '[') {
        if (!p.enter()) return false;
        p.eat();
        if (!detail::read_record_array(p, out)) return false;
        p.leave();
        return p.array_end();
    }
    if (*c == '{') {
        if (!p.enter()) return false;
        p.eat();
        if (!detail::read_record_object(p, out)) return false;
        p.leave();
        return p.object_end();
    }
    return p.fail_invalid_type(RecordTraits<R>::name);
}

// Reads one whole JSON text as a record: the record, then only white space.
// A failure gives the message with its position, "missing field `name` at
// line 1 column 14".
template <Record R>
Result<R> read_document(std::string_view text) {
    Parser p(text);
    R record{};
    if (!read_value(p, record) || !p.finish()) return Error(p.error().text(), ErrorKind::invalid_data);
    return record;
}

}  // namespace vantorel::json
