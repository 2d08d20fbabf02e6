// sanitizer_options.cpp - AddressSanitizer's defaults for the fuzz targets,
// linked into each one (ASAN_OPTIONS still overrides them).
//
// The quarantine keeps freed memory poisoned so that a use after free is
// caught. By default it holds 256 MiB, while one input allocates well under
// one: every input's frees would wait behind those of hundreds before, and a
// target would hold about 480 MiB where 80 do (fuzz_pass), which two targets
// side by side on a small machine feel. 16 MiB still holds every block an
// input frees for longer than the input lives, which is what a use after
// free within the pass needs.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}
