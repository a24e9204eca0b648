// What the tool writes to its standard error during a run: its messages,
// the progress line redrawn in place on a terminal, the optional log of
// time-left predictions (QUARN_ETA_LOG) and the closing summary line. The
// state is this module's own and global, because the library's progress
// callback carries no user pointer; all of it is used from the main thread
// only. Nothing here fails: a line that cannot be written is lost.
#pragma once

#include "mw_publish.h"
#include "quarn_eta.h"

#include <cstdint>
#include <string>
#include <string_view>

// Writes `text` and a newline to the tool's standard error.
void quarn_print_line(const std::string &text);

// Writes "quarn: " and `message` as one line to the tool's standard error,
// in git's style: a message of the library's that starts with a capital
// ("Failed to ...") is shown starting in lower case.
void quarn_print_error(const std::string &message);

// Writes "quarn: warning: " and `message` as one line.
void quarn_print_warning(const std::string &message);

// "98,113": every count the tool prints is written this one way.
std::string quarn_count(uint64_t n);

// "1 page" / "2,000 pages".
std::string quarn_count(uint64_t n, const char *one, const char *many);

// How progress is shown: not at all, redrawn in place on a terminal, or as
// a plain line every few seconds (a log file, a pipe).
enum class ProgressShow { kNone, kRedraw, kLines };

// What a run asked for (--quiet, --progress) and where standard error goes.
ProgressShow quarn_progress_show(bool quiet, bool forced);

// Starts the clock afresh and forgets every count.
void quarn_progress_begin(ProgressShow show);

// True when the progress line is redrawn on a terminal.
bool quarn_progress_on_terminal();

// Sets the revisions expected (0: unknown, only counts are shown) and the
// pages they belong to (0: unknown), and starts the time-left prediction
// with the model of `engine`'s pace and of its work after the last commit.
void quarn_progress_set_total(uint64_t total_revisions, uint64_t total_pages, EtaEngine engine);

// A mirror update's plan: only `new_revisions` are written, and the line
// says how many the repository holds already.
void quarn_progress_set_held(uint64_t new_revisions, uint64_t held_revisions);

// Before the reading: the engine that will write (the pack engine's time
// left is foreseen from the reading on) and a mirror's revisions held.
void quarn_progress_expect(EtaEngine engine, uint64_t held_revisions);

// The rows read so far (mw_dump_set_read_counts's function).
void quarn_progress_read_counts(uint64_t revisions, uint64_t pages, uint64_t texts, bool xml);

// Names what is read ("examples/older.sql", "standard input").
void quarn_progress_reading(const std::string &what);

// The reading's progress (mw_dump_set_read_progress's function): stored
// bytes read and their total, 0 for a pipe.
void quarn_progress_read(uint64_t done, uint64_t total);

// A step after the last commit starts (MwFinishStepFn): named on the line,
// its expected cost counted in the time left.
void quarn_progress_step(MwFinishStep step, uint64_t count);

// The pack engine's notes commit has added `notes_done` notes
// (FastImportOptions::notes_progress): its pace tells the finishing's end.
void quarn_progress_notes(uint64_t notes_done);

// The revisions expected, as last set.
uint64_t quarn_progress_total();

// Sets the counts the summary line reports, for an import whose callback
// did not see the last of them.
void quarn_progress_set_done(uint32_t revisions_done, uint32_t pages_done);

// Draws `text` as the progress line when it is drawn at all.
void quarn_progress_status(std::string_view text);

// Wipes the progress line when one is shown.
void quarn_progress_clear();

// Runs `hook` with the revisions done after each commit the callback
// reports, before the line is redrawn; null removes it.
void quarn_progress_set_commit_hook(void (*hook)(uint32_t revisions_done));

// The library's progress callback: records the counts, feeds the
// prediction, runs the commit hook and redraws at most every 100 ms.
void quarn_progress_callback(uint32_t pages_done, uint32_t revisions_done, const char *title);

// Opens the file QUARN_ETA_LOG names, when it is set (a failure to open it
// leaves the log off).
void quarn_eta_log_open();

// Closes that log, writing "end SECONDS" first when the import `completed`.
void quarn_eta_log_close(bool completed);

// "imported N revisions of M pages into WIKI_DIR in S s".
void quarn_print_summary(const std::string &wiki_dir);
