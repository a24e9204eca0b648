// The text spill file's side of the store, shared by the store's two source
// files only. The functions other modules call (mw_store_add_text and the
// rest of "The text spill file" in mw_store.h) are declared there.
#pragma once

#include "mw_store.h"

// Creates the spill file in the store's directory. Returns false, with
// texts_path empty or naming the file that could not be created and errno
// set, when it cannot.
bool mw_spill_open(ImportStore *store);

// Closes and deletes the spill file, if there is one.
void mw_spill_close(ImportStore *store);

// Appends a text record to the index, `where` being its spill file offset
// or, in a store with a text sink, the sink's location. Returns 0, or -1
// (noted as a failure) when memory runs out.
int mw_store_index_text(ImportStore *store, uint32_t text_id, int64_t where, uint64_t length,
                        uint8_t state, uint32_t crc = 0);
