/*
 * Keeps one descriptor per work type and finds it by type or by --add-work name. Registration
 * fills a slot in a deque and lists the slot's address in a separate order vector, so pointers
 * from the lookups survive later registrations. The search that runs sits beside the descriptor in
 * an atomic and can be swapped on its own.
 */
#include "core/workkind.h"

#include <atomic>
#include <deque>

namespace isopow {

namespace {

struct RegisteredKind {
    WorkKind kind;
    // What runs the lines now: the kind's search, or what replaced it.
    std::atomic<SearchEntry> entry{nullptr};
};

struct Registry {
    std::deque<RegisteredKind> kinds;  // stays in place as kinds are added
    std::vector<const WorkKind*> order;
};

// Never destroyed: a thread that is still ending as the program exits may
// read it.
Registry& Kinds() {
    static Registry& registry = *new Registry;
    return registry;
}

RegisteredKind* Find(int32_t type) {
    for (RegisteredKind& k : Kinds().kinds)
        if (k.kind.type == type) return &k;
    return nullptr;
}

}  // namespace

void RegisterWorkKind(const WorkKind& kind) {
    RegisteredKind* slot = Find(kind.type);
    if (!slot) {
        Registry& registry = Kinds();
        slot = &registry.kinds.emplace_back();
        registry.order.push_back(&slot->kind);
    }
    // The copy overwrites the slot, so pointers given out earlier now read the new descriptor, and
    // its place in the order stays.
    slot->kind = kind;
    slot->entry = kind.entry;
}

const WorkKind* FindWorkKind(int32_t type) {
    const RegisteredKind* slot = Find(type);
    return slot ? &slot->kind : nullptr;
}

const WorkKind* FindAddWorkKind(std::string_view name) {
    for (const WorkKind* kind : Kinds().order)
        if (kind->addWorkName && name == kind->addWorkName) return kind;
    return nullptr;
}

std::span<const WorkKind* const> WorkKinds() { return Kinds().order; }

void RegisterSearch(int type, SearchEntry entry) {
    // Only the atomic changes: kind.entry in the descriptor keeps the search it was registered
    // with.
    if (RegisteredKind* slot = Find(type)) slot->entry = entry;
}

SearchEntry RegisteredSearch(int type) {
    const RegisteredKind* slot = Find(type);
    return slot ? slot->entry.load() : nullptr;
}

IdentityShape VariantShapeOf(int32_t type, int32_t variant) {
    const WorkKind* kind = FindWorkKind(type);
    return kind && kind->shape ? kind->shape(variant) : IdentityShape{0, 0, 0};
}

std::string NumberLine(const char* keyword, std::initializer_list<uint32_t> values) {
    std::string line = std::string(keyword) + "=";
    bool first = true;
    // SUM with {5, 1, 9} gives "SUM=5,1,9"; an empty list leaves just "SUM=".
    for (const uint32_t v : values) {
        if (!first) line += ',';
        line += std::to_string(v);
        first = false;
    }
    return line;
}

}  // namespace isopow
