// The XML reader: streams a MediaWiki XML export (schema 0.3 to 0.11,
// Special:Export or dumpBackup.php) through expat into the import store,
// as the SQL reader does for a database dump. Pages get their title as the
// database's page table stores it (no namespace prefix, '_' for spaces) and
// every revision its text under text id = rev_id, so the resolver and the
// writers treat both kinds of dump alike.
//
// Memory is bounded by the records kept per revision: a text is held whole
// only while it is handed to the store, and not at all when only counting.
// What the store does not hold (the site's name and namespaces, digest
// checks) goes into XmlDumpInfo.
#pragma once

#include "mw_input.h"
#include "mw_store.h"

#include <cstdint>
#include <string>
#include <vector>

struct XmlNamespace {
    int32_t key;
    std::string name;  // the site's local name; "" for the main namespace
};

struct XmlDumpInfo {
    std::string schema_version;  // "0.11", from the root's version attribute or xmlns
    std::string sitename;
    std::string dbname;
    std::string generator;  // "MediaWiki 1.39.5"
    std::vector<XmlNamespace> namespaces;
    uint64_t pages = 0;
    uint64_t revisions = 0;
    uint64_t text_bytes = 0;       // main-slot text bytes read
    std::string first_timestamp;   // earliest revision time, "YYYYMMDDHHMMSS"; "" if none
    std::string last_timestamp;    // latest revision time
    uint64_t sha1_checked = 0;     // revisions whose text was checked against a digest
    uint64_t sha1_mismatches = 0;  // ... and did not match it
    uint32_t first_mismatch_rev = 0;
    uint64_t hidden_texts = 0;  // deleted="deleted" marks on text, comment, contributor
    uint64_t hidden_comments = 0;
    uint64_t hidden_contributors = 0;
    uint64_t absent_texts = 0;  // a <text> with a size but no content (a stub dump)
    // Hidden parts whose content the export left out, as MediaWiki's
    // exporter always does: no option can bring them back.
    uint64_t withheld_texts = 0;
    uint64_t withheld_comments = 0;
    uint64_t withheld_contributors = 0;
    // Why the export stops before its </mediawiki> ("" when it does not):
    // what was read up to there is in the store, the page being read
    // included, its unfinished revision not.
    std::string cut;
    // External entities the document declares: never fetched nor read, and
    // their references expand to nothing, so the caller may say so.
    uint64_t external_entities = 0;
    std::string first_external_entity;  // its name
    std::string first_external_system;  // its system identifier
};

// Reads the whole export from `in`. In import mode (import_mode != 0) pages,
// revisions and texts are added to `store`; otherwise only `info` is filled
// and `store` may be null. Returns 0 (info->cut says whether the export
// ended early), or -1 with a message in errbuf: a read error, malformed
// XML (expat's message, line and column), a document that is not a
// MediaWiki export, or a store that lost data.
int mw_xml_read(InputSource &in, ImportStore *store, int import_mode, XmlDumpInfo *info,
                char *errbuf, uint64_t errsize);

// "2009-01-02T03:04:05Z" -> "20090102030405" (the digits of the first 20
// bytes, at most 14 of them), as the database stores time stamps.
std::string mw_xml_timestamp(const char *iso);
