// internal.h - what the stand-in's own files share: the last error, the
// bookkeeping of one platform call (count, injected fault, trace), and
// the text helpers.
#pragma once

#include "coredll/host/device.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace device::internal {

DWORD LastError();
void SetError(DWORD error);

// One platform call: counted, checked against the injected faults, traced.
class ApiCall {
public:
    explicit ApiCall(Op op);
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;

    bool injected() const { return injected_; }
    bool keepEffect() const { return keepEffect_; }
    DWORD injectedError() const { return injectedError_; }
    bool tracing() const { return tracing_; }

    void Arg(std::string text);
    void Arg(std::u16string_view text);  // shown quoted
    // Records a successful result; the last error is left as it was. shown
    // is text, or a function making it, called only while tracing, so that
    // an untraced call builds no strings.
    template <class T, class Shown>
    T Succeed(T result, Shown&& shown)
    {
        if (tracing_)
            Record(Text(std::forward<Shown>(shown)), false, 0);
        return result;
    }
    // Sets the last error and records the failed result.
    template <class T, class Shown>
    T Fail(T result, DWORD error, Shown&& shown)
    {
        SetError(error);
        if (tracing_)
            Record(Text(std::forward<Shown>(shown)), true, error);
        return result;
    }

private:
    void Record(std::string result, bool failed, DWORD error);
    template <class Shown>
    static std::string Text(Shown&& shown)
    {
        if constexpr (std::is_invocable_v<Shown>)
            return std::string(shown());
        else
            return std::string(std::forward<Shown>(shown));
    }

    Op op_;
    bool injected_ = false;
    bool keepEffect_ = false;
    DWORD injectedError_ = 0;
    bool tracing_ = false;
    std::vector<std::string> arguments_;
};

std::string Quote(std::u16string_view text);
std::string Hex(uintptr_t value);

// Case folding as the device compares names and keys.
char16_t FoldChar(char16_t c);
std::u16string Fold(std::u16string_view text);
bool SameFolded(std::u16string_view a, std::u16string_view b);

// What the stand-in knows of the device's folders (folders.cpp).
enum class EntryType { File, Folder, Unknown };  // Unknown: a link or the like; stat to know
struct FolderEntry {
    std::string name;  // as spelled on the host
    EntryType type;
};
// Applies the changes made to the folders since the last call; each call
// that looks names up does this first.
void SyncFolders();
// The entry of a host folder matching name without regard to case, the
// exact spelling first.
std::optional<FolderEntry> FindInFolder(const std::string& folder, std::u16string_view name);
void ForgetFolders();
// The handle of a folder beneath the root, kept by its index; -1 when the
// folder has no index. Valid until the next SyncFolders.
int IndexedFolder(const std::string& folder);
// A change the stand-in itself just made through the door, in folder: an
// index kept for a folder in memory follows it at once rather than listing
// the folder again (a host folder's index learns it from inotify).
void NoteMade(const std::string& folder, const std::string& name, EntryType type);
void NoteRemoved(const std::string& folder, const std::string& name);

void CloseAllHandles();
void ResetCodePage();
void ResetWindows();

}  // namespace device::internal
