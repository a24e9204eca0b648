/* A host built against an installed quarn: it must compile as strict C and
   reach the library's functions through the installed header and library. */
#include <quarn.h>

#include <stdio.h>
#include <string.h>

static int fail(const char *what) {
    fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        return fail("usage: consumer DUMP MISSING_PATH");
    }
    if (strcmp(quarn_version(), "1.0.0") != 0) {
        return fail("unexpected version");
    }
    const char *report = quarn_inspect_dump_json(argv[1]);
    if (strstr(report, "\"total_revisions\": 2,") == NULL ||
        strstr(report, "\"total_pages\": 1,") == NULL) {
        fprintf(stderr, "%s\n", report);
        return fail("unexpected report");
    }
    if (strcmp(quarn_inspect_dump_json(argv[2]), "{}") != 0 ||
        strstr(quarn_last_error(), "Failed to open SQL file") == NULL) {
        return fail("a missing dump was not reported");
    }
    printf("quarn %s: 2 revisions, 1 page\n", quarn_version());
    return 0;
}
