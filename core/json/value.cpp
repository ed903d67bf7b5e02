/*
 * Turns JSON text into a Value tree and a tree back into text. parse() drives the recursive
 * read_value, which picks a branch from the next character and takes its tokens from one shared
 * Parser. A failure is kept in that parser and travels up as false until parse() wraps it in an
 * Error. write_value walks the tree the same way and leaves separators and quoting to the Writer.
 */
#include "core/json/value.hpp"

// GCC 12 reports a bogus "may be used uninitialized" inside std::variant's
// move assignment for this recursive type (GCC bug 105562 and relatives).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace vantorel::json {

Value Value::unsigned_int(uint64_t v) {
    Number n;
    n.kind = Number::Kind::unsigned_int;
    n.u = v;
    return Value(n);
}

// Zero and above go in as unsigned_int, so only negatives get the signed kind here: 5 is stored as
// u = 5, -5 as i = -5.
Value Value::signed_int(int64_t v) {
    if (v >= 0) return unsigned_int(static_cast<uint64_t>(v));
    Number n;
    n.kind = Number::Kind::signed_int;
    n.i = v;
    return Value(n);
}

Value Value::floating(double v) {
    Number n;
    n.kind = Number::Kind::floating;
    n.f = v;
    return Value(n);
}

// A value that is not an object gives nullptr, just as a missing key does. The pointer leads into
// this object's own map, so it must not be used after the member or the whole Value is gone.
const Value* Value::find(std::string_view key) const {
    const auto* object = if_object();
    if (!object) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

// Use `out` only after a true result: the literal branches assign it before the rest of the word
// is checked, the other branches only on success.
bool read_value(Parser& p, Value& out) {
    const auto c = p.peek();
    if (!c) return p.fail("EOF while parsing a value");
    switch (*c) {
        case 'n':
            out = Value();
            return p.parse_literal("null");
        case 't':
            out = Value(true);
            return p.parse_literal("true");
        case 'f':
            out = Value(false);
            return p.parse_literal("false");
        case '"': {
            std::string s;
            if (!p.parse_string(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case '[': {
            if (!p.enter()) return false;
            p.eat();
            Value::Array items;
            bool first = true;
            for (;;) {
                bool has = false;
                // The return value tells of a failure, `has` of a further element. For [] the loop
                // ends on its first pass and items stays empty.
                if (!p.array_has_next(first, has)) return false;
                if (!has) break;
                Value item;
                if (!read_value(p, item)) return false;
                items.push_back(std::move(item));
            }
            p.leave();
            if (!p.array_end()) return false;
            out = Value(std::move(items));
            return true;
        }
        case '{': {
            if (!p.enter()) return false;
            p.eat();
            Value::Object members;
            bool first = true;
            std::string key;
            for (;;) {
                bool has = false;
                if (!p.object_next_key(first, has, key)) return false;
                if (!has) break;
                if (!p.object_colon()) return false;
                Value item;
                if (!read_value(p, item)) return false;
                // A plain insert would keep the first of two equal keys; this way {"a":1,"a":2}
                // gives a = 2. The key is copied, not moved, because the loop uses the same string
                // again.
                members.insert_or_assign(key, std::move(item));
            }
            p.leave();
            if (!p.object_end()) return false;
            out = Value(std::move(members));
            return true;
        }
        default:
            break;
    }
    if (*c == '-' || (*c >= '0' && *c <= '9')) {
        Number n;
        if (!p.parse_number(n)) return false;
        out = Value(n);
        return true;
    }
    return p.fail("expected value");
}

Result<Value> parse(std::string_view text) {
    Parser p(text);
    Value v;
    // finish() is reached only once a whole value was read, so the error is that of the step that
    // failed first.
    if (!read_value(p, v) || !p.finish()) return Error(p.error().text(), ErrorKind::invalid_data);
    return v;
}

void write_value(Writer& w, const Value& v) {
    if (v.is_null()) {
        w.null();
    } else if (const auto* b = v.if_bool()) {
        w.boolean(*b);
    } else if (const auto* n = v.if_number()) {
        switch (n->kind) {
            case Number::Kind::unsigned_int: w.unsigned_number(n->u); break;
            case Number::Kind::signed_int: w.signed_number(n->i); break;
            case Number::Kind::floating: w.double_number(n->f); break;
        }
    } else if (const auto* s = v.if_string()) {
        w.string(*s);
    } else if (const auto* a = v.if_array()) {
        w.begin_array();
        for (const auto& item : *a) write_value(w, item);
        w.end_array();
    } else if (const auto* o = v.if_object()) {
        w.begin_object();
        // The map is walked in key order, not input order: {"b":1,"a":2} comes out as
        // {"a":2,"b":1}.
        for (const auto& [key, item] : *o) {
            w.key(key);
            write_value(w, item);
        }
        w.end_object();
    }
}

std::string to_compact(const Value& v) {
    Writer w;
    write_value(w, v);
    return w.take();
}

}  // namespace vantorel::json
