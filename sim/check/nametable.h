// nametable.h - the checker's memory of names: what it knows of each file
// place or key an earlier line named, looked up in time that does not grow
// with what it holds, whatever names a list chooses.
//
//   NameHash    a name's hash under keys drawn at random once a process
//   NameTable   names and their values in one open-addressing table:
//               a lookup reads one run of control bytes, a slot only where
//               their tag agrees, and a name itself only where the hashes do
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace listcheck {

// Two UTF-16 units make a 32-bit word; the sum of each word times its own
// random 64-bit key, shifted down, is the multiply-shift hash of a vector,
// which spreads any set of names chosen without knowing the keys. The
// standard library's string hash has a fixed seed: a list could be made
// of names that all collide, and each lookup would walk all of them.
class NameHash {
public:
    uint32_t operator()(std::u16string_view name) const
    {
        const Keys& keys = TheKeys();
        uint64_t sum = keys[0] + keys[1] * name.size();
        size_t word = 0;
        for (size_t i = 0; i < name.size(); i += 2) {
            uint64_t pair = name[i] | (i + 1 < name.size() ? uint64_t{name[i + 1]} << 16 : 0);
            sum += pair * keys[2 + word];
            // The names kept are paths of at most 259 units; a longer one
            // reuses keys, which costs spread, never correctness.
            word = word + 1 < kWords ? word + 1 : 0;
        }
        return static_cast<uint32_t>(sum >> 32);
    }

private:
    static constexpr size_t kWords = 130;
    using Keys = std::array<uint64_t, 2 + kWords>;
    static const Keys& TheKeys()
    {
        static const Keys keys = [] {
            std::random_device random;
            Keys drawn{};
            for (uint64_t& key : drawn)
                key = (uint64_t{random()} << 32) | random();
            return drawn;
        }();
        return keys;
    }
};

// Linear probing over a power of two of slots, at most half of them used;
// the entries themselves lie packed in a vector, so that a name that is
// not there costs a look at a few neighbouring slots. Erasing shifts the
// slots after it back, leaving no tombstones to slow later lookups.
//
// Each slot has a control byte beside it, in an array of its own: empty,
// or seven bits of the slot's hash. A checker that remembers 40,000 names
// holds a megabyte of slots, and a lookup that misses (most of them, on a
// long list) would wait for memory at its first slot; the control bytes of
// the same table take an eighth of that, 64 slots a cache line, and a slot
// is read only where its byte agrees with the name's hash.
template <typename Value>
class NameTable {
public:
    size_t size() const { return entries_.size(); }

    uint32_t Hash(std::u16string_view name) const { return hash_(name); }

    Value* Find(std::u16string_view name) { return Find(name, hash_(name)); }
    // The same, for a name whose Hash the caller holds.
    Value* Find(std::u16string_view name, uint32_t hash)
    {
        if (slots_.empty())
            return nullptr;
        size_t slot = SlotOf(name, hash);
        return control_[slot] == kEmptyControl ? nullptr : &entries_[slots_[slot].entry].second;
    }

    // Starts reading the control bytes where a lookup of the name of this
    // hash begins, so that a caller with two names to look up waits for
    // memory once.
    void Prefetch(uint32_t hash) const
    {
        if (!control_.empty())
            __builtin_prefetch(&control_[hash & Mask()]);
    }

    // The name's value, made (Value{}) when the name is not there.
    Value& Obtain(std::u16string_view name)
    {
        uint32_t hash = hash_(name);
        if ((entries_.size() + 1) * 2 > slots_.size())
            Grow();
        size_t slot = SlotOf(name, hash);
        if (control_[slot] == kEmptyControl) {
            slots_[slot] = {hash, static_cast<uint32_t>(entries_.size())};
            control_[slot] = ControlOf(hash);
            entries_.emplace_back(std::u16string(name), Value{});
        }
        return entries_[slots_[slot].entry].second;
    }

    void Erase(std::u16string_view name)
    {
        if (slots_.empty())
            return;
        size_t slot = SlotOf(name, hash_(name));
        if (control_[slot] == kEmptyControl)
            return;
        uint32_t entry = slots_[slot].entry;
        EmptySlot(slot);
        // The last entry fills the hole, and its slot follows it.
        uint32_t last = static_cast<uint32_t>(entries_.size() - 1);
        if (entry != last) {
            slots_[SlotOf(entries_[last].first, hash_(entries_[last].first))].entry = entry;
            entries_[entry] = std::move(entries_[last]);
        }
        entries_.pop_back();
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static constexpr uint8_t kEmptyControl = 0;
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = kEmpty;
    };

    // The top seven bits of the hash (the slot's home takes the low ones),
    // and the top bit set so that no used slot reads as empty.
    static uint8_t ControlOf(uint32_t hash) { return static_cast<uint8_t>(0x80 | (hash >> 25)); }

    size_t Mask() const { return slots_.size() - 1; }

    // The slot holding name, or the empty slot where it would go; the table
    // has slots.
    size_t SlotOf(std::u16string_view name, uint32_t hash) const
    {
        const uint8_t control = ControlOf(hash);
        size_t slot = hash & Mask();
        while (control_[slot] != kEmptyControl &&
               (control_[slot] != control || slots_[slot].hash != hash || entries_[slots_[slot].entry].first != name))
            slot = (slot + 1) & Mask();
        return slot;
    }

    // Empties a slot and moves back each later slot of the run that its
    // probe would otherwise no longer reach.
    void EmptySlot(size_t hole)
    {
        size_t slot = hole;
        for (;;) {
            slot = (slot + 1) & Mask();
            if (control_[slot] == kEmptyControl)
                break;
            size_t home = slots_[slot].hash & Mask();
            // The slot stays unless its home lies at or before the hole,
            // cyclically, on the way from the hole to it.
            bool reachable = hole <= slot ? (home > hole && home <= slot) : (home > hole || home <= slot);
            if (reachable)
                continue;
            slots_[hole] = slots_[slot];
            control_[hole] = control_[slot];
            hole = slot;
        }
        slots_[hole] = Slot{};
        control_[hole] = kEmptyControl;
    }

    void Grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        control_.assign(slots_.size(), kEmptyControl);
        for (const Slot& s : old) {
            if (s.entry == kEmpty)
                continue;
            size_t slot = s.hash & Mask();
            while (control_[slot] != kEmptyControl)
                slot = (slot + 1) & Mask();
            slots_[slot] = s;
            control_[slot] = ControlOf(s.hash);
        }
    }

    NameHash hash_;
    std::vector<Slot> slots_;
    std::vector<uint8_t> control_;  // one a slot: kEmptyControl or ControlOf(its hash)
    std::vector<std::pair<std::u16string, Value>> entries_;
};

}  // namespace listcheck
