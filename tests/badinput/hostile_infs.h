// hostile_infs.h - information files that are large, deep or that expand
// without end, made when they are needed (the bad-input table's rows and
// bench/hostile.sh's inputs), so that no megabyte of them is committed.
//
//   AppInf      an .inf that packs the demo package beside it (package/)
//               with SETUP.dll beside it, `more` lines at its end and
//               Provider set to `provider`
//   the rest    that .inf grown one way: a long line, many sections,
//               strings that double, copy, nest or go round
#pragma once

#include <string>

namespace hostileinfs {

inline std::string AppInf(const std::string& more = "", const std::string& provider = "\"QUORM\"")
{
    return "[Version]\r\nSignature = \"$Windows NT$\"\r\nProvider = " + provider +
           "\r\nCESignature = \"$Windows CE$\"\r\n"
           "[CEStrings]\r\nAppName = \"Zentrova\"\r\nInstallDir = %CE1%\\%AppName%\r\n"
           "[CEDevice]\r\nProcessorType = 386\r\n"
           "[DefaultInstall]\r\nCopyFiles = Files.App,Files.List\r\nCESetupDLL = SETUP.dll\r\n"
           "[SourceDisksNames]\r\n1 = ,\"package\",,package\r\n2 = ,\"setup\",,\r\n"
           "[SourceDisksFiles]\r\nAPP.DLL = 1\r\nHELPER.DLL = 1\r\nZDRIVER.DLL = 1\r\nREADME.TMP = 1\r\n"
           "InWcopy.ini = 1\r\nSETUP.dll = 2\r\n"
           "[DestinationDirs]\r\nFiles.App = 0,%InstallDir%\r\nFiles.List = 0,%CE2%\r\n"
           "[Files.App]\r\nAPP.DLL\r\nHELPER.DLL\r\nZDRIVER.DLL\r\nREADME.TMP\r\n"
           "[Files.List]\r\nInWcopy.ini\r\n" +
           more;
}

// The line AppInf's first added line has.
inline constexpr int kFirstAddedLine = 33;

// A line of `chars` characters: the Provider's.
inline std::string LongLine(size_t chars) { return AppInf("", "\"" + std::string(chars, 'Q') + "\""); }

// `count` sections, each with one entry, none used.
inline std::string ManySections(size_t count)
{
    std::string more;
    for (size_t i = 0; i < count; i++)
        more += "[S" + std::to_string(i) + "]\r\nx = 1\r\n";
    return AppInf(more);
}

// s0 = "xx", each next string two of the one before: s(levels) would be
// 2^(levels+1) characters. The Provider is the last.
inline std::string Doubling(int levels)
{
    std::string more = "[Strings]\r\ns0 = xx\r\n";
    for (int i = 1; i <= levels; i++)
        more += "s" + std::to_string(i) + " = %s" + std::to_string(i - 1) + "%%s" + std::to_string(i - 1) + "%\r\n";
    return AppInf(more, "%s" + std::to_string(levels) + "%");
}

// s0 of `width` characters, and `count` strings each a copy of the one
// before: every copy is inserted again.
inline std::string Copies(int count, size_t width)
{
    std::string more = "[Strings]\r\ns0 = \"" + std::string(width, 'c') + "\"\r\n";
    for (int i = 1; i <= count; i++)
        more += "s" + std::to_string(i) + " = %s" + std::to_string(i - 1) + "%\r\n";
    return AppInf(more, "%s" + std::to_string(count) + "%");
}

// s0 refers to s1, s1 to s2, ..., the deepest to "QUORM" (or, going round,
// to s0 again).
inline std::string Nested(int depth, bool round)
{
    std::string more = "[Strings]\r\n";
    for (int i = 0; i < depth; i++)
        more += "s" + std::to_string(i) + " = %s" + std::to_string(i + 1) + "%\r\n";
    more += "s" + std::to_string(depth) + " = " + (round ? "%s0%" : "QUORM") + "\r\n";
    return AppInf(more, "%s0%");
}

}  // namespace hostileinfs
