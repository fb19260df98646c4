#pragma once
// The UI engine's value: what method calls carry and results return.
// A map keeps its entries in insertion order; its keys may be any value, not only
// strings, because the engine's standard codec can carry such maps.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::ui_engine {

class Value;
using List = std::vector<Value>;
using Map = std::vector<std::pair<Value, Value>>;

class Value {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Map>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : storage_(b) {}
    Value(int i) : storage_(std::int64_t{i}) {}
    Value(std::int64_t i) : storage_(i) {}
    Value(double d) : storage_(d) {}
    Value(const char* s) : storage_(std::string(s)) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(List l) : storage_(std::move(l)) {}
    Value(Map m) : storage_(std::move(m)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
    bool isBool() const { return std::holds_alternative<bool>(storage_); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(storage_); }
    bool isDouble() const { return std::holds_alternative<double>(storage_); }
    bool isString() const { return std::holds_alternative<std::string>(storage_); }
    bool isList() const { return std::holds_alternative<List>(storage_); }
    bool isMap() const { return std::holds_alternative<Map>(storage_); }

    bool asBool() const { return std::get<bool>(storage_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(storage_); }
    double asDouble() const { return std::get<double>(storage_); }
    const std::string& asString() const { return std::get<std::string>(storage_); }
    const List& asList() const { return std::get<List>(storage_); }
    const Map& asMap() const { return std::get<Map>(storage_); }

    // For a map: the value stored under the string key, or nullptr.
    const Value* find(std::string_view key) const;

    const Storage& storage() const { return storage_; }
    friend bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

private:
    Storage storage_;
};

// A short human-readable rendering, for test failure messages.
std::string describe(const Value& v);

}  // namespace platform::ui_engine
