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
