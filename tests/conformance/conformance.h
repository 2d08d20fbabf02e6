// conformance.h - what the call-level tables need from the platform they
// run on, beside the calls under test themselves.
//
// The tables (cases.cpp) are one source compiled twice: for the host
// against the stand-in device (host_platform.cpp) and with mingw-w64
// against real Win32 (win32_platform.cpp), run under Wine. Device paths
// are passed to the calls as they are, without a drive: on the host they
// start at the stand-in's root, on Win32 at the root of the current drive.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#define W(text) L##text
using Char = wchar_t;
#else
#include "coredll/host/device.h"
#define W(text) u##text
using Char = char16_t;
#endif

#include <optional>
#include <string>

#ifndef MB_ERR_INVALID_CHARS
#define MB_ERR_INVALID_CHARS 0x00000008u
#endif

namespace conformance {

using Text = std::basic_string<Char>;

// A last error no call sets: each call is made with it in place, so a call
// that fails without setting its own is caught.
inline constexpr DWORD kPoison = 0xDEADBEEF;

// Set up before any table runs; false (with a message on stderr) when the
// platform cannot be made ready.
bool Start();
void Finish();
const char* PlatformName();
bool OnHost();
void Poison();

// Files and folders by device path ("\Conformance\APP.DLL").
void RemoveTree(const Text& devicePath);
void MakeFolder(const Text& devicePath);
void MakeFile(const Text& devicePath, const std::string& bytes, bool readOnly);
// The file's bytes when a file of exactly that name (case and all) is
// there; nullopt when there is none; "<folder>" for a folder.
std::optional<std::string> Exactly(const Text& devicePath);

// Keys by root and subkey path.
void MakeKey(HKEY root, const Text& path);
bool KeyExists(HKEY root, const Text& path);
void RemoveKeyTree(HKEY root, const Text& path);

std::string Utf8(const Text& text);

}  // namespace conformance
