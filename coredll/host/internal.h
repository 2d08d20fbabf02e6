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

    // The arguments, recorded only while tracing.
    void Arg(std::u16string_view text);
    void ArgNumber(int64_t number);
    void ArgHex(uint64_t number);
    void ArgName(std::string name);
    // ReadFile's count of bytes read, recorded with its result.
    void Bytes(uint64_t count) { bytes_ = count; }
    // Records a successful result; the last error is left as it was.
    template <class T>
    T Succeed(T result)
    {
        if (tracing_)
            Record(ValueOf(result), false, 0);
        return result;
    }
    // Sets the last error and records the failed result.
    template <class T>
    T Fail(T result, DWORD error)
    {
        SetError(error);
        if (tracing_)
            Record(ValueOf(result), true, error);
        return result;
    }

private:
    void Record(int64_t value, bool failed, DWORD error);
    template <class T>
    static int64_t ValueOf(T result)
    {
        if constexpr (std::is_pointer_v<T>)
            return static_cast<int64_t>(reinterpret_cast<uintptr_t>(result));
        else
            return static_cast<int64_t>(result);
    }

    Op op_;
    bool injected_ = false;
    bool keepEffect_ = false;
    DWORD injectedError_ = 0;
    bool tracing_ = false;
    std::vector<CallArgument> arguments_;
    std::optional<uint64_t> bytes_;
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
std::optional<FolderEntry> FindInFolder(std::string_view folder, std::u16string_view name);
// A walk down a path, one folder a step: what one step found for the next,
// so that a deep path is not looked up whole again at every level.
struct FolderStep {
    const void* index = nullptr;  // the folder's index, while era holds
    uint64_t era = 0;
};
// As above, as a step of a walk: step, when set by the step before, is
// folder's index; it is left holding the index of the entry found when
// descend asks for it (the entry is a folder the walk goes into).
std::optional<FolderEntry> FindInFolder(std::string_view folder, std::u16string_view name, FolderStep& step,
                                        bool descend);
void ForgetFolders();
// The handle of a folder beneath the root, kept by its index; none when
// the folder has no index. Valid until the next SyncFolders.
hostdoor::Handle IndexedFolder(std::string_view folder);

void CloseAllHandles();
void ResetCodePage();
void ResetWindows();

}  // namespace device::internal
