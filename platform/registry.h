// The device registry: a tree of entries with 64-bit IDs, class names and typed
// properties, modelled on the IOKit registry. Two backends fill it: the
// simulated chassis (when KORVANE_SIM_DIR names its folder) and Linux sysfs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane::platform {

using EntryID = std::uint64_t;
using Bytes = std::vector<std::uint8_t>;

struct PropertyValue;
using Dictionary = std::map<std::string, PropertyValue>;
using PropertyList = std::vector<PropertyValue>;

// One typed property value: text, integer, bytes, boolean, dictionary or list.
struct PropertyValue {
    std::variant<std::string, std::int64_t, Bytes, bool, Dictionary, PropertyList> value;

    PropertyValue() : value(std::string()) {}
    PropertyValue(const char *s) : value(std::string(s)) {}
    PropertyValue(std::string s) : value(std::move(s)) {}
    PropertyValue(int v) : value(std::int64_t(v)) {}
    PropertyValue(std::int64_t v) : value(v) {}
    PropertyValue(Bytes b) : value(std::move(b)) {}
    PropertyValue(bool b) : value(b) {}
    PropertyValue(Dictionary d) : value(std::move(d)) {}
    PropertyValue(PropertyList l) : value(std::move(l)) {}

    const std::string *text() const { return std::get_if<std::string>(&value); }
    const std::int64_t *integer() const { return std::get_if<std::int64_t>(&value); }
    const Bytes *bytes() const { return std::get_if<Bytes>(&value); }
    const bool *boolean() const { return std::get_if<bool>(&value); }
    const Dictionary *dictionary() const { return std::get_if<Dictionary>(&value); }
    const PropertyList *list() const { return std::get_if<PropertyList>(&value); }

    bool operator==(const PropertyValue &o) const { return value == o.value; }
};

// A logical unit the backend knows of but cannot describe holds the reason in
// this text property; it has no identification and takes no commands.
inline constexpr const char *kUnitProblemProperty = "Unit Problem";

// Looks a key up in a dictionary; nullptr when absent.
const PropertyValue *findProperty(const Dictionary &dict, const std::string &key);

struct RegistryEntry {
    EntryID id = 0;
    std::string className;
    // Class names this entry conforms to besides its own (its superclasses).
    std::vector<std::string> superclasses;
    Dictionary properties;
    EntryID parent = 0;  // 0: attached to the root
    std::vector<EntryID> children;  // in registry order

    bool conformsTo(const std::string &cls) const;
};

// A consistent snapshot of the registry. Entries keep registry order.
class Registry {
public:
    void add(RegistryEntry entry);  // links it below entry.parent

    const RegistryEntry *entry(EntryID id) const;
    // Every entry that conforms to the class, in registry order.
    std::vector<EntryID> matchingClass(const std::string &cls) const;
    // Every entry whose properties hold each key of `match` with an equal value
    // (the IOPropertyMatch rule), in registry order.
    std::vector<EntryID> matchingProperties(const Dictionary &match) const;
    std::vector<EntryID> children(EntryID id) const;
    // 0 when the entry has no parent or does not exist.
    EntryID parent(EntryID id) const;
    const std::vector<EntryID> &order() const { return order_; }

    // What the backend could not describe (a unit whose state cannot be read,
    // a missing chassis), each a line for the user: "drive0: unreadable state
    // file: …". A unit that stands in the registry with a problem carries the
    // same text in its kUnitProblemProperty.
    void addProblem(std::string text) { problems_.push_back(std::move(text)); }
    const std::vector<std::string> &problems() const { return problems_; }

private:
    std::map<EntryID, RegistryEntry> entries_;
    std::vector<EntryID> order_;
    std::vector<std::string> problems_;
};

}  // namespace korvane::platform
