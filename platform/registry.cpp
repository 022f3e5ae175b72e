#include "registry.h"

#include <algorithm>

namespace korvane::platform {

const PropertyValue *findProperty(const Dictionary &dict, const std::string &key)
{
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

bool RegistryEntry::conformsTo(const std::string &cls) const
{
    return className == cls
        || std::find(superclasses.begin(), superclasses.end(), cls) != superclasses.end();
}

void Registry::add(RegistryEntry entry)
{
    const EntryID id = entry.id;
    const EntryID parentID = entry.parent;
    entries_[id] = std::move(entry);
    order_.push_back(id);
    if (parentID != 0) {
        auto it = entries_.find(parentID);
        if (it != entries_.end())
            it->second.children.push_back(id);
    }
}

const RegistryEntry *Registry::entry(EntryID id) const
{
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<EntryID> Registry::matchingClass(const std::string &cls) const
{
    std::vector<EntryID> out;
    for (EntryID id : order_)
        if (entries_.at(id).conformsTo(cls))
            out.push_back(id);
    return out;
}

std::vector<EntryID> Registry::matchingProperties(const Dictionary &match) const
{
    std::vector<EntryID> out;
    for (EntryID id : order_) {
        const auto &props = entries_.at(id).properties;
        bool all = std::all_of(match.begin(), match.end(), [&](const auto &kv) {
            const PropertyValue *v = findProperty(props, kv.first);
            return v && *v == kv.second;
        });
        if (all)
            out.push_back(id);
    }
    return out;
}

std::vector<EntryID> Registry::children(EntryID id) const
{
    const RegistryEntry *e = entry(id);
    return e ? e->children : std::vector<EntryID>{};
}

EntryID Registry::parent(EntryID id) const
{
    const RegistryEntry *e = entry(id);
    return e ? e->parent : 0;
}

}  // namespace korvane::platform
