/*
 * Gathers the evidence on whether a dump and an existing mirror come from the same wiki, from
 * three sources. The wiki's names are kept as "key value" lines in a file of the notes tree, and
 * are read back, compared with the dump's and merged. Revisions that both sides hold are compared
 * by recorded sha1 or page. The branch's commits are matched by author line and message against
 * those the dump's revisions would make, which needs no notes. Counting is kept apart from
 * judging: small functions without git access turn the counts into a verdict. The last function
 * brings the notes ref over from origin.
 */
#include "mw_mirror_identity.h"

#include "mw_commit_feed.h"
#include "mw_git_rules.h"
#include "mw_git_run.h"
#include "mw_mirror.h"
#include "mw_naming.h"
#include "mw_resolve.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace {

// What identifies a revision's commit apart from its tree: the author line
// and the message, as git stores them.
std::string commit_key(std::string_view author, std::string_view message) {
    // The zero byte keeps author and message from running together. Line feeds at the end are
    // dropped because git's log output and the message built here may end in different numbers of
    // them. Both sides must build their keys here to be comparable.
    std::string key(author);
    key.push_back('\0');
    key.append(message);
    while (!key.empty() && key.back() == '\n') {
        key.pop_back();
    }
    return key;
}

void put_name(std::string &out, const char *key, const std::string &value) {
    if (value.empty()) {
        return;
    }
    out.append(key).push_back(' ');
    // The record is read line by line, so a line break inside a value would cut it short: "A\nB"
    // is stored as "A B".
    for (const char c : value) {
        out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    out.push_back('\n');
}

void name_conflict(std::string &out, const char *what, const std::string &mirror,
                   const std::string &dump) {
    // A name that one side lacks proves nothing, so only two known, unequal names count as a
    // conflict.
    if (mirror.empty() || dump.empty() || mirror == dump) {
        return;
    }
    out += (out.empty() ? "" : ", ") + std::string("the dump's ") + what + " is '" + dump +
           "', the mirror's '" + mirror + "'";
}

}  // namespace

std::string mw_wiki_names_format(const MwWikiNames &names) {
    std::string out;
    put_name(out, "dbname", names.dbname);
    put_name(out, "sitename", names.sitename);
    put_name(out, "database", names.database);
    return out;
}

MwWikiNames mw_wiki_names_parse(std::string_view text) {
    MwWikiNames names;
    while (!text.empty()) {
        // A last line without a line feed is still read: the whole rest is taken and the loop
        // ends.
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Only the first space separates, so "sitename My Wiki" gives "My Wiki". Unknown keys are
        // skipped, and of a repeated key the last line wins.
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, space);
        const std::string value(line.substr(space + 1));
        if (key == "dbname") {
            names.dbname = value;
        } else if (key == "sitename") {
            names.sitename = value;
        } else if (key == "database") {
            names.database = value;
        }
    }
    return names;
}

MwWikiNames mw_wiki_names_of_store(const ImportStore &store) {
    return MwWikiNames{store.wiki_dbname, store.wiki_sitename, store.wiki_database};
}

int mw_mirror_read_wiki_names(const char *root, const std::string &notes, MwWikiNames *out,
                              char *errbuf, uint64_t errsize) {
    *out = MwWikiNames{};
    if (notes.empty()) {
        return 0;
    }
    std::string text;
    const int rc = mw_git_run_status(root, {"cat-file", "-p", notes + ":" + kMirrorWikiRecord},
                                     &text, errbuf, errsize);
    // Only a negative result is an error. When git itself exits with a failure, as it does when
    // the notes tree has no such file, the names stay empty and the call succeeds.
    if (rc < 0) {
        return -1;
    }
    if (rc == 0) {
        *out = mw_wiki_names_parse(text);
    }
    return 0;
}

std::string mw_wiki_names_conflict(const MwWikiNames &mirror, const MwWikiNames &dump) {
    std::string out;
    // The sitename is left out: a difference there alone is no conflict, and the merge takes over
    // the dump's.
    name_conflict(out, "dbname", mirror.dbname, dump.dbname);
    name_conflict(out, "database", mirror.database, dump.database);
    return out;
}

MwWikiNames mw_wiki_names_merge(const MwWikiNames &mirror, const MwWikiNames &dump) {
    MwWikiNames out = mirror;
    // The dump's name wins where it has one; where it is empty, the mirror's is kept.
    for (auto [to, from] :
         {std::pair{&out.dbname, &dump.dbname}, std::pair{&out.sitename, &dump.sitename},
          std::pair{&out.database, &dump.database}}) {
        if (!from->empty()) {
            *to = *from;
        }
    }
    return out;
}

MwRevisionAgreement mw_mirror_compare_revisions(const MirrorHistory &history,
                                                const ImportStore &store) {
    MwRevisionAgreement a;
    for (uint64_t i = 0; i < store.revision_count; i++) {
        const RevisionRecord &rev = store.revisions[i];
        const auto held = history.held.find(rev.rev_id);
        if (held == history.held.end()) {
            continue;
        }
        a.compared++;
        // With a sha1 on both sides the text alone decides, and a differing page is not counted.
        // The page is compared only when a sha1 is missing, so a revision adds to at most one of
        // the two counters.
        if (rev.sha1[0] != '\0' && held->second.sha1[0] != '\0') {
            a.sha1_differs += strcmp(rev.sha1, held->second.sha1) != 0;
        } else {
            a.page_differs += rev.page_id != held->second.page_id;
        }
    }
    return a;
}

std::string mw_mirror_revision_conflict(const MwRevisionAgreement &a) {
    const uint64_t differ = a.sha1_differs + a.page_differs;
    // More than half must differ: of 10 compared, 5 give no conflict and 6 do. With nothing
    // compared the result is empty too.
    if (differ * 2 <= a.compared) {
        return "";
    }
    std::string why;
    if (a.sha1_differs > 0) {
        why = std::to_string(a.sha1_differs) + " in their text's sha1";
    }
    if (a.page_differs > 0) {
        why += (why.empty() ? "" : ", ") + std::to_string(a.page_differs) + " in their page";
    }
    return std::to_string(differ) + " of the " + std::to_string(a.compared) +
           " revisions both hold differ (" + why + ")";
}

int mw_mirror_count_dump_commits(const char *root, ImportStore *store, uint64_t *commits,
                                 uint64_t *matching, char *errbuf, uint64_t errsize) {
    *commits = *matching = 0;
    std::unordered_set<std::string> revisions;
    const uint64_t count = mw_resolve_revision_count(store);
    revisions.reserve(count);
    // Each revision is put through the formatting of a commit, author line and cleaned message, so
    // that its key can equal one read from git's log.
    for (uint64_t i = 0; i < count; i++) {
        const ResolvedRevision r = mw_resolve_revision(store, i);
        char email[256];
        format_author_email(r.author, email, sizeof email);
        revisions.insert(commit_key(
            mw_git_ident_line(r.author, email, mw_git_commit_epoch(r.timestamp)),
            mw_git_clean_message(mw_naming_commit_message(r.summary, r.title, r.rev_id))));
    }
    // Each entry is the author line, a zero byte, the message and another zero byte. Raw dates
    // give the author's time as epoch and zone.
    std::string log;
    if (mw_git_run(root,
                   {"log", "--first-parent", "--no-notes", "--date=raw",
                    "--format=%an <%ae> %ad%x00%B%x00"},
                   &log, errbuf, errsize) != 0) {
        return -1;
    }
    const std::string importer = std::string(kMwImporterName) + " <" + MW_GIT_COMMITTER_EMAIL + ">";
    for (size_t start = 0; start < log.size();) {
        const size_t mid = log.find('\0', start);
        const size_t end = mid == std::string::npos ? mid : log.find('\0', mid + 1);
        if (end == std::string::npos) {
            break;
        }
        std::string_view author(log.data() + start, mid - start);
        const std::string_view message(log.data() + mid + 1, end - mid - 1);
        start = end + 1;
        while (start < log.size() && log[start] == '\n') {
            start++;  // the line feed git puts between entries
        }
        while (!author.empty() && author.front() == '\n') {
            author.remove_prefix(1);
        }
        // Commits signed by the importer are counted on neither side, so they don't lower the
        // share of matches. The date follows the address, hence the prefix test.
        if (author.starts_with(importer)) {
            continue;
        }
        (*commits)++;
        *matching += revisions.count(commit_key(author, message));
    }
    return 0;
}

bool mw_mirror_history_is_dumps(uint64_t commits, uint64_t matching) {
    // A strict majority: of 10 commits, 6 must match, and a branch without counted commits never
    // qualifies.
    return commits > 0 && matching * 2 > commits;
}

MwNotesFetch mw_mirror_fetch_origin_notes(const char *root, std::string *command, char *errbuf,
                                          uint64_t errsize) {
    // The command is filled in before the first return, so the caller can show it whatever the
    // result.
    const std::string refspec = std::string(kMirrorNotesRef) + ":" + kMirrorNotesRef;
    *command = std::string("git -C ") + root + " fetch origin " + refspec;
    std::string url;
    char ignored[256];
    if (mw_git_run_status(root, {"config", "--get", "remote.origin.url"}, &url, ignored,
                          sizeof ignored) != 0 ||
        url.empty()) {
        return MW_NOTES_NO_REMOTE;
    }
    // Nobody is there to answer a prompt: a remote that wants a password or
    // an unknown host key fails, and the user runs the command by hand.
    MwScopedEnv env;
    env.set("GIT_TERMINAL_PROMPT", "0");
    // GIT_SSH_COMMAND overrides both GIT_SSH and core.sshCommand, so batch mode is set only when
    // none of them is configured; otherwise the user's own ssh setup would be lost.
    if (getenv("GIT_SSH_COMMAND") == nullptr && getenv("GIT_SSH") == nullptr) {
        std::string configured;
        if (mw_git_run_status(root, {"config", "--get", "core.sshCommand"}, &configured, ignored,
                              sizeof ignored) != 0 ||
            configured.empty()) {
            env.set("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
        }
    }
    const int listed = mw_git_run_status(
        root, {"ls-remote", "--exit-code", "origin", kMirrorNotesRef}, nullptr, errbuf, errsize);
    // With --exit-code, git exits with 2 when the remote answers but has no such ref, which tells
    // missing notes from a failed connection.
    if (listed == 2) {
        return MW_NOTES_NOT_THERE;
    }
    // The fetch runs only after a successful listing, so the message in errbuf comes from
    // whichever step failed.
    if (listed != 0 || mw_git_run(root, {"fetch", "--no-tags", "origin", refspec}, nullptr, errbuf,
                                  errsize) != 0) {
        return MW_NOTES_FETCH_FAILED;
    }
    return MW_NOTES_FETCHED;
}
