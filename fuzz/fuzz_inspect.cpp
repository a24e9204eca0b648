// Inspection of arbitrary bytes: the report must be the failure value "{}"
// or a pretty-printed JSON object, whatever the dump holds.
#include "fuzz_common.h"
#include "quarn.h"

#include <cstring>

static bool holds_non_ascii(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        if (data[i] >= 0x80) {
            return true;
        }
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzsupport::write_input(data, size);
    const char *json = quarn_inspect_dump_json(path.c_str());
    if (json == nullptr) {
        __builtin_trap();
    }
    if (strcmp(json, "{}") == 0) {
        // A "{}" without a reason is the report's own failure: a text taken
        // from the dump's comments that is not UTF-8, or cut inside a
        // character. Neither can happen to a dump of ASCII bytes.
        if (quarn_last_error()[0] == '\0' && !holds_non_ascii(data, size)) {
            __builtin_trap();
        }
    } else if (strncmp(json, "{\n", 2) != 0 || quarn_last_error()[0] != '\0') {
        __builtin_trap();
    }
    return 0;
}
