// package.h - what a package gives the installer, whatever its kind.
//
//   Contents       the folders it makes, the files it places and where they
//                  land (the move list among them), the registry values and
//                  the shortcuts
//   PackageSource  one opened package: its contents, how each file's bytes
//                  are written, its move list read for the checker, its own
//                  checks against a device, and how the report tells its step
//   PackageOpener  opens a package by path; the kind is chosen there, once
//   HeldPackage    a package read once and opened for one device after
//                  another (a fleet's): its bytes read when it is held, what
//                  depends on the device each time it is opened
//
// The engine places, checks and takes back Contents alone; it never asks
// which kind of package it holds.
#pragma once

#include "coredll/host/device.h"
#include "sim/check/listcheck.h"
#include "sim/engine/device_profile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// One folder the installer makes, with every missing folder on its way.
struct ContentFolder {
    std::u16string path;
    std::string where;  // for an error line: "--install-dir \"\\App\""
};

// One file the installer places.
struct ContentFile {
    std::string origin;          // where it comes from, for the report ("APP.001")
    std::string where;           // for an error line: "\"pkg/SUB/A.DLL\"", "\"APP.cab\": APP.001"
    std::u16string path;         // its device path
    mode_t mode = 0644;
    bool onlyIfExists = false;   // placed only over an existing file
    bool neverOverwrite = false;  // an existing file is kept
    // An existing file written after this time (seconds since 1970) is kept.
    std::optional<int64_t> keepNewerThan;
};

struct ContentValue {
    std::u16string key;   // "HKEY_LOCAL_MACHINE\Software\Zentrova"
    std::u16string name;  // "" for the default value
    DWORD type = device::kRegSz;
    std::vector<uint8_t> data;
    bool keepExisting = false;
    std::u16string shown;  // the value as people read it
};

// A shortcut: a small file that names what it starts.
struct ContentLink {
    std::string where;  // for an error line
    std::u16string path;
    std::u16string target;
    std::string bytes;  // the file's text
};

struct Contents {
    std::vector<ContentFolder> folders;
    std::vector<ContentFile> files;
    std::vector<ContentValue> values;
    std::vector<ContentLink> links;
};

// How a report tells a package's own step between Install_Init and
// Install_Exit, for a package that has more to tell than a copy.
struct PackageStep {
    std::string noun;                // "cabinet"
    std::string title;               // the section's heading
    std::string installDirReason;    // why the installation folder is the one it is
    std::vector<std::string> notes;  // lines of its own, in order
    // What does not fit the device but does not stop its installer.
    std::vector<std::string> warnings;
};

// The setup DLL a package carries for the device's installer to run.
struct PackageSetupDll {
    enum class Kind {
        HostModule,  // the package names none of its own: the host build of the module is its module
        None,        // the package's installer runs no hooks: it carries no setup DLL
        Shipped,     // the DLL the package ships, to run as it is
    };
    Kind kind = Kind::HostModule;
    std::string member;      // where the package holds it ("ZENTROVA.999")
    std::string_view bytes;  // held by the package
};

// What a package is opened against.
struct PackageContext {
    unsigned codePage = 1252;
    std::optional<std::u16string> installDir;    // as the user gave it
    const device::Registry* registry = nullptr;  // the device's, when it is opened for one
    device::RegFormat registryFormat = device::RegFormat::Version5;  // the form its file is written back in
    bool needsList = true;  // false: opened only for the names of its files
    // What the device says of its processor and version (device.json).
    DeviceProfile device;
};

class PackageSource {
public:
    virtual ~PackageSource() = default;

    // The installation folder the package goes to.
    virtual std::u16string InstallDir() const = 0;
    virtual const Contents& Files() const = 0;
    // Writes the bytes of Files().files[index] into file, a new file of the
    // device's; 0 or an errno value.
    virtual int Fill(size_t index, hostdoor::Handle file) const = 0;
    // The checker's reading of the move list as the package holds it.
    // Throws std::runtime_error when it cannot be read.
    virtual listcheck::ListSummary WalkList(const listcheck::CheckOptions& options,
                                            const listcheck::ListVisitor& visitor) const = 0;
    // Refusals of its own against the device it is about to be installed
    // on, before anything changes (the stand-in's root and registry set).
    // Throws InputError, or DeviceRefusal for a package not made for the
    // device the context describes.
    virtual void CheckDevice() const {}
    // nullopt: the installer's plain copy, with nothing more to tell.
    virtual std::optional<PackageStep> Step() const { return std::nullopt; }
    // The setup DLL it carries; its bytes live as long as the source.
    virtual PackageSetupDll SetupDll() const { return {}; }
};

using PackageOpener =
    std::function<std::unique_ptr<PackageSource>(const std::filesystem::path& package, const PackageContext& context)>;

// A package whose bytes have been read once: its files, its move list, a
// cabinet's members and control file. What it gives a device depends on the
// device too (the installation folder, the code page a cabinet's texts are
// read in, the folders the device's registry names, room in that registry,
// the processor and version), so each device opens a source of its own from
// it. Open gives what opening the package by path gives for the same
// context, and throws as that does; it never reads the package again, and
// what it gives shares the held bytes (held alive by it).
class HeldPackage {
public:
    virtual ~HeldPackage() = default;
    virtual std::unique_ptr<PackageSource> Open(const PackageContext& context) const = 0;
    // The setup DLL, the same for every device; its bytes live as long as this.
    virtual PackageSetupDll SetupDll() const { return {}; }
};

// The package's files in its installation folder, relative to it
// ("SUB\A.DLL"): what the move list's names may name.
std::set<std::u16string> InstallFolderNames(const PackageSource& package);

// A device path of folder and name: "\" and "A" make "\A".
std::u16string JoinDevicePath(std::u16string_view folder, std::u16string_view name);

}  // namespace sim
