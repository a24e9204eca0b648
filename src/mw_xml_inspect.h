// The inspection report of an XML export: what `quarn inspect` prints for
// one, in a shape of its own (the database dump's report counts tables).
#pragma once

#include "mw_input.h"
#include "mw_xml_reader.h"

#include <cstdint>
#include <string>

// The pretty-printed JSON report of an export read in counting mode from
// `path`, whose input was opened as `input` describes. Returns "{}" only
// when the JSON could not be written (out of memory).
std::string mw_xml_report_json(const char *path, const InputInfo &input, const XmlDumpInfo &dump);

// Opens `path` (any compression), reads it as an XML export in counting
// mode and builds its report into *json. Returns 0, or -1 with a message in
// errbuf when the file cannot be read or is not a MediaWiki export.
int mw_xml_inspect(const char *path, std::string *json, char *errbuf, uint64_t errsize);
