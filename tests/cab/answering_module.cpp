// answering_module.cpp - a setup module whose answers the test chooses
// (ZS_INIT_ANSWER, ZS_EXIT_ANSWER) and which writes the failure counts
// Install_Exit received to the file named by ZS_COUNTS_FILE.
#include <cstdio>
#include <cstdlib>

using Window = void*;
using Text = const char16_t*;

namespace {
int Answer(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}
}  // namespace

extern "C" int Install_Init(Window, int, int, Text) { return Answer("ZS_INIT_ANSWER"); }
extern "C" int Install_Exit(Window, Text, unsigned short dirs, unsigned short files, unsigned short keys,
                            unsigned short values, unsigned short shortcuts)
{
    if (const char* name = std::getenv("ZS_COUNTS_FILE")) {
        if (std::FILE* out = std::fopen(name, "w")) {
            std::fprintf(out, "%u %u %u %u %u", dirs, files, keys, values, shortcuts);
            std::fclose(out);
        }
    }
    return Answer("ZS_EXIT_ANSWER");
}
extern "C" int Uninstall_Init(Window, Text) { return 0; }
