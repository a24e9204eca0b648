// The floor of the export's git work: for the same revisions in the same
// order, writes the page file and the message file and runs the same
// `git -C ROOT add -- NAME` and `git -C ROOT commit --allow-empty -F MSGFILE`
// (with the same identity variables) that the library runs, and nothing else.
// Whatever an import costs beyond this floor and the dump reader is the
// library's own overhead.
//
// The work list is prepared before the clock starts, with the library's own
// functions (reader, resolver, file names), and git is started with the
// library's own spawn, so the floor commits exactly what an import of the
// same dump would.
//
// Usage: quarn_bench_git_floor DUMP WIKI_ROOT
#include "driver_util.h"
#include "mw_git_rules.h"
#include "mw_naming.h"
#include "mw_resolve.h"
#include "mw_sql_reader.h"
#include "mw_store.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

struct Step {
    std::string name;  // relative to the root, as git is given it
    std::string text;
    std::string message;  // empty for a page without revisions
    std::string author, email, date;
    bool empty_page = false;
    std::string title;
};

[[noreturn]] void die(const char *what) {
    fprintf(stderr, "git_floor: %s\n", what);
    exit(1);
}

// One step per page file, named as every writer names it.
Step step_for(const char *title) {
    Step st;
    st.title = title;
    char name[256];
    sanitize_title_to_filename(title, name, sizeof name);
    st.name = name;
    while (!st.name.empty() && st.name[0] == '/') {
        st.name.erase(0, 1);
    }
    return st;
}

bool prepare(const char *dump, const char *scratch, std::vector<Step> &steps) {
    ImportStore *store = mw_store_create(scratch);
    if (store == nullptr) {
        return false;
    }
    char err[1024] = "";
    if (mw_lexer_parse(dump, store, 1, err, sizeof err) != 0 || store->failure[0] != '\0' ||
        mw_resolve_check_texts(store, err, sizeof err) != 0) {
        fprintf(stderr, "git_floor: cannot read %s: %s%s\n", dump, err, store->failure);
        mw_store_destroy(store);
        return false;
    }
    mw_resolve_order(store);
    std::unordered_set<uint32_t> seen;
    for (uint64_t i = 0; i < mw_resolve_revision_count(store); i++) {
        const ResolvedRevision rev = mw_resolve_revision(store, i);
        Step st = step_for(rev.title);
        mw_resolve_read_text(store, rev.text, st.text, err, sizeof err);
        if (rev.summary[0] != '\0') {
            st.message = std::string(rev.summary) + "\n";
        } else {
            st.message = st.title + " (revision " + std::to_string(rev.rev_id) + ")\n";
        }
        st.author = rev.author;
        char buf[256];
        format_author_email(st.author.c_str(), buf, sizeof buf);
        st.email = buf;
        format_git_date(rev.timestamp, buf, sizeof buf);
        st.date = buf;
        steps.push_back(std::move(st));
        seen.insert(rev.page_id);
    }
    for (uint64_t i = 0; i < mw_resolve_page_count(store); i++) {
        const ResolvedPage page = mw_resolve_page(store, i);
        if (seen.count(page.page_id) != 0) {
            continue;
        }
        Step st = step_for(page.title);
        st.empty_page = true;
        steps.push_back(std::move(st));
        seen.insert(page.page_id);
    }
    mw_store_destroy(store);
    return true;
}

double g_in_git_s = 0;  // inside pz_spawn and pz_wait, as the import driver counts it
uint64_t g_spawns = 0;

void run_git(const char *root, std::initializer_list<const char *> args) {
    std::vector<const char *> argv{"git", "-C", root};
    for (const char *a : args) {
        argv.push_back(a);
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const double t0 = qbench::now_s();
    // The library's own spawn, environment filter included.
    if (pz_spawn(argv.data(), PzSpawnOptions{}, &pid) != 0) {
        die("cannot run git");
    }
    int status = 0;
    if (pz_wait(pid, &status) != 0) {
        die("cannot wait for git");
    }
    g_in_git_s += qbench::now_s() - t0;
    g_spawns++;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die("git failed");
    }
}

void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr ||
        (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) ||
        fclose(f) != 0) {
        die(("cannot write " + path).c_str());
    }
}

// Subpage titles put files in directories; the library creates them too.
void make_parents(const std::string &path, size_t root_len) {
    for (size_t i = root_len + 1; i < path.size(); i++) {
        if (path[i] == '/') {
            mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DUMP WIKI_ROOT\n", argv[0]);
        return 2;
    }
    const char *root = argv[2];
    const std::string work = std::string(root) + "/.quarn_tmp";
    mkdir(root, 0755);
    mkdir(work.c_str(), 0755);
    std::vector<Step> steps;
    if (!prepare(argv[1], work.c_str(), steps)) {
        return 1;
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        die("getcwd");
    }
    const std::string msg = work + "/commit_msg.txt";
    const std::string msg_abs = msg[0] == '/' ? msg : std::string(cwd) + "/" + msg;
    const size_t root_len = strlen(root);

    const double cpu0 = qbench::self_cpu_s();
    const double t0 = qbench::now_s();
    run_git(root, {"init"});
    run_git(root, {"config", "user.name", "MediaWiki Importer"});
    run_git(root, {"config", "user.email", MW_GIT_COMMITTER_EMAIL});
    uint64_t revisions = 0;
    for (const Step &st : steps) {
        const std::string path = std::string(root) + "/" + st.name;
        if (st.name.find('/') != std::string::npos) {
            make_parents(path, root_len);
        }
        write_file(path, st.text);
        run_git(root, {"add", "--", st.name.c_str()});
        if (st.empty_page) {
            const std::string m = "Initialize " + st.title;
            run_git(root, {"commit", "--allow-empty", "-m", m.c_str()});
            continue;
        }
        write_file(msg, st.message);
        setenv("GIT_AUTHOR_NAME", st.author.c_str(), 1);
        setenv("GIT_AUTHOR_EMAIL", st.email.c_str(), 1);
        setenv("GIT_AUTHOR_DATE", st.date.c_str(), 1);
        setenv("GIT_COMMITTER_NAME", st.author.c_str(), 1);
        setenv("GIT_COMMITTER_DATE", st.date.c_str(), 1);
        run_git(root, {"commit", "--allow-empty", "-F", msg_abs.c_str()});
        revisions++;
    }
    const double elapsed = qbench::now_s() - t0;
    const double cpu = qbench::self_cpu_s() - cpu0;
    remove(msg.c_str());
    printf("elapsed_s=%.6f in_git_s=%.6f spawns=%llu self_cpu_s=%.6f revisions=%llu commits=%zu "
           "peak_rss_kib=%lld\n",
           elapsed, g_in_git_s, static_cast<unsigned long long>(g_spawns), cpu,
           static_cast<unsigned long long>(revisions), steps.size(),
           static_cast<long long>(qbench::peak_rss_kib()));
    return 0;
}
