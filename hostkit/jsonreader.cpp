#include "hostkit/jsonreader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "hostkit/scenario.h"

namespace sim {
namespace {

std::string describe(const Json& value) {
    if (value.is_number()) return value.dump();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_null()) return "null";
    if (value.is_object()) return "an object";
    if (value.is_array()) return "an array";
    return "a string";
}

[[noreturn]] void wrongType(const Json& value, const std::string& place, std::string_view expected) {
    throw ScenarioError(place, "expected " + std::string(expected) + ", got " + describe(value));
}

std::string child(const std::string& place, std::string_view key) {
    return place.empty() ? std::string(key) : place + "." + std::string(key);
}

// Where the parser is: the open objects and arrays, and in each the current
// key or element index.
class ParsePosition {
public:
    void open(bool isObject) { frames_.push_back(Frame{isObject}); }
    void close() { frames_.pop_back(); }
    bool inArray() const { return !frames_.empty() && !frames_.back().isObject; }
    void nextElement() { ++frames_.back().index; }

    // Throws if the key was already written in the open object.
    void enterKey(const std::string& key) {
        Frame& frame = frames_.back();
        if (!frame.keys.insert(key).second)
            throw ScenarioError(child(pathToTop(), key), "key written twice");
        frame.key = key;
    }

    // The place of the value the parser reads next, e.g. when it cannot read it.
    std::string nextValue() const {
        if (frames_.empty()) return "scenario";
        const Frame& frame = frames_.back();
        return frame.isObject ? child(pathToTop(), frame.key) : indexed(pathToTop(), frame.index + 1);
    }

private:
    struct Frame {
        bool isObject;
        std::set<std::string> keys{};
        std::string key{};
        std::size_t index = std::numeric_limits<std::size_t>::max();  // before the first element
    };

    // The place of the innermost open object or array.
    std::string pathToTop() const {
        std::string path;
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i)
            path = frames_[i].isObject ? child(path, frames_[i].key) : indexed(path, frames_[i].index);
        return path;
    }

    std::vector<Frame> frames_;
};

// Builds the document as nlohmann's own reader does, following its events to
// name the place of a repeated key or of a value that cannot be read. (The
// reader's callback form would do as much, but it walks the open array at
// the end of every object in it: quadratic in a list of a million connections.)
class TrackingReader {
public:
    using Builder = nlohmann::detail::json_sax_dom_parser<Json>;
    TrackingReader(Json& document, ParsePosition& position) : builder_(document, true), position_(position) {}

    bool null() { return value() && builder_.null(); }
    bool boolean(bool v) { return value() && builder_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return value() && builder_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return value() && builder_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& text) {
        return value() && builder_.number_float(v, text);
    }
    bool string(std::string& v) { return value() && builder_.string(v); }
    bool binary(Json::binary_t& v) { return value() && builder_.binary(v); }
    bool start_object(std::size_t n) {
        value();
        position_.open(true);
        return builder_.start_object(n);
    }
    bool key(std::string& k) {
        position_.enterKey(k);
        return builder_.key(k);
    }
    bool end_object() {
        position_.close();
        return builder_.end_object();
    }
    bool start_array(std::size_t n) {
        value();
        position_.open(false);
        return builder_.start_array(n);
    }
    bool end_array() {
        position_.close();
        return builder_.end_array();
    }
    // Throws the reader's exception, of its own type (parse_error, out_of_range).
    template <typename Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& error) {
        return builder_.parse_error(at, token, error);
    }

private:
    bool value() {
        if (position_.inArray()) position_.nextElement();
        return true;
    }

    Builder builder_;
    ParsePosition& position_;
};

// The library's message without its "[json.exception.parse_error.101] " tag.
std::string untagged(const Json::exception& error) {
    std::string message = error.what();
    std::size_t tag = message.find("] ");
    return tag == std::string::npos ? message : message.substr(tag + 2);
}

// "number overflow parsing '1e400'" -> "1e400 is out of range".
std::string outOfRange(const Json::exception& error) {
    std::string message = untagged(error);
    std::size_t open = message.find('\'');
    std::size_t close = message.rfind('\'');
    if (open == std::string::npos || close <= open) return message;
    return message.substr(open + 1, close - open - 1) + " is out of range";
}

// A comment where the parser stopped ("//" or "/*"): JSON has none, and
// many editors and other formats do, so it is said plainly with its line.
std::string commentProblem(const std::string& text, std::size_t byte) {
    // The parser stops on the first character it cannot take, the slash.
    std::size_t at = byte == 0 ? 0 : byte - 1;
    if (at + 1 >= text.size() || text[at] != '/' || (text[at + 1] != '/' && text[at + 1] != '*')) return {};
    long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
    return "line " + std::to_string(line) +
           ": a comment, which JSON does not allow (remove it; a note can go in \"name\")";
}

}  // namespace

Json parseJson(const std::string& text) {
    ParsePosition position;
    try {
        Json document;
        TrackingReader reader(document, position);
        Json::sax_parse(text, &reader);
        return document;
    } catch (const Json::parse_error& error) {
        if (std::string comment = commentProblem(text, error.byte); !comment.empty())
            throw ScenarioError("", comment);
        throw ScenarioError("", untagged(error));
    } catch (const Json::out_of_range& error) {
        throw ScenarioError(position.nextValue(), outOfRange(error));
    } catch (const Json::exception& error) {
        throw ScenarioError(position.nextValue(), untagged(error));
    }
}

std::string indexed(const std::string& place, std::size_t index) {
    return place + "[" + std::to_string(index) + "]";
}

void requireObject(const Json& value, const std::string& place) {
    if (!value.is_object()) wrongType(value, place.empty() ? "scenario" : place, "an object");
}

ObjectReader::ObjectReader(const Json& value, std::string place,
                           std::initializer_list<std::string_view> keys, std::string_view owner)
    : value_(value), place_(std::move(place)) {
    requireObject(value_, place_);
    for (const auto& item : value_.items()) {
        bool known = false;
        for (std::string_view key : keys) known = known || key == item.key();
        if (!known)
            throw ScenarioError(at(item.key()), owner.empty() ? "unknown key"
                                                              : "unknown key for " + std::string(owner));
    }
}

const Json* ObjectReader::find(std::string_view key) const {
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
}

const Json& ObjectReader::need(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) throw ScenarioError(at(key), "missing");
    return *value;
}

std::string ObjectReader::at(std::string_view key) const { return child(place_, key); }

int asInt(const Json& value, const std::string& place) {
    if (!value.is_number()) wrongType(value, place, "an integer");
    double number = value.get<double>();
    if (std::trunc(number) != number) wrongType(value, place, "an integer");
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw ScenarioError(place, value.dump() + " is out of range");
    return static_cast<int>(number);
}

double asNumber(const Json& value, const std::string& place) {
    if (!value.is_number()) wrongType(value, place, "a number");
    return value.get<double>();
}

bool asBool(const Json& value, const std::string& place) {
    if (!value.is_boolean()) wrongType(value, place, "true or false");
    return value.get<bool>();
}

std::string asString(const Json& value, const std::string& place) {
    if (!value.is_string()) wrongType(value, place, "a string");
    return value.get<std::string>();
}

const Json& asArray(const Json& value, const std::string& place) {
    if (!value.is_array()) wrongType(value, place, "an array");
    return value;
}

std::vector<int> asIntArray(const Json& value, const std::string& place) {
    std::vector<int> numbers;
    for (std::size_t i = 0; i < asArray(value, place).size(); ++i)
        numbers.push_back(asInt(value[i], indexed(place, i)));
    return numbers;
}

double asQuantity(const Json& value, const std::string& place, Quantity quantity) {
    if (value.is_number()) {
        double number = value.get<double>();
        if (!std::isfinite(number)) throw ScenarioError(place, value.dump() + " is out of range");
        return number;
    }
    if (!value.is_string())
        wrongType(value, place, std::string("a number or a ") + quantityName(quantity) + " string");
    try {
        return parseQuantity(value.get<std::string>(), quantity);
    } catch (const std::invalid_argument& error) {
        throw ScenarioError(place, error.what());
    }
}

std::int64_t asByteCount(const Json& value, const std::string& place) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    auto tooLarge = [&] {
        return ScenarioError(place, value.dump() + " is out of range (at most " +
                                        std::to_string(largest) + " bytes)");
    };
    // An integer literal is taken as written: a double holds every integer only up to 2^53.
    if (value.is_number_unsigned()) {
        auto bytes = value.get<std::uint64_t>();
        if (bytes > static_cast<std::uint64_t>(largest)) throw tooLarge();
        return static_cast<std::int64_t>(bytes);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    double bytes = asQuantity(value, place, Quantity::size);
    if (std::trunc(bytes) != bytes)
        throw ScenarioError(place, value.dump() + " is not a whole number of bytes");
    constexpr double limit = 0x1p63;  // the first double past the largest int64
    if (bytes >= limit || bytes < -limit) throw tooLarge();
    return static_cast<std::int64_t>(bytes);
}

int asBytes(const Json& value, const std::string& place) {
    std::int64_t bytes = asByteCount(value, place);
    if (bytes < std::numeric_limits<int>::min() || bytes > std::numeric_limits<int>::max())
        throw ScenarioError(place, value.dump() + " is out of range (at most 2147483647 bytes)");
    return static_cast<int>(bytes);
}

}  // namespace sim
