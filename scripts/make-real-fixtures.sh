#!/usr/bin/env bash
# Regenerates tests/fixtures/real/: dumps written by a real mariadb-dump from
# wikis that a real MediaWiki (Debian's 1.39 package) installed and edited,
# plus a hand-made MediaWiki 1.27 layout, each with ground truth queried from
# the same database at dump time.
#
# Runs as root on Debian 12. Safe to rerun: the fixture databases are dropped
# and rebuilt each time, system files are left as they were, and MariaDB is
# stopped again only if this script was the one that started it.
#
#   bash scripts/make-real-fixtures.sh            # every wiki, into tests/fixtures/real
#   bash scripts/make-real-fixtures.sh mw139r     # only the wikis named
#   WORK=/some/dir bash scripts/make-real-fixtures.sh
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT="$REPO/tests/fixtures/real"
WORK=${WORK:-/tmp/quarn-real-fixtures}
MW=/usr/share/mediawiki
DBUSER=quarnfix
DBPASS=quarnfix-pass-1
USERPASS='Fixture-Passw0rd-2009'

log() { printf '== %s\n' "$*" >&2; }

# ---------------------------------------------------------------- packages
install_packages() {
    local missing=()
    for p in mariadb-server mariadb-client php-cli php-mysql mediawiki python3 \
             gzip bzip2 xz-utils zstd p7zip-full; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing ${missing[*]}"
    # The mediawiki package pulls in apache2; a temporary policy-rc.d keeps
    # apt from starting it (or anything else) as a side effect.  An existing
    # policy file is left untouched.
    local own_policy=0
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
        chmod 755 /usr/sbin/policy-rc.d
        own_policy=1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
    [ $own_policy -eq 1 ] && rm -f /usr/sbin/policy-rc.d
    return 0
}

# ---------------------------------------------------------------- mariadb
STARTED_DB=0
start_db() {
    if mariadb-admin ping >/dev/null 2>&1; then
        log "MariaDB already running; leaving it running afterwards"
        return
    fi
    service mariadb start >/dev/null
    STARTED_DB=1
    for _ in $(seq 30); do mariadb-admin ping >/dev/null 2>&1 && return; sleep 1; done
    echo "MariaDB did not come up" >&2; exit 1
}
stop_db() {
    if [ $STARTED_DB -eq 1 ]; then
        log "stopping MariaDB (started by this script)"
        service mariadb stop >/dev/null || true
    fi
}

sql() { mariadb --batch --raw -N "$@"; }

# ---------------------------------------------------------------- mediawiki 1.39
# MW_CONFIG_FILE points the maintenance scripts at a LocalSettings.php kept in
# $WORK, so Debian's /etc/mediawiki stays untouched.
mw() { MW_CONFIG_FILE="$WORK/$WIKI/LocalSettings.php" php "$MW/maintenance/$1" "${@:2}" >/dev/null; }

# edit USER TITLE SUMMARY [extra edit.php flags...] < text
# USER "-" edits as the built-in "Maintenance script" user; SUMMARY "-"
# leaves the summary empty.
edit() {
    local user=$1 title=$2 summary=$3; shift 3
    local args=()
    [ "$user" != "-" ] && args+=(--user "$user")
    [ "$summary" != "-" ] && args+=(--summary "$summary")
    mw edit.php "${args[@]}" "$@" "$title"
}
last_rev() { sql "$DB" -e "SELECT MAX(rev_id) FROM revision"; }

install_wiki() {
    WIKI=$1; DB=quarn_$1
    log "installing MediaWiki into $DB"
    rm -rf "${WORK:?}/$WIKI"; mkdir -p "$WORK/$WIKI/cache"
    mariadb -e "DROP DATABASE IF EXISTS \`$DB\`"
    php "$MW/maintenance/install.php" --confpath "$WORK/$WIKI" \
        --dbtype mysql --dbserver localhost --dbname "$DB" \
        --installdbuser "$DBUSER" --installdbpass "$DBPASS" \
        --dbuser "$DBUSER" --dbpass "$DBPASS" \
        --server http://localhost --scriptpath /wiki --lang en \
        --pass "$USERPASS" "Quarn Fixture Wiki" Admin >/dev/null
    # Localisation goes to files under $WORK instead of the system cache dir.
    printf '\n$wgCacheDirectory = "%s";\n' "$WORK/$WIKI/cache" >> "$WORK/$WIKI/LocalSettings.php"
}

add_users() { for u in "$@"; do mw createAndPromote.php "$u" "$USERPASS"; done; }

# Rewrites revision time stamps to a spread over 2009-2015 (MediaWiki itself
# stamps them with the moment of the run), keeping rev_id order.
spread_timestamps() {
    sql "$DB" -e "
      UPDATE revision SET rev_timestamp = DATE_FORMAT(
        TIMESTAMP('2009-03-01 09:15:00') + INTERVAL (rev_id * 51 * 3600 + rev_id * rev_id * 997) SECOND,
        '%Y%m%d%H%i%s');"
}
# same_time A B: revision B gets revision A's time stamp.
same_time() {
    sql "$DB" -e "UPDATE revision r JOIN (SELECT rev_timestamp t FROM revision WHERE rev_id=$1) a
                  SET r.rev_timestamp = a.t WHERE r.rev_id=$2;"
}
sync_side_tables() {
    sql "$DB" -e "
      UPDATE recentchanges rc JOIN revision r ON r.rev_id = rc.rc_this_oldid SET rc.rc_timestamp = r.rev_timestamp;
      UPDATE page p SET p.page_touched = (SELECT MAX(rev_timestamp) FROM revision WHERE rev_page = p.page_id)
        WHERE EXISTS (SELECT 1 FROM revision WHERE rev_page = p.page_id);"
}

build_mw139() {
    install_wiki mw139
    add_users Alice Bob Carol 'Dörte'

    printf "Welcome to the '''Quarn''' fixture wiki.\n\nSee [[Help/Intro]] and [[Café]].\n" \
        | edit Alice "Main Page" "Welcome text"
    printf "= Introduction =\nThis subpage explains the basics.\n\n[[Category:Help]]\n" \
        | edit Bob "Help/Intro" "Start help subpage"
    printf "Le café sert une crème brûlée.\n\n* Espresso – 2,50 €\n* Müsli\n\n[[Category:Food]]\n" \
        | edit Carol "Café" "Menü: crème brûlée & «guillemets»"
    REV_A=$(last_rev)
    printf "Ein Überblick über alles.\n\n[[Category:Übersicht]]\n" \
        | edit 'Dörte' "Überblick" "Überblick angelegt"
    REV_B=$(last_rev)
    printf "How much is an espresso? --~~~~\n" \
        | edit Alice "Talk:Café" 'Question about "prices"'
    printf "= Introduction =\nThis subpage explains the basics.\n\nUse C:\\\\Temp for scratch files.\n\n[[Category:Help]]\n" \
        | edit Bob "Help/Intro" "It's a \"test\" with back\\slash C:\\Temp"
    # Backslashes, both quote kinds, tabs, a literal \n and a blank line:
    # everything mysqldump has to escape inside a string.
    printf 'Line one with a backslash \\ and a doubled one \\\\.\nSingle quote: it'"'"'s; double quote: "quoted".\nTab\tseparated\tcolumns\nA literal \\n is not a newline.\n\n  Indented line after a blank one.\n' \
        | edit Carol "Tricky text" "tabs, quotes ' \" and \\ backslashes"
    printf "Advanced topics.\n\n[[Category:Help]]\n" \
        | edit Alice "Help/Intro/Advanced" "Deeper subpage"
    printf "Dörte's sandbox.\n" \
        | edit 'Dörte' "User:Dörte/Sandbox" "Sandbox"
    printf "Is the intro too short?\n" \
        | edit Bob "Talk:Help/Intro" "Talk subpage"
    printf "Le café sert une crème brûlée.\n\n* Espresso – 2,60 €\n* Müsli\n\n[[Category:Food]]\n" \
        | edit Carol "Café" -
    REV_SAME_PAGE_1=$(last_rev)
    printf "Le café sert une crème brûlée.\n\n* Espresso – 2,60 €\n* Müsli\n* Thé\n\n[[Category:Food]]\n" \
        | edit Carol "Café" "add tea"
    REV_SAME_PAGE_2=$(last_rev)
    printf "Pages about food.\n" | edit Admin "Category:Food" "Category page"
    printf "日本語のページ。\n" | edit Alice "日本語" "Japanese 日本語 title"
    printf "Smile 😀.\n" | edit Bob "Emoji 😀 page" "4-byte 😀 in summary"
    printf "Rock'n'Roll is here to stay.\n" | edit Carol "Rock'n'Roll" "apostrophes in title"
    printf 'A title with a backslash and quotes.\n' \
        | edit 'Dörte' 'Back\slash "quoted" title' 'title with \ and "'
    printf "<div class=\"note\">{{{1}}}</div>\n" | edit Admin "Template:Note" "Note template"
    printf "Welcome to the '''Quarn''' fixture wiki.\n\nSee [[Help/Intro]], [[Café]] and [[Überblick]].\n" \
        | edit Alice "Main Page" "typo" --minor
    printf "Ein Überblick über alles.\n\nJetzt mit mehr Inhalt.\n\n[[Category:Übersicht]]\n" \
        | edit Bob "Überblick" "bot: expand" --bot
    printf "How to edit.\n" | edit Alice "Help:Editing" "Help namespace page"
    printf "Tables.\n{| class=\"wikitable\"\n|-\n| a || b\n|}\n" | edit Bob "Help:Editing/Tables" "Help namespace subpage"
    printf "Apples.\n\n[[Category:Fruit|Apfel]]\n" | edit Carol "Apple" "sort key"

    # A move writes a null revision on the moved page (same text, new
    # rev_id) and a fresh redirect page at the old title.
    printf 'Help/Intro/Advanced|Help/Advanced\n' > "$WORK/$WIKI/moves.txt"
    mw moveBatch.php --u Alice --r "Flatten the help tree" "$WORK/$WIKI/moves.txt"
    # Protection also writes a null revision.
    mw protect.php --user Admin --reason 'Protect the "main" page' "Main Page"

    printf 'Line one with a backslash \\ and a doubled one \\\\.\nSingle quote: it'"'"'s; double quote: "quoted".\nTab\tseparated\tcolumns\nA literal \\n is not a newline.\n\n  Indented line after a blank one.\nAdded by a script.\n' \
        | edit - "Tricky text" "maintenance touch"
    printf "How much is an espresso? --~~~~\n:Two euros sixty. --~~~~\n" \
        | edit Carol "Talk:Café" "reply"
    printf "Le café sert une crème brûlée.\n\n* Espresso – 2,60 €\n* Müsli\n* Thé\n* Café au lait\n\n[[Category:Food]]\n" \
        | edit 'Dörte' "Café" "café au lait"
    # A deleted page: its revision leaves for the archive table and leaves a
    # gap in rev_id and page_id.
    printf "This will be deleted.\n" | edit Bob "Doomed page" "short-lived"
    printf 'Doomed page\n' > "$WORK/$WIKI/delete.txt"
    mw deleteBatch.php --u Admin --r "cleanup" "$WORK/$WIKI/delete.txt"
    printf "Advanced topics, now one level up.\n\n[[Category:Help]]\n" \
        | edit Alice "Help/Advanced" "after the move"
    printf "Welcome to the '''Quarn''' fixture wiki.\n\nSee [[Help/Intro]], [[Café]] and [[Überblick]].\n\n[[Category:Portal]]\n" \
        | edit Admin "Main Page" "categorise"
    printf "Warum so kurz?\n" | edit - "Talk:Überblick" "anonymous question"
    REV_ANON=$(last_rev)
    printf "Pages about fruit.\n\n[[Category:Food]]\n" | edit Carol "Category:Fruit" "subcategory"
    printf "Apples and pears.\n\n[[Category:Fruit|Apfel]]\n" | edit 'Dörte' "Apple" "pears"

    mw runJobs.php

    # An anonymous edit cannot be made with edit.php; reassign one to an IP
    # actor, the way a logged-out edit is recorded.
    sql "$DB" -e "INSERT INTO actor (actor_user, actor_name) VALUES (NULL, '192.168.0.7');
                  UPDATE revision SET rev_actor = LAST_INSERT_ID() WHERE rev_id = $REV_ANON;
                  UPDATE recentchanges SET rc_actor = (SELECT actor_id FROM actor WHERE actor_name='192.168.0.7')
                    WHERE rc_this_oldid = $REV_ANON;"
    spread_timestamps
    same_time "$REV_A" "$REV_B"                        # different pages
    same_time "$REV_SAME_PAGE_1" "$REV_SAME_PAGE_2"    # same page, consecutive
    sync_side_tables
}

build_mw139gz() {
    install_wiki mw139gz
    printf '$wgCompressRevisions = true;\n' >> "$WORK/$WIKI/LocalSettings.php"
    add_users Alice Bob 'Dörte'
    local long
    long=$(for i in $(seq 1 40); do printf 'Paragraph %d repeats itself so that deflate has something to chew on: Überblick, café, 日本語.\n\n' "$i"; done)
    printf '%s\n' "$long" | edit Alice "Long page" "long text, compressed"
    REV_A=$(last_rev)
    printf "Short.\n" | edit Bob "Café/Menü" "subpage with non-ASCII"
    REV_B=$(last_rev)
    printf 'Back\\slash, "double" and '"'"'single'"'"' quotes,\ttab.\n' \
        | edit 'Dörte' "Talk:Café/Menü" "quotes ' \" and \\"
    printf '%s\nOne more line.\n' "$long" | edit Alice "Long page" -
    printf 'Long page|Long article\n' > "$WORK/$WIKI/moves.txt"
    mw moveBatch.php --u Bob --r "better name" "$WORK/$WIKI/moves.txt"
    printf "Short, but longer now.\n\n[[Category:Menüs]]\n" | edit Bob "Café/Menü" "category"
    mw runJobs.php
    spread_timestamps
    same_time "$REV_A" "$REV_B"
    sync_side_tables
}

# ---------------------------------------------------------------- mediawiki 1.27 layout
build_mw127() {
    WIKI=mw127; DB=quarn_mw127
    log "building the MediaWiki 1.27 layout in $DB"
    mariadb -e "DROP DATABASE IF EXISTS \`$DB\`; CREATE DATABASE \`$DB\`;"
    # Table definitions as in MediaWiki 1.27's maintenance/tables.sql, with
    # the installer's usual table options (binary charset).
    sql "$DB" <<'EOF'
CREATE TABLE page (
  page_id int unsigned NOT NULL PRIMARY KEY AUTO_INCREMENT,
  page_namespace int NOT NULL,
  page_title varchar(255) binary NOT NULL,
  page_restrictions tinyblob NOT NULL,
  page_is_redirect tinyint unsigned NOT NULL default 0,
  page_is_new tinyint unsigned NOT NULL default 0,
  page_random real unsigned NOT NULL,
  page_touched binary(14) NOT NULL default '',
  page_links_updated varbinary(14) NULL default NULL,
  page_latest int unsigned NOT NULL,
  page_len int unsigned NOT NULL,
  page_content_model varbinary(32) DEFAULT NULL,
  page_lang varbinary(35) DEFAULT NULL
) ENGINE=InnoDB, DEFAULT CHARSET=binary;
CREATE UNIQUE INDEX name_title ON page (page_namespace,page_title);
CREATE INDEX page_random ON page (page_random);
CREATE INDEX page_len ON page (page_len);
CREATE INDEX page_redirect_namespace_len ON page (page_is_redirect, page_namespace, page_len);

CREATE TABLE revision (
  rev_id int unsigned NOT NULL PRIMARY KEY AUTO_INCREMENT,
  rev_page int unsigned NOT NULL,
  rev_text_id int unsigned NOT NULL,
  rev_comment varbinary(767) NOT NULL,
  rev_user int unsigned NOT NULL default 0,
  rev_user_text varchar(255) binary NOT NULL default '',
  rev_timestamp binary(14) NOT NULL default '',
  rev_minor_edit tinyint unsigned NOT NULL default 0,
  rev_deleted tinyint unsigned NOT NULL default 0,
  rev_len int unsigned,
  rev_parent_id int unsigned default NULL,
  rev_sha1 varbinary(32) NOT NULL default '',
  rev_content_model varbinary(32) DEFAULT NULL,
  rev_content_format varbinary(64) DEFAULT NULL
) ENGINE=InnoDB, DEFAULT CHARSET=binary MAX_ROWS=10000000 AVG_ROW_LENGTH=1024;
CREATE UNIQUE INDEX rev_page_id ON revision (rev_page, rev_id);
CREATE INDEX rev_timestamp ON revision (rev_timestamp);
CREATE INDEX page_timestamp ON revision (rev_page,rev_timestamp);
CREATE INDEX user_timestamp ON revision (rev_user,rev_timestamp);
CREATE INDEX usertext_timestamp ON revision (rev_user_text,rev_timestamp);
CREATE INDEX page_user_timestamp ON revision (rev_page,rev_user,rev_timestamp);

CREATE TABLE text (
  old_id int unsigned NOT NULL PRIMARY KEY AUTO_INCREMENT,
  old_text mediumblob NOT NULL,
  old_flags tinyblob NOT NULL
) ENGINE=InnoDB, DEFAULT CHARSET=binary MAX_ROWS=10000000 AVG_ROW_LENGTH=10240;

CREATE TABLE categorylinks (
  cl_from int unsigned NOT NULL default 0,
  cl_to varchar(255) binary NOT NULL default '',
  cl_sortkey varbinary(230) NOT NULL default '',
  cl_sortkey_prefix varchar(255) binary NOT NULL default '',
  cl_timestamp timestamp NOT NULL,
  cl_collation varbinary(32) NOT NULL default '',
  cl_type ENUM('page', 'subcat', 'file') NOT NULL default 'page'
) ENGINE=InnoDB, DEFAULT CHARSET=binary;
CREATE UNIQUE INDEX cl_from ON categorylinks (cl_from,cl_to);
CREATE INDEX cl_sortkey ON categorylinks (cl_to,cl_type,cl_sortkey,cl_from);
CREATE INDEX cl_timestamp ON categorylinks (cl_to,cl_timestamp);
CREATE INDEX cl_collation_ext ON categorylinks (cl_collation, cl_to, cl_type, cl_from);
EOF
    # The history is written as an SQL script by python, which also works out
    # what MediaWiki 1.27 derived itself: rev_len, base-36 rev_sha1,
    # rev_parent_id, page_latest, and the raw-deflate text of a compressed row.
    python3 - > "$WORK/mw127-fill.sql" <<'PYEOF'
import hashlib, random, zlib

random.seed(127)

def lit(b):
    if isinstance(b, str):
        b = b.encode("utf-8")
    return "X'" + b.hex().upper() + "'" if b else "''"

def sha1_base36(data):
    n = int(hashlib.sha1(data).hexdigest(), 16)
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    s = ""
    while n:
        n, r = divmod(n, 36)
        s = digits[r] + s
    return s.rjust(31, "0")

users = {"WikiSysop": 1, "Alice": 2, "Bob": 3, "Carol": 4, "Dörte": 5}

# (namespace, title) in creation order gives page ids
pages = {}
def page_id(ns, title):
    if (ns, title) not in pages:
        pages[(ns, title)] = len(pages) + 1
    return pages[(ns, title)]

# Each entry: ns, title, user, timestamp, comment, text or None (a null
# revision reusing the previous text), options.
history = [
    (0, "Main_Page", "WikiSysop", "20080115093000", "", "MediaWiki has been successfully installed.\n", {}),
    (0, "Main_Page", "Alice", "20080116101500", "Welcome text", "Welcome to the '''Quarn''' wiki.\n\nSee [[Help/Intro]].", {}),
    (0, "Help/Intro", "Bob", "20080117120000", "Start help subpage", "= Intro =\nBasics.\n\n[[Category:Help]]", {}),
    (0, "Café", "Carol", "20080118080000", "Menü: crème brûlée & «guillemets»", "Le café sert une crème brûlée.\n\n[[Category:Food]]", {}),
    # two revisions on different pages sharing a time stamp
    (0, "Überblick", "Dörte", "20080118080000", "Überblick angelegt", "Ein Überblick.\n\n[[Category:Übersicht]]", {}),
    (1, "Café", "192.168.0.7", "20080119133700", 'Question about "prices"', "How much is an espresso? --[[Special:Contributions/192.168.0.7|192.168.0.7]]", {}),
    (0, "Tricky_text", "Carol", "20080120000000", "tabs, quotes ' \" and \\ backslashes",
     'Line one with a backslash \\ and a doubled one \\\\.\nSingle quote: it\'s; double quote: "quoted".\nTab\tseparated\tcolumns\nA literal \\n is not a newline.\n\n  Indented line after a blank one.', {}),
    (0, "Help/Intro", "Bob", "20080121111111", "It's a \"test\" with back\\slash C:\\Temp", "= Intro =\nBasics.\nUse C:\\Temp.\n\n[[Category:Help]]", {"minor": 1}),
    # two consecutive revisions of one page sharing a time stamp
    (0, "Café", "Carol", "20080122090000", "", "Le café sert une crème brûlée.\n* Thé\n\n[[Category:Food]]", {}),
    (0, "Café", "Carol", "20080122090000", "add espresso", "Le café sert une crème brûlée.\n* Thé\n* Espresso\n\n[[Category:Food]]", {}),
    (1, "Help/Intro", "2001:DB8::1", "20080123101010", "anonymous IPv6 comment", "Too short?", {}),
    (2, "Dörte/Sandbox", "Dörte", "20080124111213", "Sandbox", "Dörte's sandbox.", {}),
    (2, "Alice/common.css", "Alice", "20080124121314", "my style", "body { color: #222; }\n", {"model": "css", "format": "text/css"}),
    (0, "日本語", "Alice", "20080125000000", "Japanese 日本語 title", "日本語のページ。", {}),
    (0, "Emoji_😀_page", "Bob", "20080126000000", "4-byte 😀 in summary", "Smile 😀.", {}),
    (0, 'Back\\slash_"quoted"_title', "Dörte", "20080127000000", 'title with \\ and "', "A title with a backslash and quotes.", {}),
    (14, "Food", "WikiSysop", "20080128000000", "Category page", "Pages about food.", {}),
    # null revision, as a protection writes it: no new text row
    (0, "Main_Page", "WikiSysop", "20080129000000", 'Protected "[[Main Page]]" ([Edit=Allow only administrators] (indefinite))', None, {}),
    # compressed text row (raw deflate, as $wgCompressRevisions writes it)
    (0, "Überblick", "Bob", "20080130000000", "bot: expand", "Ein Überblick über alles.\n\n" + "Mehr Inhalt, immer wieder. " * 30 + "\n\n[[Category:Übersicht]]", {"gzip": 1}),
    # a pre-1.5 style row: no flags at all, plain ASCII
    (0, "Legacy_page", "WikiSysop", "20080131000000", "imported from an old wiki", "Old text from long ago.", {"flags": ""}),
    (0, "Help/Intro", "Alice", "20080201000000", "null edit after review", None, {}),
    (0, "Tricky_text", "Dörte", "20080202000000", "more tabs", 'Line one with a backslash \\ and a doubled one \\\\.\nTab\t\tdouble tab\n', {}),
    (1, "Café", "Carol", "20080203000000", "reply", "How much is an espresso?\n:Two euros. --[[User:Carol|Carol]]", {}),
    (0, "Apple", "Carol", "20080204000000", "sort key", "Apples.\n\n[[Category:Fruit|Apfel]]", {}),
    (0, "Main_Page", "Alice", "20080205000000", "categorise", "Welcome to the '''Quarn''' wiki.\n\nSee [[Help/Intro]].\n\n[[Category:Portal]]", {}),
]

texts = []          # (old_id, bytes stored, flags)
revs = []
latest = {}         # page id -> (rev id, text id, len, ts)
# An orphan text row from a revision that was deleted long ago, so old_id
# and rev_id are offset from the start.
texts.append((1, b"Deleted long ago.", "utf-8"))
for rev_id, (ns, title, user, ts, comment, text, opt) in enumerate(history, start=1):
    pid = page_id(ns, title)
    prev = latest.get(pid)
    if text is None:
        text_id, length = prev[1], prev[2]
        raw = [t for t in texts if t[0] == text_id][0]
        data = zlib.decompress(raw[1], -15) if "gzip" in raw[2] else raw[1]
    else:
        data = text.encode("utf-8")
        text_id = len(texts) + 1
        if opt.get("gzip"):
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            texts.append((text_id, c.compress(data) + c.flush(), "utf-8,gzip"))
        else:
            texts.append((text_id, data, opt.get("flags", "utf-8")))
        length = len(data)
    revs.append(dict(rev_id=rev_id, page=pid, text_id=text_id, comment=comment,
                     user=users.get(user, 0), user_text=user, ts=ts,
                     minor=opt.get("minor", 0), len=length,
                     parent=prev[0] if prev else 0, sha1=sha1_base36(data),
                     model=opt.get("model"), format=opt.get("format")))
    latest[pid] = (rev_id, text_id, length, ts)

def nul(v):
    return "NULL" if v is None else lit(v)

print("SET NAMES binary;")
for old_id, data, flags in texts:
    print(f"INSERT INTO text (old_id, old_text, old_flags) VALUES ({old_id}, {lit(data)}, {lit(flags)});")
for r in revs:
    print("INSERT INTO revision (rev_id, rev_page, rev_text_id, rev_comment, rev_user, rev_user_text,"
          " rev_timestamp, rev_minor_edit, rev_deleted, rev_len, rev_parent_id, rev_sha1,"
          " rev_content_model, rev_content_format) VALUES "
          f"({r['rev_id']}, {r['page']}, {r['text_id']}, {lit(r['comment'])}, {r['user']}, {lit(r['user_text'])},"
          f" '{r['ts']}', {r['minor']}, 0, {r['len']}, {r['parent']}, '{r['sha1']}',"
          f" {nul(r['model'])}, {nul(r['format'])});")
first_rev = {}
for r in revs:
    first_rev.setdefault(r["page"], r["rev_id"])
for (ns, title), pid in pages.items():
    rev_id, _, length, ts = latest[pid]
    model = "css" if title.endswith(".css") else None
    print("INSERT INTO page (page_id, page_namespace, page_title, page_restrictions, page_is_redirect,"
          " page_is_new, page_random, page_touched, page_links_updated, page_latest, page_len,"
          " page_content_model, page_lang) VALUES "
          f"({pid}, {ns}, {lit(title)}, '', 0, {1 if first_rev[pid] == rev_id else 0},"
          f" {random.random():.12f}, '{ts}', '{ts}', {rev_id}, {length}, {nul(model)}, NULL);")
# categorylinks as LinksUpdate wrote them with the 'uppercase' collation
import re
for (ns, title), pid in pages.items():
    rev_id, text_id, _, ts = latest[pid]
    raw = [t for t in texts if t[0] == text_id][0]
    data = (zlib.decompress(raw[1], -15) if "gzip" in raw[2] else raw[1]).decode("utf-8")
    for m in re.finditer(r"\[\[Category:([^|\]]+)(?:\|([^\]]*))?\]\]", data):
        cat, prefix = m.group(1).replace(" ", "_"), m.group(2) or ""
        shown = title.replace("_", " ")
        key = (prefix + "\n" + shown if prefix else shown).upper()
        ctype = "subcat" if ns == 14 else "page"
        t = f"{ts[0:4]}-{ts[4:6]}-{ts[6:8]} {ts[8:10]}:{ts[10:12]}:{ts[12:14]}"
        print("INSERT INTO categorylinks (cl_from, cl_to, cl_sortkey, cl_sortkey_prefix, cl_timestamp,"
              f" cl_collation, cl_type) VALUES ({pid}, {lit(cat)}, {lit(key)}, {lit(prefix)}, '{t}',"
              f" 'uppercase', '{ctype}');")
PYEOF
    sql "$DB" < "$WORK/mw127-fill.sql"
}

# ---------------------------------------------------------------- mediawiki 1.39, two states
# api USER|@IP JSON: one api.php request in-process (scripts/fixture-wiki-api.php),
# as a registered user or as a logged-out visitor from address IP.
api() {
    local who=$1 params=$2 as=(--user "$1")
    [ "${who#@}" != "$who" ] && as=(--ip "${who#@}")
    MW_INSTALL_PATH=$MW MW_CONFIG_FILE="$WORK/$WIKI/LocalSettings.php" \
        php "$REPO/scripts/fixture-wiki-api.php" "${as[@]}" --params "$params" >/dev/null
}
json() { python3 -c 'import json, sys; it = iter(sys.argv[1:]); print(json.dumps(dict(zip(it, it))))' "$@"; }
# anon_edit IP TITLE SUMMARY < text: a logged-out edit, recorded by MediaWiki
# itself with an IP actor.
anon_edit() { api "@$1" "$(json action edit title "$2" summary "$3" text "$(cat)")"; }
# revdel USER TITLE REV_ID HIDE SUPPRESS EXPECTED: revision deletion through
# the API (HIDE: content|comment|user, SUPPRESS yes|no), then checks that
# rev_deleted became EXPECTED: the API reports a refused item as success.
revdel() {
    api "$1" "$(json action revisiondelete type revision target "$2" ids "$3" hide "$4" \
                     suppress "$5" reason "fixture: hide $4")"
    local got; got=$(sql "$DB" -e "SELECT rev_deleted FROM revision WHERE rev_id=$3")
    [ "$got" = "$6" ] || { echo "revision $3: rev_deleted $got, expected $6" >&2; exit 1; }
}

build_mw139r() {
    install_wiki mw139r
    # Administrators may delete revisions (Debian's defaults give that to
    # the suppress group only); the suppress group may also hide from them.
    cat >> "$WORK/$WIKI/LocalSettings.php" <<'PHPEOF'
$wgGroupPermissions['sysop']['deleterevision'] = true;
$wgGroupPermissions['sysop']['deletelogentry'] = true;
$wgGroupPermissions['suppress']['deleterevision'] = true;
$wgGroupPermissions['suppress']['suppressrevision'] = true;
$wgGroupPermissions['suppress']['viewsuppressed'] = true;
$wgGroupPermissions['suppress']['suppressionlog'] = true;
PHPEOF
    add_users Alice Bob 'Zoë' 'Jürgen' Mallory
    mw createAndPromote.php --custom-groups suppress Oversight "$USERPASS"

    printf "Welcome to the second '''Quarn''' fixture wiki.\n\nSee [[Alice]], [[Guide]] and [[Help:Contents]].\n" \
        | edit Admin "Main Page" "Welcome"
    printf "I am Alice. I edit here.\n" | edit Alice "User:Alice" "About me"
    printf "'''Alice''' is a given name.\n\n[[Category:People]]\n" | edit Bob "Alice" "Article about the name"
    printf "Is this notable? --Zoë\n" | edit 'Zoë' "Talk:Alice" "Is this notable?"
    printf "* read the guide\n* fix [[Guide/Setup]]\n" | edit Alice "User:Alice/Notes" "My notes"
    printf "{| class=\"infobox\"\n! {{{name}}}\n|}\n" | edit Admin "Template:Infobox" "Infobox template"
    printf "Help for readers and editors.\n\n* [[Help:Contents/Search]]\n" | edit Bob "Help:Contents" "Help start page"
    printf "Searching works like this.\n" | edit Bob "Help:Contents/Search" "Help subpage"
    printf "People and their names.\n" | edit 'Jürgen' "Category:People" "Category page"
    printf "This wiki is a fixture for tests.\n" | edit Alice "Project:About" "Project page"
    printf "A guide in several parts.\n\n* [[Guide/Setup]]\n" | edit 'Zoë' "Guide" "Guide"
    printf "Install the package, then run it.\n" | edit 'Zoë' "Guide/Setup" "Setup subpage"
    # git drops a message made only of trailer lines like this one.
    printf "'''Alice''' is a given name.\n\nIt is of Germanic origin.\n\n[[Category:People]]\n" \
        | edit Bob "Alice" "Signed-off-by: Someone <someone@example.org>"
    printf "Install the package, then run it.\nThen configure it.\n" \
        | edit 'Jürgen' "Guide/Setup" "trailing spaces   "
    # Its line ends become CR LF by SQL below.
    printf "First line.\nSecond line.\n\nFourth line after a blank one.\n" \
        | edit Alice "Line ends" "text with several lines"
    REV_CRLF=$(last_rev)
    # Its title becomes "Cafe" + U+0301 (not NFC) by SQL below.
    printf "A page whose title is stored decomposed.\n" | edit Bob "Cafe" "accent later"
    printf "Not notable, I think.\n" | anon_edit 198.51.100.23 "Talk:Alice" "reply from an IP"
    printf "Help for readers and editors.\n\n* [[Help:Contents/Search]]\n* [[Guide]]\n" \
        | anon_edit 2001:db8::7 "Help:Contents" "IPv6 visitor adds a link"
    printf "'''Alice''' is a given name.\n\nIt is of Germanic origin.\n\n[[Category:People]]\n[[Category:Names]]\n" \
        | edit Alice "Alice" "typo" --minor
    printf "I am Zoë.\n" | edit 'Zoë' "User:Zoë" "user page"
    printf "Should setup mention configuration?\n" | edit 'Jürgen' "Talk:Guide/Setup" "talk subpage"
    printf "This page will be deleted after the first dump.\n" | edit Bob "Doomed" "short-lived"
    # A longer history, so tables like revision and text outgrow one
    # INSERT statement in the --net-buffer-length dump.
    local i users=(Alice Bob 'Zoë' 'Jürgen')
    for i in $(seq 1 60); do
        printf "The counter stands at %d.\n\nThis paragraph stays the same in every revision, so that the text rows have some length to them.\n" "$i" \
            | edit "${users[i % 4]}" "Counter" "count to $i"
    done

    # From here on texts are stored compressed (old_flags utf-8,gzip), so
    # the dump mixes both kinds of text row.
    printf '$wgCompressRevisions = true;\n' >> "$WORK/$WIKI/LocalSettings.php"

    # A page whose history gets hidden parts: each revision below carries
    # something distinctive, so a test can look for it in a repository.
    printf "The village news.\n" | edit Alice "Gossip" "start the news page"
    printf "The village news.\nPrivate phone number of the baker: 555-0142.\n" \
        | edit Bob "Gossip" "add the baker"
    REV_HIDE_TEXT=$(last_rev)
    printf "The village news.\nThe baker has new bread.\n" \
        | edit 'Zoë' "Gossip" "Bob is an idiot who posts phone numbers"
    REV_HIDE_SUMMARY=$(last_rev)
    printf "The village news.\nThe baker has new bread.\nMarket on Friday.\n" \
        | anon_edit 198.51.100.23 "Gossip" "news from the market"
    REV_HIDE_AUTHOR=$(last_rev)
    printf "The village news.\nCarol lives at 12 Hidden Lane.\n" \
        | edit Mallory "Gossip" "doxxing: Carol lives at 12 Hidden Lane"
    REV_HIDE_ALL=$(last_rev)
    printf "The village news.\nCarol's medical record: confidential-4711.\n" \
        | edit Mallory "Gossip" "more private data: confidential-4711"
    REV_SUPPRESS=$(last_rev)
    printf "The village news.\nThe baker has new bread.\nMarket on Friday.\nFair on Sunday.\n" \
        | edit 'Jürgen' "Gossip" "cleanup; personal data of Carol removed"
    REV_CURRENT=$(last_rev)

    revdel Admin Gossip "$REV_HIDE_TEXT" content no 1
    revdel Admin Gossip "$REV_HIDE_SUMMARY" comment no 2
    revdel Admin Gossip "$REV_HIDE_AUTHOR" user no 4
    revdel Admin Gossip "$REV_HIDE_ALL" "content|comment|user" no 7
    revdel Oversight Gossip "$REV_SUPPRESS" "content|comment|user" yes 15
    # MediaWiki refuses to hide a current revision's text, not its summary.
    revdel Admin Gossip "$REV_CURRENT" content no 0
    revdel Admin Gossip "$REV_CURRENT" comment no 2

    mw runJobs.php
    spread_timestamps
    sync_side_tables
    change_by_sql "$REV_CRLF" Cafe
}

# change_by_sql REV_ID TITLE: what MediaWiki normalises on save, put in
# afterwards.  Revision REV_ID's text gets CR LF line ends (its sizes and
# SHA-1s follow, as if it had been saved so), and page TITLE (main namespace)
# gets a combining U+0301 after its first "e", which is not NFC.  The record
# goes to $WORK/$WIKI/sql-changes.json for the truth file.
change_by_sql() {
    python3 - "$DB" "$1" "$2" > "$WORK/$WIKI/sql-changes.sql" 3> "$WORK/$WIKI/sql-changes.json" <<'PYEOF'
import hashlib, json, os, subprocess, sys, unicodedata
db, rev, title = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def q(s):
    out = subprocess.run(["mariadb", "--batch", "--raw", "-N", db, "-e", s],
                         check=True, capture_output=True).stdout
    return [l.split(b"\t") for l in out.split(b"\n") if l]
def base36(data):
    n, d, s = int(hashlib.sha1(data).hexdigest(), 16), "0123456789abcdefghijklmnopqrstuvwxyz", ""
    while n:
        n, r = divmod(n, 36)
        s = d[r] + s
    return s.rjust(31, "0")
def lit(b):
    return "X'" + b.hex() + "'"
((content_id, addr, page),) = q(f"""SELECT ct.content_id, ct.content_address, r.rev_page FROM revision r
    JOIN slots s ON s.slot_revision_id = r.rev_id JOIN content ct ON ct.content_id = s.slot_content_id
    WHERE r.rev_id = {rev}""")
old_id = int(addr.decode()[3:])
((users,),) = q(f"SELECT COUNT(*) FROM slots WHERE slot_content_id = {int(content_id)}")
if int(users) != 1:
    sys.exit(f"text of revision {rev} is shared; pick another")
((hexed,),) = q(f"SELECT HEX(old_text) FROM text WHERE old_id = {old_id}")
lf = bytes.fromhex(hexed.decode())
crlf = lf.replace(b"\n", b"\r\n")
print(f"UPDATE text SET old_text = {lit(crlf)} WHERE old_id = {old_id};")
print(f"UPDATE content SET content_size = {len(crlf)}, content_sha1 = '{base36(crlf)}' WHERE content_id = {int(content_id)};")
print(f"UPDATE revision SET rev_len = {len(crlf)}, rev_sha1 = '{base36(crlf)}' WHERE rev_id = {rev};")
print(f"UPDATE page SET page_len = {len(crlf)} WHERE page_id = {int(page)} AND page_latest = {rev};")
decomposed = title.replace("e", "e\u0301", 1)
((title_page,),) = q(f"SELECT page_id FROM page WHERE page_namespace = 0 AND page_title = {lit(title.encode())}")
print(f"UPDATE page SET page_title = {lit(decomposed.encode())} WHERE page_id = {int(title_page)};")
changes = [
    {"rev_id": rev, "change": "text line ends CR LF", "text_sha1_lf": hashlib.sha1(lf).hexdigest(),
     "text_length_lf": len(lf)},
    {"page_id": int(title_page), "change": "title not NFC", "title": decomposed,
     "title_nfc": unicodedata.normalize("NFC", decomposed)},
]
with os.fdopen(3, "w", encoding="utf-8") as f:
    json.dump({"sql_changes": changes}, f, ensure_ascii=False)
PYEOF
    sql "$DB" < "$WORK/$WIKI/sql-changes.sql"
}

# The second state of mw139r: what a nightly dump finds a while later.
update_mw139r() {
    log "second state of $DB"
    printf "'''Alice''' is a given name.\n\nIt is of Germanic origin, short for Adelheid.\n\n[[Category:People]]\n[[Category:Names]]\n" \
        | edit Alice "Alice" "more about the name"
    printf "Not notable, I think.\n:Still not.\n" | anon_edit 198.51.100.23 "Talk:Alice" "second reply from the IP"
    printf "If it does not start, read the log.\n" | edit 'Zoë' "Guide/Troubleshooting" "new subpage"
    printf 'Guide/Setup|Guide/Installation\n' > "$WORK/$WIKI/moves.txt"
    mw moveBatch.php --u 'Zoë' --r "Installation is the better word" "$WORK/$WIKI/moves.txt"
    printf 'Doomed\n' > "$WORK/$WIKI/delete.txt"
    mw deleteBatch.php --u Admin --r "no longer needed" "$WORK/$WIKI/delete.txt"
    printf "Help for readers and editors.\n\n* [[Help:Contents/Search]]\n* [[Guide]]\n* [[Guide/Installation]]\n" \
        | edit Bob "Help:Contents" "link the moved page"
    mw runJobs.php
    spread_timestamps
    sync_side_tables
}

# ---------------------------------------------------------------- ground truth
# write_truth WIKI [DB [EXTRA]]: EXTRA (a JSON file, possibly "{}") asks for
# the fuller record the newer wikis carry: rev_deleted and minor per revision,
# page_latest and redirect per page, and EXTRA's members (what was changed by
# SQL after MediaWiki wrote it) at the end.  Without it the record has the
# shape the older wikis' truth files have.
write_truth() {
    local wiki=$1 db=${2:-quarn_$1} extra=${3:-}
    log "ground truth for $wiki ($db)"
    python3 - "$wiki" "$db" "$extra" > "$OUT/$wiki.truth.json" <<'PYEOF'
import hashlib, json, subprocess, sys, zlib

wiki, db, extra = sys.argv[1], sys.argv[2], sys.argv[3]

def q(sql):
    out = subprocess.run(["mariadb", "--batch", "--raw", "-N", db, "-e", sql],
                         check=True, capture_output=True).stdout
    return [line.split(b"\t") for line in out.split(b"\n") if line]

def h(v):
    return bytes.fromhex(v.decode())

def tables():
    return {r[0].decode() for r in q("SHOW TABLES")}

def text_by_id(old_id):
    (row,) = q(f"SELECT HEX(old_text), HEX(old_flags) FROM text WHERE old_id = {old_id}")
    data, flags = h(row[0]), h(row[1]).decode().split(",")
    if "external" in flags or "object" in flags:
        sys.exit(f"revision text {old_id} has flags {flags}, not handled")
    return zlib.decompress(data, -15) if "gzip" in flags else data

have = tables()
revs = []
if "slots" in have:
    # MediaWiki 1.39: actor, comment (possibly via revision_comment_temp)
    # and the main slot's content address.
    comment = "r.rev_comment_id"
    join = ""
    if "revision_comment_temp" in have:
        join += " LEFT JOIN revision_comment_temp rct ON rct.revcomment_rev = r.rev_id"
        comment = "COALESCE(rct.revcomment_comment_id, r.rev_comment_id)"
    actor = "r.rev_actor"
    if "revision_actor_temp" in have:
        join += " LEFT JOIN revision_actor_temp rat ON rat.revactor_rev = r.rev_id"
        actor = "COALESCE(rat.revactor_actor, r.rev_actor)"
    rows = q(f"""
      SELECT r.rev_id, r.rev_page, HEX(p.page_title), p.page_namespace, r.rev_timestamp,
             HEX(a.actor_name), HEX(c.comment_text), HEX(ct.content_address),
             r.rev_deleted, r.rev_minor_edit
      FROM revision r JOIN page p ON p.page_id = r.rev_page {join}
      JOIN actor a ON a.actor_id = {actor}
      JOIN comment c ON c.comment_id = {comment}
      JOIN slots s ON s.slot_revision_id = r.rev_id
      JOIN slot_roles sr ON sr.role_id = s.slot_role_id AND sr.role_name = 'main'
      JOIN content ct ON ct.content_id = s.slot_content_id
      ORDER BY r.rev_id""")
    for rev_id, page, title, ns, ts, author, summary, addr, deleted, minor in rows:
        addr = h(addr).decode()
        if not addr.startswith("tt:"):
            sys.exit(f"content address {addr} not handled")
        revs.append((rev_id, page, title, ns, ts, author, summary, text_by_id(int(addr[3:])),
                     deleted, minor))
else:
    rows = q("""
      SELECT r.rev_id, r.rev_page, HEX(p.page_title), p.page_namespace, r.rev_timestamp,
             HEX(r.rev_user_text), HEX(r.rev_comment), r.rev_text_id, r.rev_deleted, r.rev_minor_edit
      FROM revision r JOIN page p ON p.page_id = r.rev_page ORDER BY r.rev_id""")
    for rev_id, page, title, ns, ts, author, summary, text_id, deleted, minor in rows:
        revs.append((rev_id, page, title, ns, ts, author, summary, text_by_id(int(text_id)),
                     deleted, minor))

out = {"wiki": wiki, "revisions": [], "pages": []}
for rev_id, page, title, ns, ts, author, summary, text, deleted, minor in revs:
    rec = {
        "rev_id": int(rev_id), "page_id": int(page), "title": h(title).decode(),
        "namespace": int(ns), "timestamp": ts.decode(), "author": h(author).decode(),
        "summary": h(summary).decode(), "text_sha1": hashlib.sha1(text).hexdigest(),
        "text_length": len(text)}
    if extra:
        rec["rev_deleted"] = int(deleted)
        rec["minor"] = int(minor)
    out["revisions"].append(rec)
for page, title, ns, latest, redirect in q("""SELECT page_id, HEX(page_title), page_namespace,
        page_latest, page_is_redirect FROM page ORDER BY page_id"""):
    rec = {"page_id": int(page), "title": h(title).decode(), "namespace": int(ns)}
    if extra:
        rec["page_latest"] = int(latest)
        rec["redirect"] = int(redirect)
    out["pages"].append(rec)
# One record per line keeps diffs between regenerations readable.
def rows(items):
    return ",\n".join("  " + json.dumps(i, ensure_ascii=False) for i in items)
tail = ""
if extra:
    with open(extra, encoding="utf-8") as f:
        for key, items in json.load(f).items():
            tail += ',\n "%s": [\n%s\n ]' % (key, rows(items))
sys.stdout.write('{"wiki": %s,\n "revisions": [\n%s\n ],\n "pages": [\n%s\n ]%s\n}\n'
                 % (json.dumps(wiki), rows(out["revisions"]), rows(out["pages"]), tail))
PYEOF
}

# ---------------------------------------------------------------- dumps
# All tables are dumped, as a real backup would.  With localisation kept in
# files (see install_wiki) no cache table is big; should one grow (l10n_cache,
# objectcache, searchindex), name it here and every variant skips it.
IGNORE_TABLES=()

dump_all() {
    local wiki=$1 db=quarn_$1
    local ignore=()
    for t in "${IGNORE_TABLES[@]}"; do ignore+=("--ignore-table=$db.$t"); done
    log "dumping $db"
    mariadb-dump "${ignore[@]}" "$db" > "$OUT/$wiki-default.sql"
    mariadb-dump "${ignore[@]}" --complete-insert "$db" > "$OUT/$wiki-complete.sql"
    mariadb-dump "${ignore[@]}" --hex-blob "$db" > "$OUT/$wiki-hexblob.sql"
    mariadb-dump "${ignore[@]}" --no-create-info "$db" > "$OUT/$wiki-nocreate.sql"
}

# The mysqldump forms that change quoting or statement shape, for mw139r.
# dump_forms DB PREFIX
dump_forms() {
    local db=$1 p=$OUT/$2
    log "dumping $db in eight forms"
    mariadb-dump "$db" > "$p-default.sql"
    mariadb-dump --compatible=ansi "$db" > "$p-ansi.sql"
    mariadb-dump --skip-quote-names "$db" > "$p-noquote.sql"
    mariadb-dump --skip-opt "$db" > "$p-skipopt.sql"
    mariadb-dump --skip-comments "$db" > "$p-nocomments.sql"
    mariadb-dump --net-buffer-length=4096 "$db" > "$p-netbuf.sql"
    mariadb-dump --no-create-info "$db" > "$p-nocreate.sql"
    mariadb-dump --complete-insert "$db" > "$p-complete.sql"
}
# xml_exports PREFIX [current]: the wiki's own XML export.
xml_exports() {
    log "XML exports of $DB"
    MW_CONFIG_FILE="$WORK/$WIKI/LocalSettings.php" php "$MW/maintenance/dumpBackup.php" --full --quiet \
        > "$OUT/$1-full.xml"
    if [ "${2:-}" = current ]; then
        MW_CONFIG_FILE="$WORK/$WIKI/LocalSettings.php" php "$MW/maintenance/dumpBackup.php" --current --quiet \
            > "$OUT/$1-current.xml"
    fi
}
# compressed_copies NAME.EXT: NAME.EXT.{gz,bz2,xz,zst}, NAME-multistream.EXT.bz2
# (two bzip2 streams, split at a line: before the first <page> for XML, as
# wiki farms split theirs) and NAME.7z holding NAME.EXT.
compressed_copies() {
    local f=$1 name=${1%.*} ext=${1##*.}
    log "compressed copies of $f"
    (
        cd "$OUT"
        gzip -9 -n -c "$f" > "$f.gz"
        bzip2 -9 -c "$f" > "$f.bz2"
        xz -9 -T1 -c "$f" > "$f.xz"
        zstd -19 -q -c "$f" > "$f.zst"
        local split
        if [ "$ext" = xml ]; then
            split=$(( $(grep -n -m1 '^  <page>' "$f" | cut -d: -f1) - 1 ))
        else
            split=$(( $(wc -l < "$f") / 2 ))
        fi
        { head -n "$split" "$f" | bzip2 -9; tail -n +"$((split + 1))" "$f" | bzip2 -9; } \
            > "$name-multistream.$ext.bz2"
        cmp -s "$f" <(bzip2 -dc "$name-multistream.$ext.bz2") || { echo "multistream $f differs" >&2; exit 1; }
        rm -f "$name.7z"
        7z a -bd -bso0 -mx=9 "$name.7z" "$f"
    )
}

build_all_mw139r() {
    build_mw139r
    write_truth mw139r quarn_mw139r "$WORK/$WIKI/sql-changes.json"
    dump_forms quarn_mw139r mw139r
    xml_exports mw139r current
    compressed_copies mw139r-default.sql
    compressed_copies mw139r-full.xml
    # Bad input: an archive of two dumps.
    (cd "$OUT" && rm -f mw139r-two-files.7z && 7z a -bd -bso0 -mx=9 mw139r-two-files.7z mw139r-default.sql mw139r-current.xml)
    update_mw139r
    write_truth mw139r2 quarn_mw139r "$WORK/$WIKI/sql-changes.json"
    mariadb-dump quarn_mw139r > "$OUT/mw139r2-default.sql"
    xml_exports mw139r2
}

# With no arguments every wiki is built; otherwise only the ones named, so
# the files of the others stay as they are.
ALL_WIKIS=(mw139 mw139gz mw127 mw139r)
main() {
    [ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }
    local wikis=("$@") w
    [ ${#wikis[@]} -eq 0 ] && wikis=("${ALL_WIKIS[@]}")
    for w in "${wikis[@]}"; do
        [[ " ${ALL_WIKIS[*]} " == *" $w "* ]] || { echo "unknown wiki $w (known: ${ALL_WIKIS[*]})" >&2; exit 2; }
    done
    install_packages
    start_db
    trap stop_db EXIT
    mariadb -e "CREATE USER IF NOT EXISTS '$DBUSER'@'localhost' IDENTIFIED BY '$DBPASS';
                GRANT ALL PRIVILEGES ON \`quarn\\_%\`.* TO '$DBUSER'@'localhost';"
    mkdir -p "$WORK" "$OUT"
    for w in "${wikis[@]}"; do
        case $w in
        mw139r)
            rm -f "$OUT"/mw139r-* "$OUT"/mw139r.* "$OUT"/mw139r2-* "$OUT"/mw139r2.*
            build_all_mw139r ;;
        *)
            rm -f "$OUT/$w"-*.sql "$OUT/$w.truth.json"
            "build_$w"
            write_truth "$w"
            dump_all "$w" ;;
        esac
    done
    log "done: $(ls "$OUT" | wc -l) files in $OUT"
}

main "$@"
