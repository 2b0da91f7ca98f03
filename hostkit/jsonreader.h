#pragma once
// Reading a parsed JSON document field by field, with the place of every
// value ("links[2].rate") in each error.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostkit/units.h"

namespace sim {

using Json = nlohmann::json;

// Parses JSON text; a syntax error or a key written twice in one object is a
// ScenarioError (the second would otherwise silently replace the first).
Json parseJson(const std::string& text);

// The fields of one JSON object. Keys outside the allowed list are errors,
// reported as soon as the object is opened.
class ObjectReader {
public:
    // `owner` completes the unknown-key message, e.g. "a tcp connection".
    ObjectReader(const Json& value, std::string place, std::initializer_list<std::string_view> keys,
                 std::string_view owner = {});

    const Json* find(std::string_view key) const;
    const Json& need(std::string_view key) const;  // throws "<place>.<key>: missing"
    std::string at(std::string_view key) const;    // the place of a field
    const std::string& place() const { return place_; }

private:
    const Json& value_;
    std::string place_;
};

// Throws "<place>: expected an object, got ..." unless the value is an object.
void requireObject(const Json& value, const std::string& place);

int asInt(const Json& value, const std::string& place);
double asNumber(const Json& value, const std::string& place);
bool asBool(const Json& value, const std::string& place);
std::string asString(const Json& value, const std::string& place);
std::vector<int> asIntArray(const Json& value, const std::string& place);
const Json& asArray(const Json& value, const std::string& place);
// A plain number in the library's unit, or a string with a unit.
double asQuantity(const Json& value, const std::string& place, Quantity quantity);
// A size that is a whole number of bytes and fits 64 bits.
std::int64_t asByteCount(const Json& value, const std::string& place);
// A size that is a whole number of bytes and fits the library's int.
int asBytes(const Json& value, const std::string& place);

std::string indexed(const std::string& place, std::size_t index);  // "links" -> "links[3]"

}  // namespace sim
