// registry.cpp - the device's registry: keys compared without regard to
// case, values kept, and RegDeleteKeyW deleting a key with everything below.
#include "coredll/host/internal.h"

#include <algorithm>
#include <utility>

namespace device {
namespace {

struct RootName {
    std::string_view name;
    std::string_view alias;
    uintptr_t handle;
};
constexpr RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", 0x80000000u},
    {"HKEY_CURRENT_USER", "HKCU", 0x80000001u},
    {"HKEY_LOCAL_MACHINE", "HKLM", 0x80000002u},
    {"HKEY_USERS", "HKU", 0x80000003u},
};

// A root's name, which is ASCII, against a path's first component.
bool SameRootName(std::u16string_view given, std::string_view name)
{
    return given.size() == name.size() &&
           std::equal(given.begin(), given.end(), name.begin(), [](char16_t a, char b) {
               return internal::FoldChar(a) == internal::FoldChar(static_cast<char16_t>(b));
           });
}

// The roots' names as map keys, made once, so that finding a root
// allocates nothing.
const std::string& RootKey(size_t index)
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const RootName& r : kRoots)
            all.emplace_back(r.name);
        return all;
    }();
    return names[index];
}

// "HKLM\Software\Apps" into its root's name and the path below it; an
// empty component anywhere but at the end makes the path invalid. root is
// left pointing at the root's name.
bool SplitKeyPath(std::u16string_view path, const std::string*& root, std::vector<std::u16string_view>& parts)
{
    size_t slash = path.find(u'\\');
    std::u16string_view first = path.substr(0, slash);
    root = nullptr;
    for (size_t i = 0; i < std::size(kRoots); i++)
        if (SameRootName(first, kRoots[i].name) || SameRootName(first, kRoots[i].alias))
            root = &RootKey(i);
    if (!root)
        return false;
    parts.clear();
    if (slash == std::u16string_view::npos)
        return true;
    std::u16string_view rest = path.substr(slash + 1);
    while (!rest.empty()) {
        size_t next = rest.find(u'\\');
        std::u16string_view part = rest.substr(0, next);
        if (part.empty())
            return false;
        parts.push_back(part);
        if (next == std::u16string_view::npos)
            break;
        rest.remove_prefix(next + 1);
    }
    return true;
}

// A name folded into a buffer kept for the next lookup, so that looking a
// key up allocates nothing.
const std::u16string& FoldedForLookup(std::u16string_view name)
{
    [[gnu::tls_model("initial-exec")]] thread_local std::u16string folded;
    folded.assign(name);
    for (char16_t& c : folded)
        c = internal::FoldChar(c);
    return folded;
}

// A subkey path below a root. Win32 reads it as the registry does: it may
// not start with a separator (161), a run of separators counts as one and
// a trailing one is allowed. Nothing public says otherwise of the device.
bool ValidSubKey(std::u16string_view path) { return path.empty() || path.front() != u'\\'; }

// The subkey path's next component at or after start (empty at the end),
// empty ones left out: a run of separators counts as one; start moved
// past it.
std::u16string_view NextSubKey(std::u16string_view path, size_t& start)
{
    while (start < path.size() && path[start] == u'\\')
        start++;
    size_t end = std::min(path.find(u'\\', start), path.size());
    std::u16string_view part = path.substr(start, end - start);
    start = end;
    return part;
}

// Deletes the key at path below parent with everything under it; false
// when a key on the way or the key itself is missing. The path is walked
// in place: a key is deleted on every T line of a list.
bool DeleteBelow(RegKey* parent, std::u16string_view path)
{
    size_t at = 0;
    std::u16string_view part = NextSubKey(path, at);
    if (part.empty())
        return false;
    for (std::u16string_view next = NextSubKey(path, at); !next.empty(); part = next, next = NextSubKey(path, at))
        if (!(parent = parent->Child(part)))
            return false;
    return parent->subkeys.erase(FoldedForLookup(part)) == 1;
}

}  // namespace

RegKey* RegKey::Child(std::u16string_view childName)
{
    auto found = subkeys.find(FoldedForLookup(childName));
    return found == subkeys.end() ? nullptr : &found->second;
}

const RegKey* RegKey::Child(std::u16string_view childName) const
{
    auto found = subkeys.find(FoldedForLookup(childName));
    return found == subkeys.end() ? nullptr : &found->second;
}

RegKey& RegKey::ChildOrNew(std::u16string_view childName)
{
    if (auto found = subkeys.find(FoldedForLookup(childName)); found != subkeys.end())
        return found->second;
    RegKey& child = subkeys[internal::Fold(childName)];
    if (child.name.empty())
        child.name = childName;
    return child;
}

namespace {

// One unit folded, ASCII without a call: most names are ASCII.
char16_t FoldUnit(char16_t c)
{
    if (c < 0x80)
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    return internal::FoldChar(c);
}

// <0, 0, >0 as the device orders names: folded one unit at a time.
int CompareFolded(std::u16string_view a, std::u16string_view b)
{
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; i++) {
        if (a[i] == b[i])
            continue;
        char16_t x = FoldUnit(a[i]), y = FoldUnit(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

bool RegValues::FoldedLess::operator()(const Entry& a, const Entry& b) const
{
    return CompareFolded(a.value.name, b.value.name) < 0;
}
bool RegValues::FoldedLess::operator()(const Entry& a, std::u16string_view b) const
{
    return CompareFolded(a.value.name, b) < 0;
}
bool RegValues::FoldedLess::operator()(std::u16string_view a, const Entry& b) const
{
    return CompareFolded(a, b.value.name) < 0;
}

// The set copied as it stands, without comparing a name; then the order's
// links, which point into the other set, mapped onto the copy's nodes.
RegValues::RegValues(const RegValues& other) : entries_(other.entries_)
{
    std::vector<std::pair<const Entry*, const Entry*>> image;  // the other's node, the copy's
    image.reserve(entries_.size());
    for (auto from = other.entries_.begin(), to = entries_.begin(); to != entries_.end(); ++from, ++to)
        image.emplace_back(&*from, &*to);
    std::sort(image.begin(), image.end());
    auto copyOf = [&image](const Entry* entry) -> const Entry* {
        if (!entry)
            return nullptr;
        return std::lower_bound(image.begin(), image.end(), std::make_pair(entry, static_cast<const Entry*>(nullptr)))
            ->second;
    };
    for (const auto& [from, to] : image) {
        to->previous = copyOf(from->previous);
        to->next = copyOf(from->next);
    }
    first_ = copyOf(other.first_);
    last_ = copyOf(other.last_);
}

RegValues& RegValues::operator=(const RegValues& other)
{
    if (this != &other)
        *this = RegValues(other);
    return *this;
}

// The set's nodes move with it, so the order's links stay valid.
RegValues::RegValues(RegValues&& other) noexcept
    : entries_(std::move(other.entries_)), first_(std::exchange(other.first_, nullptr)),
      last_(std::exchange(other.last_, nullptr))
{
    other.entries_.clear();
}

RegValues& RegValues::operator=(RegValues&& other) noexcept
{
    if (this != &other) {
        entries_ = std::move(other.entries_);
        first_ = std::exchange(other.first_, nullptr);
        last_ = std::exchange(other.last_, nullptr);
        other.entries_.clear();
    }
    return *this;
}

RegValue* RegValues::Find(std::u16string_view valueName)
{
    auto found = entries_.find(valueName);
    return found == entries_.end() ? nullptr : &found->value;
}

const RegValue* RegValues::Find(std::u16string_view valueName) const
{
    auto found = entries_.find(valueName);
    return found == entries_.end() ? nullptr : &found->value;
}

void RegValues::Set(RegValue value)
{
    auto at = entries_.lower_bound(std::u16string_view(value.name));
    if (at != entries_.end() && CompareFolded(at->value.name, value.name) == 0) {
        at->value = std::move(value);
        return;
    }
    const Entry& added = *entries_.emplace_hint(at, Entry{std::move(value), last_, nullptr});
    (last_ ? last_->next : first_) = &added;
    last_ = &added;
}

bool RegValues::Remove(std::u16string_view valueName)
{
    auto found = entries_.find(valueName);
    if (found == entries_.end())
        return false;
    (found->previous ? found->previous->next : first_) = found->next;
    (found->next ? found->next->previous : last_) = found->previous;
    entries_.erase(found);
    return true;
}

bool RegValues::operator==(const RegValues& other) const
{
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

RegValue* RegKey::Value(std::u16string_view valueName) { return values.Find(valueName); }
const RegValue* RegKey::Value(std::u16string_view valueName) const { return values.Find(valueName); }

void RegKey::SetValue(RegValue value) { values.Set(std::move(value)); }

bool RegKey::RemoveValue(std::u16string_view valueName) { return values.Remove(valueName); }

// The subkey path's components, empty ones left out: a run of separators
// counts as one.
std::vector<std::u16string_view> SubKeyComponents(std::u16string_view path)
{
    std::vector<std::u16string_view> parts;
    size_t at = 0;
    for (std::u16string_view part = NextSubKey(path, at); !part.empty(); part = NextSubKey(path, at))
        parts.push_back(part);
    return parts;
}

Registry::Registry()
{
    for (const RootName& r : kRoots)
        roots_[std::string(r.name)].name = FromUtf8(r.name);
}

RegKey* Registry::Find(std::u16string_view path)
{
    return const_cast<RegKey*>(static_cast<const Registry*>(this)->Find(path));
}

const RegKey* Registry::Find(std::u16string_view path) const
{
    const std::string* root;
    thread_local std::vector<std::u16string_view> parts;
    if (!SplitKeyPath(path, root, parts))
        return nullptr;
    const RegKey* key = &roots_.at(*root);
    for (std::u16string_view part : parts)
        if (!(key = key->Child(part)))
            return nullptr;
    return key;
}

RegKey* Registry::Create(std::u16string_view path, size_t* made)
{
    const std::string* root;
    thread_local std::vector<std::u16string_view> parts;
    if (!SplitKeyPath(path, root, parts) || parts.size() > kMaxKeyDepth)
        return nullptr;
    RegKey* key = &roots_.at(*root);
    for (std::u16string_view part : parts) {
        RegKey* child = key->Child(part);
        if (!child) {
            child = &key->ChildOrNew(part);
            if (made)
                ++*made;
        }
        key = child;
    }
    return key;
}

bool Registry::Delete(std::u16string_view path)
{
    const std::string* root;
    thread_local std::vector<std::u16string_view> parts;
    if (!SplitKeyPath(path, root, parts) || parts.empty())
        return false;
    RegKey* parent = &roots_.at(*root);
    for (size_t i = 0; i + 1 < parts.size(); i++)
        if (!(parent = parent->Child(parts[i])))
            return false;
    return parent->subkeys.erase(FoldedForLookup(parts.back())) == 1;
}

RegKey* Registry::Root(HKEY root)
{
    for (size_t i = 0; i < std::size(kRoots); i++)
        if (reinterpret_cast<uintptr_t>(root) == kRoots[i].handle)
            return &roots_.at(RootKey(i));
    return nullptr;
}

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

}  // namespace device

using device::Op;
using device::internal::ApiCall;

extern "C" LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    ApiCall call(Op::RegDeleteKeyW);
    std::string_view rootName;
    for (const auto& r : device::kRoots)
        if (reinterpret_cast<uintptr_t>(key) == r.handle)
            rootName = r.name;
    if (call.tracing()) {
        if (rootName.empty())
            call.ArgHex(reinterpret_cast<uintptr_t>(key));
        else
            call.ArgName(std::string(rootName));
        call.Arg(std::u16string_view(subKey ? subKey : u""));
    }
    // The registry calls answer with their error instead of setting the last error.
    auto fail = [&](LONG error) {
        DWORD lastError = device::internal::LastError();
        call.Fail(error, static_cast<DWORD>(error));
        device::internal::SetError(lastError);
        return error;
    };
    if (call.injected())
        return fail(static_cast<LONG>(call.injectedError()));
    if (rootName.empty())
        return fail(ERROR_INVALID_HANDLE);
    if (!subKey || subKey[0] == 0)
        return fail(ERROR_ACCESS_DENIED);
    std::u16string_view path(subKey);
    if (!device::ValidSubKey(path))
        return fail(ERROR_BAD_PATHNAME);
    if (!device::DeleteBelow(device::TheRegistry().Root(key), path))
        return fail(ERROR_FILE_NOT_FOUND);
    call.Succeed(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}
