// inf_plan.cpp - the planner's header sections and the layout of its
// members.
//
//   tags         [CEDevice.TAG], [DefaultInstall.TAG], [SourceDisksNames.TAG]
//                and [SourceDisksFiles.TAG] name processors; --cpu picks one,
//                whose entries stand in for the plain sections' (the
//                platform's documentation: "information in sections without
//                an extension is valid, unless it is specifically overridden")
//   header       [Version] (Signature, CESignature, Provider), [CEStrings]
//                (AppName, InstallDir), [CEDevice] into the .000's processor,
//                version and build range and its unsupported platforms
//   layout       .000, .999, then the files from the highest number down,
//                each named from the application's name, as pack names them
#include "sim/inf/inf_planner.h"

#include "coredll/host/device.h"

#include <algorithm>
#include <charconv>

namespace inf {
namespace detail {
namespace {

constexpr std::string_view kTagged[] = {"CEDevice", "DefaultInstall", "SourceDisksNames", "SourceDisksFiles"};
constexpr std::string_view kKnown[] = {"Version", "CEStrings", "Strings", "DestinationDirs"};
constexpr std::string_view kInstallKeys[] = {"CopyFiles", "AddReg", "CEShortcuts", "CESetupDLL", "CESelfRegister"};
constexpr size_t kListingKeys = 3;  // the first three name sections
constexpr std::string_view kDeviceKeys[] = {"ProcessorType", "UnsupportedPlatforms", "VersionMin",
                                            "VersionMax",    "BuildMin",             "BuildMax"};

// The tag of a section name ("DefaultInstall.ARM" -> "ARM"), "" for none.
std::string TagOf(std::string_view name)
{
    for (std::string_view base : kTagged)
        if (name.size() > base.size() + 1 && name[base.size()] == '.' && SameName(name.substr(0, base.size()), base))
            return std::string(name.substr(base.size() + 1));
    return "";
}

bool IsOneOf(std::string_view name, const std::string_view* names, size_t count)
{
    return std::any_of(names, names + count, [&](std::string_view n) { return SameName(name, n); });
}

struct Version {
    uint32_t major = 0, minor = 0;
};

// "4.20" -> 4, 20; "5" -> 5, 0; "" -> 0, 0 (no bound).
std::optional<Version> ParseVersion(std::string_view text)
{
    Version v;
    size_t dot = text.find('.');
    std::optional<uint32_t> major = ParseNumber(text.substr(0, dot));
    std::optional<uint32_t> minor = dot == std::string_view::npos ? 0u : ParseNumber(text.substr(dot + 1));
    if (text.empty())
        return v;
    if (!major || !minor || text.find_first_not_of("0123456789.") != std::string_view::npos)
        return std::nullopt;
    return Version{*major, *minor};
}

}  // namespace

std::optional<uint32_t> ParseNumber(std::string_view text)
{
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string_view digits = hex ? text.substr(2) : text;
    uint32_t n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n, hex ? 16 : 10);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return n;
}

Planner::Planner(std::string_view bytes, const Sources& sources, const InfOptions& options)
    : options_(options), sources_(sources), findings_(plan_.findings), control_(plan_.pack.control),
      read_(sources.cache ? *sources.cache : ownCache_)
{
    Encoding encoding = Encoding::Ascii;
    std::string text = DecodeInf(bytes, options.codePage, encoding, findings_);
    inf_ = ReadInfText(text, encoding, findings_);
    strings_.emplace(inf_, findings_);
}

InfPlan Planner::Run()
{
    FindTags();
    ReadCeStrings();
    ReadVersion();
    ReadDevice();
    ReadInstall();
    ReadDisks();
    ReadFiles();
    ReadSetupDll();
    ReadSelfRegister();
    ReadRegistry();
    ReadShortcuts();
    WarnUnused();
    if (plan_.Buildable())
        Lay();
    findings_.Sort();
    return std::move(plan_);
}

std::string Planner::Where(const char* section, uint16_t id) const
{
    return stem_ + ".000: " + section + " id " + std::to_string(id);
}

void Planner::FindTags()
{
    std::set<std::string> seen;
    const Section* first = nullptr;
    for (const Section& section : inf_.sections) {
        std::string tag = TagOf(section.name);
        if (tag.empty())
            continue;
        if (!first)
            first = &section;
        if (seen.insert(Folded(tag)).second)
            plan_.tags.push_back(tag);
        used_.insert(Folded(section.name));
    }
    std::string tags;
    for (const std::string& tag : plan_.tags)
        tags += (tags.empty() ? "" : ", ") + tag;
    if (!options_.cpu.empty()) {
        if (!seen.count(Folded(options_.cpu)))
            throw BadInf({}, "--cpu " + options_.cpu + ": no section of the .inf is for that processor (" +
                                 (tags.empty() ? std::string("it has no processor sections")
                                               : "its processors: " + tags) + ")");
        plan_.tag = options_.cpu;
    } else if (first) {
        findings_.Warning(first->at, "the .inf has sections for the processors " + tags +
                                         ", and no --cpu names one: the cabinet is made from the sections without a "
                                         "processor");
    }
}

// The plain section's entries by key, then the variant's in their place.
KeyedEntries Planner::Keyed(std::string_view base)
{
    KeyedEntries keyed;
    auto add = [&](const Section* section) {
        if (!section)
            return;
        used_.insert(Folded(section->name));
        std::set<std::string> seen;
        for (uint32_t index : section->entries) {
            const Entry& entry = inf_.EntryAt(index);
            if (!entry.hasKey) {
                findings_.Warning(entry.at, "an entry without '=' in [" + section->name + "] is not read");
                continue;
            }
            std::string key = Folded(strings_->Expand(entry.key).text);
            if (!seen.insert(key).second) {
                findings_.Warning(entry.at, "\"" + std::string(inf_.Text(entry.key)) + "\" is given again in [" +
                                                section->name + "]: the first is the one read");
                continue;
            }
            keyed[key] = &entry;
        }
    };
    add(inf_.Find(base));
    if (!plan_.tag.empty())
        add(inf_.Find(std::string(base) + "." + plan_.tag));
    return keyed;
}

std::string Planner::Value(const Entry& entry, size_t n)
{
    return n < entry.values ? strings_->Expand(entry.firstValue + static_cast<uint32_t>(n)).text : std::string();
}

Location Planner::ValueAt(const Entry& entry, size_t n) const
{
    return n < entry.values ? inf_.FieldAt(entry.firstValue + static_cast<uint32_t>(n)).at : entry.at;
}

// An entry's values as a list of names, the empty ones left out.
std::vector<std::pair<std::string, Location>> Planner::List(const Entry& entry)
{
    std::vector<std::pair<std::string, Location>> list;
    for (size_t n = 0; n < entry.values; n++)
        if (std::string name = Value(entry, n); !name.empty())
            list.push_back({name, ValueAt(entry, n)});
    return list;
}

std::optional<std::string> Planner::Encoded(const std::string& utf8, Location at, const std::string& what)
{
    std::optional<std::string> bytes = device::Encode(device::FromUtf8(utf8), options_.codePage);
    if (!bytes) {
        findings_.Error(at, what + " \"" + utf8 + "\": code page " + std::to_string(options_.codePage) +
                                " cannot hold this text, and the cabinet holds its texts in it");
        return std::nullopt;
    }
    return bytes;
}

uint16_t Planner::StringId(const std::string& bytes, Location at)
{
    auto [it, fresh] = stringIds_.try_emplace(bytes, 0);
    if (!fresh)
        return it->second;
    if (control_.strings.size() >= 0xFFFF) {
        findings_.Error(at, "the control file holds at most 65,535 texts; this one is past them");
        return 0;
    }
    it->second = static_cast<uint16_t>(control_.strings.size() + 1);
    control_.strings.push_back({it->second, bytes});
    return it->second;
}

std::optional<std::vector<uint16_t>> Planner::StringIds(const std::vector<std::string>& parts, Location at,
                                                        const std::string& what)
{
    std::vector<uint16_t> ids;
    for (const std::string& part : parts) {
        std::optional<std::string> bytes = Encoded(part, at, what);
        if (!bytes)
            return std::nullopt;
        ids.push_back(StringId(*bytes, at));
    }
    return ids;
}

// A section that a list names: an error where it is named and not defined.
const Section* Planner::Named(const std::string& name, Location at)
{
    const Section* section = inf_.Find(name);
    if (!section) {
        findings_.Error(at, "the section [" + name + "] is named here and not defined");
        return nullptr;
    }
    used_.insert(Folded(section->name));
    return section;
}

// A section the CAB Wizard requires: an error at the top where it is missing.
const Section* Planner::Required(std::string_view name, const std::string& why)
{
    const Section* section = inf_.Find(name);
    if (!section)
        findings_.Error({1, 1}, "the .inf has no [" + std::string(name) + "] section, " + why);
    else
        used_.insert(Folded(section->name));
    return section;
}

// Each entry of each section a [DefaultInstall] key lists, in order.
void Planner::EachEntryOf(std::string_view key, const std::function<void(const Entry&, const Section&)>& each)
{
    auto listed = install_.find(Folded(key));
    if (listed == install_.end())
        return;
    for (const auto& [name, at] : List(*listed->second))
        if (const Section* section = Named(name, at))
            for (uint32_t index : section->entries)
                each(inf_.EntryAt(index), *section);
}

void Planner::ReadVersion()
{
    const Section* version = Required("Version", "which the CAB Wizard requires");
    if (!version)
        return;
    KeyedEntries keys = Keyed("Version");
    auto signature = keys.find(Folded("Signature"));
    if (signature == keys.end()) {
        findings_.Error(version->at, "[Version] has no Signature: write Signature = \"$Windows NT$\"");
    } else {
        std::string text = Value(*signature->second, 0);
        if (!SameName(text, "$Windows NT$") && !SameName(text, "$Windows 95$") && !SameName(text, "$Chicago$"))
            findings_.Error(ValueAt(*signature->second, 0), "the Signature \"" + text +
                                                                "\" is none of \"$Windows NT$\", \"$Windows 95$\" "
                                                                "and \"$Chicago$\"");
    }
    auto ce = keys.find(Folded("CESignature"));
    if (ce == keys.end())
        findings_.Error(version->at, "[Version] has no CESignature: write CESignature = \"$Windows CE$\"");
    else if (!SameName(Value(*ce->second, 0), "$Windows CE$"))
        findings_.Error(ValueAt(*ce->second, 0), "the CESignature must be \"$Windows CE$\"");
    auto provider = keys.find(Folded("Provider"));
    Location at = provider == keys.end() ? version->at : ValueAt(*provider->second, 0);
    std::string name = provider == keys.end() ? "" : Value(*provider->second, 0);
    control_.provider = Encoded(name, at, "the provider").value_or("");
    plan_.origins[stem_ + ".000: PROVIDER"] = at;
}

void Planner::ReadCeStrings()
{
    const Section* ceStrings = Required("CEStrings", "which names the application and its folder");
    if (!ceStrings)
        return;
    std::optional<Location> appAt = strings_->Defined("AppName");
    std::optional<Expanded> app = strings_->Value("AppName");
    if (!app || app->text.empty())
        findings_.Error(appAt.value_or(ceStrings->at), "[CEStrings] gives no AppName, the application's name");
    else
        plan_.appName = app->text;
    stem_ = cab::MemberStem(plan_.appName);
    control_.appName = Encoded(plan_.appName, appAt.value_or(ceStrings->at), "the application's name").value_or("");
    plan_.origins[stem_ + ".000: APPNAME"] = appAt.value_or(ceStrings->at);
    std::optional<Expanded> dir = strings_->Value("InstallDir");
    plan_.installDirAt = strings_->Defined("InstallDir").value_or(ceStrings->at);
    if (!dir || dir->text.empty())
        findings_.Error(strings_->Defined("InstallDir").value_or(ceStrings->at),
                        "[CEStrings] gives no InstallDir, the application's folder on the device");
    else
        plan_.installDir = dir->text;
}

void Planner::ReadDevice()
{
    KeyedEntries keys = Keyed("CEDevice");
    for (const auto& [key, entry] : keys)
        if (!IsOneOf(key, kDeviceKeys, std::size(kDeviceKeys)))
            findings_.Warning(entry->at, "the CAB Wizard reads no key \"" + std::string(inf_.Text(entry->key)) +
                                             "\" in [CEDevice]");
    auto number = [&](const char* name, uint32_t& into) {
        auto it = keys.find(Folded(name));
        if (it == keys.end() || Value(*it->second, 0).empty())
            return;
        std::optional<uint32_t> n = ParseNumber(Value(*it->second, 0));
        if (!n)
            findings_.Error(ValueAt(*it->second, 0), std::string(name) + " \"" + Value(*it->second, 0) +
                                                         "\" is not a number");
        into = n.value_or(0);
    };
    auto version = [&](const char* name, uint32_t& major, uint32_t& minor) {
        auto it = keys.find(Folded(name));
        if (it == keys.end())
            return;
        std::string text = Value(*it->second, 0);
        std::optional<Version> v = ParseVersion(text);
        if (!v)
            findings_.Error(ValueAt(*it->second, 0), std::string(name) + " \"" + text + "\" is not major.minor");
        else if (text.find('.') != std::string::npos && text.size() - text.find('.') == 2 && v->minor != 0)
            findings_.Warning(ValueAt(*it->second, 0), std::string(name) + " \"" + text + "\" is minor version " +
                                                           std::to_string(v->minor) + "; Windows CE " + text +
                                                           " reports " + std::to_string(v->minor * 10) + ": write " +
                                                           text + "0 for it");
        major = v ? v->major : 0;
        minor = v ? v->minor : 0;
    };
    number("ProcessorType", control_.architecture);
    version("VersionMin", control_.minMajor, control_.minMinor);
    version("VersionMax", control_.maxMajor, control_.maxMinor);
    number("BuildMin", control_.minBuild);
    number("BuildMax", control_.maxBuild);
    auto valueAt = [&](const char* name) {
        auto it = keys.find(Folded(name));
        return it == keys.end() ? installAt_ : ValueAt(*it->second, 0);
    };
    bool bounded = control_.maxMajor || control_.maxMinor;
    if (bounded && std::pair(control_.minMajor, control_.minMinor) > std::pair(control_.maxMajor, control_.maxMinor))
        findings_.Error(valueAt("VersionMax"), "VersionMax is below VersionMin: no version fits");
    // A BuildMax with its top bit set carries screen flags (Windows Mobile), not a bound.
    if (control_.maxBuild && control_.maxBuild < 0x80000000u && control_.minBuild > control_.maxBuild)
        findings_.Error(valueAt("BuildMax"), "BuildMax is below BuildMin: no build fits");
    // UnsupportedPlatforms adds to the plain section's list; an empty one keeps it.
    auto platforms = [&](const Section* section) {
        for (uint32_t index : section ? section->entries : std::vector<uint32_t>())
            if (const Entry& e = inf_.EntryAt(index); e.hasKey && SameName(inf_.Text(e.key), "UnsupportedPlatforms"))
                for (const auto& [platform, at] : List(e))
                    if (std::optional<std::string> bytes = Encoded(platform, at, "the platform"))
                        control_.unsupported.push_back(*bytes);
    };
    platforms(inf_.Find("CEDevice"));
    if (!plan_.tag.empty())
        platforms(inf_.Find("CEDevice." + plan_.tag));
}

void Planner::ReadInstall()
{
    const Section* install = Required("DefaultInstall", "which lists what the cabinet installs");
    installAt_ = install ? install->at : Location{1, 1};
    install_ = Keyed("DefaultInstall");
    for (const auto& [key, entry] : install_)
        if (!IsOneOf(key, kInstallKeys, std::size(kInstallKeys)))
            findings_.Warning(entry->at, "the CAB Wizard reads no key \"" + std::string(inf_.Text(entry->key)) +
                                             "\" in [DefaultInstall] for Windows CE");
    if (install && !install_.count(Folded("CopyFiles")))
        findings_.Error(installAt_, "[DefaultInstall] has no CopyFiles, which the CAB Wizard requires");
    plan_.origins[stem_ + ".000"] = installAt_;
    plan_.origins[stem_ + ".000: FILES"] = installAt_;
}

void Planner::WarnUnused()
{
    // What another processor's [DefaultInstall.TAG] names is used by its cabinet.
    for (const Section& section : inf_.sections) {
        std::string tag = TagOf(section.name);
        if (tag.empty() || SameName(tag, plan_.tag) || !SameName(section.name.substr(0, 15), "DefaultInstall."))
            continue;
        for (uint32_t index : section.entries) {
            const Entry& entry = inf_.EntryAt(index);
            if (entry.hasKey && IsOneOf(inf_.Text(entry.key), kInstallKeys, kListingKeys))
                for (uint32_t v = 0; v < entry.values; v++)
                    used_.insert(Folded(strings_->Expand(entry.firstValue + v).text));
        }
    }
    for (const Section& section : inf_.sections) {
        std::string folded = Folded(section.name);
        if (!used_.count(folded) && !IsOneOf(section.name, kKnown, std::size(kKnown)) &&
            !IsOneOf(section.name, kTagged, std::size(kTagged)))
            findings_.Warning(section.at, "the section [" + section.name + "] is defined and never used");
    }
}

// The members as pack writes them: .000, .999, then the payload from the
// highest number down.
void Planner::Lay()
{
    std::vector<cab::PackMember>& members = plan_.pack.members;
    try {
        members.push_back({stem_ + ".000", cab::WriteControl(control_), "control file"});
    } catch (const std::length_error& e) {
        findings_.Error(installAt_, std::string("the control file cannot hold the .inf's entries: ") + e.what());
        members.clear();
        return;
    }
    if (!setupDllSource_.empty()) {
        members.push_back({stem_ + ".999", read_.files[setupDllSource_].bytes, "setup DLL " + sources_.shown + setupDllSource_});
        plan_.memberSources[members.back().name] = sources_.shown + setupDllSource_;
        plan_.origins[members.back().name] = setupDllAt_;
    }
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
        std::string digits = std::to_string(file->id);
        std::string name = stem_ + "." + std::string(3 - digits.size(), '0') + digits;
        members.push_back({name, read_.files[file->source].bytes, file->where});
        plan_.memberSources[name] = sources_.shown + file->source;
        plan_.origins[name] = file->at;
    }
}

}  // namespace detail

InfPlan PlanInf(std::string_view bytes, const Sources& sources, const InfOptions& options)
{
    return detail::Planner(bytes, sources, options).Run();
}

std::vector<std::pair<std::string, uint32_t>> ProcessorTags(std::string_view bytes, unsigned codePage)
{
    Findings findings;
    Encoding encoding = Encoding::Ascii;
    InfText text = ReadInfText(DecodeInf(bytes, codePage, encoding, findings), encoding, findings);
    StringTable strings(text, findings);
    std::vector<std::pair<std::string, uint32_t>> tags;
    for (const Section& section : text.sections) {
        if (section.name.size() <= 9 || !SameName(section.name.substr(0, 9), "CEDevice."))
            continue;
        for (uint32_t index : section.entries) {
            const Entry& entry = text.EntryAt(index);
            if (!entry.hasKey || !SameName(text.Text(entry.key), "ProcessorType") || entry.values == 0)
                continue;
            if (std::optional<uint32_t> n = detail::ParseNumber(strings.Expand(entry.firstValue).text))
                tags.push_back({section.name.substr(9), *n});
            break;
        }
    }
    return tags;
}

cab::Container InMemory(const cab::PackPlan& plan, cab::Compression compression)
{
    cab::Container container;
    for (const cab::PackMember& m : plan.members)
        container.members.push_back({m.name, cab::MemberNumber(m.name), compression, kMemberDate, m.bytes});
    return container;
}

}  // namespace inf
