// Inspection of arbitrary bytes: the report must be the failure value "{}"
// (with a reason) or a pretty-printed JSON object, whatever the dump holds.
#include "fuzz_common.h"
#include "quarn.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzsupport::write_input(data, size);
    const char *json = quarn_inspect_dump_json(path.c_str());
    if (json == nullptr) {
        __builtin_trap();
    }
    // Set while a known silent failure is open in fuzz/FINDINGS.md, so a long
    // campaign can look past it; the smoke run never sets it.
    static const bool allow_silent = getenv("QUARN_FUZZ_ALLOW_SILENT_EMPTY") != nullptr;
    if (strcmp(json, "{}") == 0) {
        // A dump the reader could open never fails silently: the interface
        // promises a reason with every "{}".
        if (quarn_last_error()[0] == '\0' && !allow_silent) {
            __builtin_trap();
        }
    } else if (strncmp(json, "{\n", 2) != 0 || quarn_last_error()[0] != '\0') {
        __builtin_trap();
    }
    return 0;
}
