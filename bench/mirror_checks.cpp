// What the checks that keep a mirror safe cost inside an update, timed in
// the process with the library's own functions: the wiki's names and the
// comparison of the revisions both sides hold, the importer identity in
// the config, the look for an interrupted publishing, and publishing with
// its work-tree check and journal against the plain read-tree and
// update-ref it replaced.
//
// WIKI is a mirror at its older state that already holds the objects of
// NEW_TIP and NEW_NOTES (an updated copy reset back): reading the dump and
// the history is not timed, as every update does both anyway.
//
// Usage: quarn_bench_mirror_checks DUMP WIKI NEW_TIP NEW_NOTES
#include "mw_dump.h"
#include "mw_git_run.h"
#include "mw_mirror.h"
#include "mw_mirror_identity.h"
#include "mw_publish.h"
#include "mw_store.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

class Discard final : public TextSink {
  public:
    int64_t put_text(uint32_t, const char *, uint64_t) override { return 0; }
    const char *error() const override { return ""; }
};

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

int fail(const char *what, const char *error) {
    fprintf(stderr, "mirror_checks: %s: %s\n", what, error);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s DUMP WIKI NEW_TIP NEW_NOTES\n", argv[0]);
        return 2;
    }
    const char *dump = argv[1], *root = argv[2];
    const std::string new_tip = argv[3], new_notes = argv[4];
    char error[4096] = "";
    std::unique_ptr<ImportStore, void (*)(ImportStore *)> store(mw_store_create(nullptr),
                                                                mw_store_destroy);
    Discard sink;
    mw_store_set_text_sink(store.get(), &sink);
    if (mw_dump_read(dump, store.get(), 1, nullptr, error, sizeof error) != 0 ||
        mw_store_build_indexes(store.get()) != 0) {
        return fail("reading the dump", error);
    }
    MirrorHistory history;
    if (mw_mirror_read_history(root, &history, error, sizeof error) != 0) {
        return fail("reading the history", error);
    }

    double t = now_ms();
    MwWikiNames names;
    if (mw_mirror_read_wiki_names(root, kMirrorNotesRef, &names, error, sizeof error) != 0) {
        return fail("names", error);
    }
    const std::string name_conflict = mw_wiki_names_conflict(names, mw_wiki_names_of_store(*store));
    const double names_ms = now_ms() - t;
    t = now_ms();
    const MwRevisionAgreement agreement = mw_mirror_compare_revisions(history, *store);
    const std::string revision_conflict = mw_mirror_revision_conflict(agreement);
    const double revisions_ms = now_ms() - t;
    t = now_ms();
    std::string user_name, user_email;
    mw_git_run_status(root, {"config", "--local", "--get-all", "user.name"}, &user_name, error,
                      sizeof error);
    mw_git_run_status(root, {"config", "--local", "--get-all", "user.email"}, &user_email, error,
                      sizeof error);
    const double config_ms = now_ms() - t;
    t = now_ms();
    MwRecovery what = MW_RECOVERY_NONE;
    std::string tip;
    if (mw_publish_recover(root, &what, &tip, error, sizeof error) != 0) {
        return fail("recovery", error);
    }
    const double recover_ms = now_ms() - t;

    std::string branch, old_tip, old_notes;
    mw_git_run(root, {"symbolic-ref", "HEAD"}, &branch, error, sizeof error);
    mw_git_run(root, {"rev-parse", "HEAD"}, &old_tip, error, sizeof error);
    mw_git_run(root, {"rev-parse", kMirrorNotesRef}, &old_notes, error, sizeof error);
    MwPublishRequest request;
    request.root = root;
    request.branch = trimmed(branch);
    request.old_tip = trimmed(old_tip);
    request.new_tip = new_tip;
    request.notes_ref = kMirrorNotesRef;
    request.old_notes = trimmed(old_notes);
    request.new_notes = new_notes;
    MwPublishRequest::Times times;
    request.times = &times;
    t = now_ms();
    if (mw_publish(request, error, sizeof error) != 0) {
        return fail("publishing", error);
    }
    const double publish_ms = now_ms() - t;

    // Back to the older state, then publishing as it was before: read-tree
    // and one update-ref, without a check, a journal or synced refs.
    if (mw_git_run(root, {"read-tree", "-m", "-u", new_tip, request.old_tip}, nullptr, error,
                   sizeof error) != 0 ||
        mw_git_run_input(root, {"update-ref", "--stdin"},
                         "update " + request.branch + " " + request.old_tip + "\nupdate " +
                             kMirrorNotesRef + " " + request.old_notes + "\n",
                         nullptr, error, sizeof error) != 0) {
        return fail("going back", error);
    }
    t = now_ms();
    if (mw_git_run(root, {"read-tree", "-m", "-u", request.old_tip, new_tip}, nullptr, error,
                   sizeof error) != 0 ||
        mw_git_run_input(root, {"update-ref", "-m", "quarn import", "--stdin"},
                         "update " + request.branch + " " + new_tip + " " + request.old_tip +
                             "\nupdate " + kMirrorNotesRef + " " + new_notes + " " +
                             request.old_notes + "\n",
                         nullptr, error, sizeof error) != 0) {
        return fail("publishing as before", error);
    }
    const double before_ms = now_ms() - t;

    printf("revisions in the dump: %llu, held by the mirror: %zu, compared: %llu "
           "(%llu differ in sha1, %llu in page)%s%s\n",
           static_cast<unsigned long long>(store->revision_count), history.revisions.size(),
           static_cast<unsigned long long>(agreement.compared),
           static_cast<unsigned long long>(agreement.sha1_differs),
           static_cast<unsigned long long>(agreement.page_differs),
           name_conflict.empty() && revision_conflict.empty() ? "" : "; refused: ",
           (name_conflict + revision_conflict).c_str());
    printf("wiki names (read and compared): %.2f ms\n", names_ms);
    printf("revisions compared: %.2f ms\n", revisions_ms);
    printf("importer identity in the config: %.2f ms\n", config_ms);
    printf("look for an interrupted publishing: %.2f ms\n", recover_ms);
    printf("publishing: %.2f ms (check %.2f, journal %.2f, index and work tree %.2f, refs %.2f)\n",
           publish_ms, times.check_us / 1000.0, times.journal_us / 1000.0, times.apply_us / 1000.0,
           times.refs_us / 1000.0);
    printf("publishing as before (read-tree, update-ref): %.2f ms\n", before_ms);
    return 0;
}
