// Publishing and its recovery. The work tree and index are moved path by
// path rather than by `git read-tree -m -u`: read-tree refuses a work tree
// that a killed run left half old and half new, and its failure leaves no
// way back that spares the user's files. Here every path is first checked
// against the two blobs quarn may have left there, so the same steps finish
// an interrupted run, take it back, or stop at a file the user changed.
#include "mw_publish.h"

#include "mw_git_run.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

constexpr const char *kJournal = "/.quarn_tmp/publish.journal";
constexpr const char *kAbsentMode = "000000";
// A file in the way is named in the message; a few say enough.
constexpr size_t kNamedConflicts = 10;

struct PathChange {
    std::string path;
    std::string old_mode, old_id;  // kAbsentMode: no file at the old tip
    std::string new_mode, new_id;
};

// What is being published: the request, plus what recovery needs to know
// without asking git again.
struct Journal {
    std::string branch, old_tip, new_tip, notes_ref, old_notes, new_notes;
    std::vector<std::string> delete_refs;
    std::vector<std::string> locks;  // lock files git takes on the way
    std::vector<std::string> guards;
    std::vector<PathChange> paths;
};

// A path as the work tree has it now.
struct PathState {
    enum Kind { ABSENT, FILE_, DIRECTORY, UNDER_FILE } kind = ABSENT;
    std::string id;      // FILE_: the blob the file would be
    std::string prefix;  // UNDER_FILE: the leading path that is a file
};

void trim(std::string &s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
}

std::string journal_path(const std::string &root) {
    return root + kJournal;
}

// --- The journal: NUL-terminated "key value" records, paths last ---------

std::string format_journal(const Journal &j) {
    std::string out;
    const auto put = [&](const char *key, const std::string &value) {
        out.append(key).append(" ").append(value.empty() ? "-" : value).push_back('\0');
    };
    put("quarn-publish", "1");
    put("pid", std::to_string(getpid()));
    put("branch", j.branch);
    put("old-tip", j.old_tip);
    put("new-tip", j.new_tip);
    put("notes-ref", j.notes_ref);
    put("old-notes", j.old_notes);
    put("new-notes", j.new_notes);
    for (const std::string &ref : j.delete_refs) {
        put("delete", ref);
    }
    for (const std::string &lock : j.locks) {
        put("lock", lock);
    }
    for (const std::string &guard : j.guards) {
        put("guard", guard);
    }
    for (const PathChange &c : j.paths) {
        put("path", c.old_mode + " " + c.old_id + " " + c.new_mode + " " + c.new_id + " " + c.path);
    }
    put("end", "1");
    return out;
}

// False for a journal without its end record (cut by a crash while it was
// written, which the rename into place rules out for one of ours).
bool parse_journal(const std::string &text, Journal *j) {
    bool ended = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            return false;
        }
        const std::string_view record(text.data() + start, end - start);
        start = end + 1;
        const size_t space = record.find(' ');
        if (space == std::string_view::npos) {
            return false;
        }
        const std::string_view key = record.substr(0, space);
        std::string value(record.substr(space + 1));
        if (value == "-") {
            value.clear();
        }
        if (key == "branch") {
            j->branch = value;
        } else if (key == "old-tip") {
            j->old_tip = value;
        } else if (key == "new-tip") {
            j->new_tip = value;
        } else if (key == "notes-ref") {
            j->notes_ref = value;
        } else if (key == "old-notes") {
            j->old_notes = value;
        } else if (key == "new-notes") {
            j->new_notes = value;
        } else if (key == "delete") {
            j->delete_refs.push_back(value);
        } else if (key == "lock") {
            j->locks.push_back(value);
        } else if (key == "guard") {
            j->guards.push_back(value);
        } else if (key == "path") {
            PathChange c;
            size_t at = 0;
            std::string *fields[] = {&c.old_mode, &c.old_id, &c.new_mode, &c.new_id};
            for (std::string *field : fields) {
                const size_t next = value.find(' ', at);
                if (next == std::string::npos) {
                    return false;
                }
                *field = value.substr(at, next - at);
                at = next + 1;
            }
            c.path = value.substr(at);
            j->paths.push_back(std::move(c));
        } else if (key == "end") {
            ended = true;
        }
    }
    return ended && !j->branch.empty() && !j->new_tip.empty();
}

uint64_t now_us() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int fsync_dir(const std::string &dir) {
    return pz_fsync_dir(dir.c_str());
}

// Written under another name, made durable and renamed, so that a journal
// in place is always whole.
int write_journal(const std::string &root, const Journal &j, char *errbuf, uint64_t errsize) {
    const std::string path = journal_path(root);
    const std::string tmp = path + ".new";
    const std::string text = format_journal(j);
    if (pz_write_file_synced(tmp.c_str(), text.data(), text.size()) != 0) {
        pz_errorf(errbuf, errsize, "Failed to write %s: %s", tmp.c_str(), strerror(errno));
        return -1;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0 || fsync_dir(root + "/.quarn_tmp") != 0) {
        pz_errorf(errbuf, errsize, "Failed to write %s: %s", path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        unlink(path.c_str());
        return -1;
    }
    return 0;
}

void remove_guards(const Journal &j) {
    for (const std::string &guard : j.guards) {
        unlink(guard.c_str());
    }
}

void remove_journal(const std::string &root) {
    const std::string path = journal_path(root);
    unlink(path.c_str());
    unlink((path + ".new").c_str());
}

// Returns 1 with the journal read, 0 when there is none, -1 on a read error.
int read_journal(const std::string &root, Journal *j, char *errbuf, uint64_t errsize) {
    const std::string path = journal_path(root);
    FILE *f = fopen(path.c_str(), "rbe");
    if (f == nullptr) {
        if (errno == ENOENT) {
            unlink((path + ".new").c_str());  // never renamed: publishing had not begun
            return 0;
        }
        pz_errorf(errbuf, errsize, "Failed to read %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    std::string text;
    char buf[65536];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    fclose(f);
    if (!parse_journal(text, j)) {
        pz_errorf(errbuf, errsize,
                  "%s is not a journal quarn can read; remove it if no quarn is running",
                  path.c_str());
        return -1;
    }
    return 1;
}

// --- Git's view --------------------------------------------------------

// The paths that differ between the two tips, with both blobs.
int list_changes(const std::string &root, const std::string &old_tip, const std::string &new_tip,
                 std::vector<PathChange> *out, char *errbuf, uint64_t errsize) {
    std::string raw;
    if (old_tip.empty()) {
        if (mw_git_run(root.c_str(), {"ls-tree", "-r", "-z", "--full-tree", new_tip}, &raw, errbuf,
                       errsize) != 0) {
            return -1;
        }
        // "MODE TYPE ID\tPATH"
        for (size_t start = 0; start < raw.size();) {
            size_t end = raw.find('\0', start);
            end = end == std::string::npos ? raw.size() : end;
            const std::string entry = raw.substr(start, end - start);
            start = end + 1;
            const size_t tab = entry.find('\t');
            const size_t sp1 = entry.find(' ');
            const size_t sp2 = sp1 == std::string::npos ? sp1 : entry.find(' ', sp1 + 1);
            if (tab == std::string::npos || sp2 == std::string::npos || sp2 > tab) {
                continue;
            }
            const std::string id = entry.substr(sp2 + 1, tab - sp2 - 1);
            out->push_back(PathChange{entry.substr(tab + 1), kAbsentMode,
                                      std::string(id.size(), '0'), entry.substr(0, sp1), id});
        }
        return 0;
    }
    if (mw_git_run(root.c_str(), {"diff-tree", "-r", "-z", "--no-renames", old_tip, new_tip}, &raw,
                   errbuf, errsize) != 0) {
        return -1;
    }
    // ":OLDMODE NEWMODE OLDID NEWID STATUS\0PATH\0"
    for (size_t start = 0; start < raw.size();) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos || raw[start] != ':') {
            break;
        }
        const std::string head = raw.substr(start + 1, end - start - 1);
        start = end + 1;
        end = raw.find('\0', start);
        end = end == std::string::npos ? raw.size() : end;
        PathChange c;
        c.path = raw.substr(start, end - start);
        start = end + 1;
        std::string *fields[] = {&c.old_mode, &c.new_mode, &c.old_id, &c.new_id};
        size_t at = 0;
        for (std::string *field : fields) {
            const size_t next = head.find(' ', at);
            *field = head.substr(at, next == std::string::npos ? std::string::npos : next - at);
            at = next == std::string::npos ? head.size() : next + 1;
        }
        out->push_back(std::move(c));
    }
    return 0;
}

// Looks at every path in the work tree; existing files are hashed as
// `git add` would store them.
int read_states(const std::string &root, const std::vector<PathChange> &paths,
                std::vector<PathState> *states, char *errbuf, uint64_t errsize) {
    states->assign(paths.size(), PathState{});
    std::string to_hash;
    std::vector<size_t> hashed;
    for (size_t i = 0; i < paths.size(); i++) {
        PathState &st = (*states)[i];
        const std::string full = root + "/" + paths[i].path;
        struct stat sb {};
        if (lstat(full.c_str(), &sb) == 0) {
            if (S_ISDIR(sb.st_mode)) {
                st.kind = PathState::DIRECTORY;
                continue;
            }
            st.kind = PathState::FILE_;
            if (paths[i].path.find('\n') != std::string::npos) {
                std::string id;
                if (mw_git_run(root.c_str(), {"hash-object", "--", paths[i].path}, &id, errbuf,
                               errsize) != 0) {
                    return -1;
                }
                trim(id);
                st.id = id;
                continue;
            }
            to_hash.append(paths[i].path).push_back('\n');
            hashed.push_back(i);
        } else if (errno == ENOTDIR) {
            // Some leading directory of the path is a file.
            for (size_t slash = paths[i].path.find('/'); slash != std::string::npos;
                 slash = paths[i].path.find('/', slash + 1)) {
                const std::string prefix = paths[i].path.substr(0, slash);
                if (lstat((root + "/" + prefix).c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode)) {
                    st.kind = PathState::UNDER_FILE;
                    st.prefix = prefix;
                    break;
                }
            }
        }
    }
    if (hashed.empty()) {
        return 0;
    }
    std::string ids;
    if (mw_git_run_input(root.c_str(), {"hash-object", "--stdin-paths"}, to_hash, &ids, errbuf,
                         errsize) != 0) {
        return -1;
    }
    size_t at = 0;
    for (size_t i : hashed) {
        const size_t end = ids.find('\n', at);
        if (end == std::string::npos) {
            pz_errorf(errbuf, errsize, "git hash-object gave fewer ids than paths");
            return -1;
        }
        (*states)[i].id = ids.substr(at, end - at);
        at = end + 1;
    }
    return 0;
}

bool holds(const PathState &st, const std::string &mode, const std::string &id) {
    if (mode == kAbsentMode) {
        return st.kind == PathState::ABSENT;
    }
    return st.kind == PathState::FILE_ && st.id == id;
}

// The files that hold neither side's blob: the user's, which nothing here
// may overwrite or remove.
std::vector<std::string> find_conflicts(const std::vector<PathChange> &paths,
                                        const std::vector<PathState> &states) {
    std::unordered_set<std::string> changed;
    for (const PathChange &c : paths) {
        changed.insert(c.path);
    }
    std::vector<std::string> conflicts;
    for (size_t i = 0; i < paths.size(); i++) {
        const PathChange &c = paths[i];
        const PathState &st = states[i];
        if (st.kind == PathState::UNDER_FILE) {
            // A file where a directory must go is ours only if a path of
            // this publishing accounts for it (its own check covers it).
            if (changed.count(st.prefix) == 0) {
                conflicts.push_back(st.prefix);
            }
            continue;
        }
        if (!holds(st, c.old_mode, c.old_id) && !holds(st, c.new_mode, c.new_id)) {
            conflicts.push_back(c.path);
        }
    }
    return conflicts;
}

std::string name_conflicts(const std::vector<std::string> &conflicts) {
    std::string names;
    for (size_t i = 0; i < conflicts.size() && i < kNamedConflicts; i++) {
        names += (i > 0 ? ", " : "") + conflicts[i];
    }
    if (conflicts.size() > kNamedConflicts) {
        names += " and " + std::to_string(conflicts.size() - kNamedConflicts) + " more";
    }
    return names;
}

void remove_empty_parents(const std::string &root, std::string path) {
    for (size_t slash = path.rfind('/'); slash != std::string::npos; slash = path.rfind('/')) {
        path.resize(slash);
        if (rmdir((root + "/" + path).c_str()) != 0) {
            break;
        }
    }
}

// Moves index and work tree to one side (the new tip, or back to the old),
// touching only paths whose check passed: removals first, so that a file
// leaves before a directory takes its name.
int apply_side(const std::string &root, const std::vector<PathChange> &paths,
               const std::vector<PathState> &states, bool to_new, char *errbuf, uint64_t errsize) {
    std::string removals, additions, checkout;
    for (size_t i = 0; i < paths.size(); i++) {
        const PathChange &c = paths[i];
        const std::string &mode = to_new ? c.new_mode : c.old_mode;
        const std::string &id = to_new ? c.new_id : c.old_id;
        if (mode == kAbsentMode) {
            removals.append("0 ").append(std::string(id.size(), '0')).append("\t");
            removals.append(c.path).push_back('\0');
        } else {
            additions.append(mode).append(" ").append(id).append("\t");
            additions.append(c.path).push_back('\0');
            // Even a file that holds the blob already is written again: its
            // index entry has no stat data after --index-info, and writing
            // it gives it those without a pass over the whole work tree.
            checkout.append(c.path).push_back('\0');
        }
    }
    const char *r = root.c_str();
    if (mw_git_run_input(r, {"update-index", "-z", "--index-info"}, removals + additions, nullptr,
                         errbuf, errsize) != 0) {
        return -1;
    }
    for (size_t i = 0; i < paths.size(); i++) {
        const std::string &mode = to_new ? paths[i].new_mode : paths[i].old_mode;
        if (mode == kAbsentMode && states[i].kind == PathState::FILE_) {
            const std::string full = root + "/" + paths[i].path;
            if (unlink(full.c_str()) != 0 && errno != ENOENT) {
                pz_errorf(errbuf, errsize, "Failed to remove %s: %s", full.c_str(),
                          strerror(errno));
                return -1;
            }
            remove_empty_parents(root, paths[i].path);
        }
    }
    // -u keeps the stat data of the files written, so that git sees them
    // clean.
    if (!checkout.empty() && mw_git_run_input(r, {"checkout-index", "-u", "-f", "-z", "--stdin"},
                                              checkout, nullptr, errbuf, errsize) != 0) {
        return -1;
    }
    return 0;
}

// One transaction: each ref from the value it has now to its target,
// durable before git answers (git does not sync refs by default).
int move_refs(const std::string &root, const std::vector<std::string> &commands, char *errbuf,
              uint64_t errsize) {
    std::string input;
    for (const std::string &command : commands) {
        input += command + "\n";
    }
    return mw_git_run_input(
        root.c_str(),
        {"-c", "core.fsync=committed,reference", "update-ref", "-m", "quarn import", "--stdin"},
        input, nullptr, errbuf, errsize);
}

std::string zero_like(const std::string &id) {
    return std::string(id.empty() ? 40 : id.size(), '0');
}

// "update REF TARGET CURRENT", or what stands for it when either is missing.
std::string ref_command(const std::string &ref, const std::string &target,
                        const std::string &current) {
    if (target == current) {
        return "verify " + ref + " " + (current.empty() ? zero_like(target) : current);
    }
    if (target.empty()) {
        return "delete " + ref + " " + current;
    }
    return "update " + ref + " " + target + " " + (current.empty() ? zero_like(target) : current);
}

std::vector<std::string> ref_commands(const Journal &j, bool to_new, const std::string &branch_now,
                                      const std::string &notes_now) {
    std::vector<std::string> commands{
        ref_command(j.branch, to_new ? j.new_tip : j.old_tip, branch_now)};
    if (!j.new_notes.empty()) {
        commands.push_back(ref_command(j.notes_ref, to_new ? j.new_notes : j.old_notes, notes_now));
    }
    for (const std::string &ref : j.delete_refs) {
        commands.push_back("delete " + ref);
    }
    return commands;
}

// The lock files git takes while publishing: the index's and each ref's
// (the branch's own, HEAD's for its log, packed-refs' for a deletion).
int list_locks(const Journal &j, const std::string &root, std::vector<std::string> *locks,
               char *errbuf, uint64_t errsize) {
    std::string dirs;
    if (mw_git_run(root.c_str(),
                   {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"}, &dirs,
                   errbuf, errsize) != 0) {
        return -1;
    }
    const size_t nl = dirs.find('\n');
    std::string git_dir = dirs.substr(0, nl);
    std::string common = nl == std::string::npos ? git_dir : dirs.substr(nl + 1);
    trim(git_dir);
    trim(common);
    locks->push_back(git_dir + "/index.lock");
    locks->push_back(git_dir + "/HEAD.lock");
    locks->push_back(common + "/packed-refs.lock");
    locks->push_back(common + "/" + j.branch + ".lock");
    locks->push_back(common + "/" + j.notes_ref + ".lock");
    for (const std::string &ref : j.delete_refs) {
        locks->push_back(common + "/" + ref + ".lock");
    }
    return 0;
}

// A process other than this one that has `path` open, or runs git in the
// wiki root: either may still be writing what the lock guards.
pid_t live_holder(const std::vector<std::string> &locks, const std::string &root) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    char real_root[4096] = "";
    if (realpath(root.c_str(), real_root) == nullptr) {
        pz_strlcpy(real_root, root.c_str(), sizeof real_root);
    }
    pid_t found = 0;
    const pid_t self = getpid();
    char link[4096];
    while (const struct dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0 || pid == self) {
            continue;
        }
        const std::string base = std::string("/proc/") + entry->d_name;
        ssize_t n = readlink((base + "/cwd").c_str(), link, sizeof link - 1);
        if (n > 0) {
            link[n] = '\0';
            char comm[64] = "";
            if (FILE *f = fopen((base + "/comm").c_str(), "re"); f != nullptr) {
                if (fgets(comm, sizeof comm, f) == nullptr) {
                    comm[0] = '\0';
                }
                fclose(f);
            }
            if (strcmp(link, real_root) == 0 && strncmp(comm, "git", 3) == 0) {
                found = pid;
                break;
            }
        }
        DIR *fds = opendir((base + "/fd").c_str());
        if (fds == nullptr) {
            continue;
        }
        while (const struct dirent *fd = readdir(fds)) {
            n = readlink((base + "/fd/" + fd->d_name).c_str(), link, sizeof link - 1);
            if (n <= 0) {
                continue;
            }
            link[n] = '\0';
            for (const std::string &lock : locks) {
                if (lock == link) {
                    found = pid;
                }
            }
        }
        closedir(fds);
        if (found != 0) {
            break;
        }
    }
    closedir(proc);
    return found;
}

// Takes away the lock files of the journal that a killed run left, once
// nothing alive can be behind them. git ends quickly once its parent is
// gone, so a holder is given a few seconds.
int clear_locks(const Journal &j, const std::string &root, char *errbuf, uint64_t errsize) {
    std::vector<std::string> present;
    for (const std::string &lock : j.locks) {
        struct stat sb {};
        if (lstat(lock.c_str(), &sb) == 0) {
            present.push_back(lock);
        }
    }
    if (present.empty()) {
        return 0;
    }
    pid_t holder = 0;
    for (int tries = 0; tries < 50; tries++) {
        holder = live_holder(present, root);
        if (holder == 0) {
            break;
        }
        usleep(100 * 1000);
    }
    if (holder != 0) {
        pz_errorf(errbuf, errsize,
                  "process %d is still at work in %s (it may hold %s); run quarn again once it "
                  "has ended",
                  static_cast<int>(holder), root.c_str(), present[0].c_str());
        return -1;
    }
    for (const std::string &lock : present) {
        unlink(lock.c_str());
    }
    return 0;
}

std::string ref_value(const std::string &root, const std::string &ref) {
    std::string value;
    if (mw_git_run_status(root.c_str(), {"rev-parse", "--verify", "-q", ref}, &value, nullptr, 0) !=
        0) {
        value.clear();
    }
    trim(value);
    return value;
}

// Moves work tree and index to one side, after checking every path.
int move_work_tree(const std::string &root, const std::vector<PathChange> &paths, bool to_new,
                   const char *conflict_what, char *errbuf, uint64_t errsize) {
    std::vector<PathState> states;
    if (read_states(root, paths, &states, errbuf, errsize) != 0) {
        return -1;
    }
    const std::vector<std::string> conflicts = find_conflicts(paths, states);
    if (!conflicts.empty()) {
        pz_errorf(errbuf, errsize, "%s %s", conflict_what, name_conflicts(conflicts).c_str());
        return -1;
    }
    return apply_side(root, paths, states, to_new, errbuf, errsize);
}

}  // namespace

int mw_publish(const MwPublishRequest &r, char *errbuf, uint64_t errsize) {
    MwPublishRequest::Times ignored_times;
    MwPublishRequest::Times &times = r.times != nullptr ? *r.times : ignored_times;
    uint64_t at = now_us();
    const auto lap = [&](uint64_t *into) {
        const uint64_t now = now_us();
        *into += now - at;
        at = now;
    };
    Journal j;
    j.branch = r.branch;
    j.old_tip = r.old_tip;
    j.new_tip = r.new_tip;
    j.notes_ref = r.notes_ref;
    j.old_notes = r.old_notes;
    j.new_notes = r.new_notes;
    j.delete_refs = r.delete_refs;
    j.guards = r.guards;
    if (list_changes(r.root, r.old_tip, r.new_tip, &j.paths, errbuf, errsize) != 0 ||
        list_locks(j, r.root, &j.locks, errbuf, errsize) != 0) {
        return -1;
    }
    std::vector<PathState> states;
    if (read_states(r.root, j.paths, &states, errbuf, errsize) != 0) {
        return -1;
    }
    const std::vector<std::string> conflicts = find_conflicts(j.paths, states);
    if (!conflicts.empty()) {
        pz_errorf(errbuf, errsize,
                  "files changed while the import ran are in the way: %s; commit or move those "
                  "changes",
                  name_conflicts(conflicts).c_str());
        return -1;
    }
    // A lock there now is another process's: not one recovery may take away.
    for (const std::string &lock : j.locks) {
        struct stat sb {};
        if (lstat(lock.c_str(), &sb) == 0) {
            pz_errorf(errbuf, errsize,
                      "%s exists: another git process is at work in %s (or one crashed; "
                      "remove the file if none runs); nothing was changed",
                      lock.c_str(), r.root.c_str());
            return -1;
        }
    }
    lap(&times.check_us);
    if (write_journal(r.root, j, errbuf, errsize) != 0) {
        return -1;
    }
    lap(&times.journal_us);
    const std::vector<std::string> commands = ref_commands(j, true, r.old_tip, r.old_notes);
    if (r.step != nullptr) {
        r.step(MW_STEP_CHECKOUT, std::count_if(j.paths.begin(), j.paths.end(), [](const auto &c) {
                   return c.new_mode != kAbsentMode;
               }));
    }
    const bool applied = apply_side(r.root, j.paths, states, true, errbuf, errsize) == 0;
    lap(&times.apply_us);
    if (applied && r.step != nullptr) {
        r.step(MW_STEP_REFS, 0);
    }
    if (applied && move_refs(r.root, commands, errbuf, errsize) == 0) {
        lap(&times.refs_us);
        remove_guards(j);
        remove_journal(r.root);
        lap(&times.journal_us);
        return 0;
    }
    // Back to the old tip's files, only where they are what this run wrote.
    const std::string why = errbuf != nullptr ? errbuf : "";
    char back_error[1024] = "";
    if (move_work_tree(r.root, j.paths, false, "files changed meanwhile:", back_error,
                       sizeof back_error) != 0) {
        pz_errorf(errbuf, errsize,
                  "%s; putting the files back failed too (%s): the next run "
                  "of quarn finishes this update",
                  why.c_str(), back_error);
        return -1;
    }
    remove_journal(r.root);
    return -1;
}

bool mw_publish_pending(const char *root) {
    struct stat sb {};
    return lstat(journal_path(root).c_str(), &sb) == 0;
}

int mw_publish_recover(const char *root_c, MwRecovery *what, std::string *tip, char *errbuf,
                       uint64_t errsize) {
    const std::string root = root_c;
    *what = MW_RECOVERY_NONE;
    Journal j;
    const int found = read_journal(root, &j, errbuf, errsize);
    if (found <= 0) {
        return found;
    }
    if (clear_locks(j, root, errbuf, errsize) != 0) {
        return -1;
    }
    const std::string branch_now = ref_value(root, j.branch);
    const std::string notes_now = j.new_notes.empty() ? "" : ref_value(root, j.notes_ref);
    const bool branch_known = branch_now == j.old_tip || branch_now == j.new_tip;
    const bool notes_known =
        j.new_notes.empty() || notes_now == j.old_notes || notes_now == j.new_notes;
    if (!branch_known || !notes_known) {
        // Someone moved them since: their history is not this journal's to
        // set, and objects no ref names need no guard against git gc.
        remove_guards(j);
        remove_journal(root);
        *what = MW_RECOVERY_DROPPED;
        *tip = branch_now;
        return 0;
    }
    const bool have_new =
        mw_git_run_status(root.c_str(), {"cat-file", "-e", j.new_tip + "^{tree}"}, nullptr, nullptr,
                          0) == 0 &&
        (j.new_notes.empty() || mw_git_run_status(root.c_str(), {"cat-file", "-e", j.new_notes},
                                                  nullptr, nullptr, 0) == 0);
    if (move_work_tree(root, j.paths, have_new,
                       "an interrupted update cannot be finished: files changed since are in the "
                       "way:",
                       errbuf, errsize) != 0 ||
        move_refs(root, ref_commands(j, have_new, branch_now, notes_now), errbuf, errsize) != 0) {
        return -1;
    }
    remove_guards(j);
    remove_journal(root);
    *what = have_new ? MW_RECOVERY_FINISHED : MW_RECOVERY_UNDONE;
    *tip = have_new ? j.new_tip : j.old_tip;
    return 0;
}
