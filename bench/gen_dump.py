#!/usr/bin/env python3
"""Writes a synthetic MediaWiki database dump in the layout of MariaDB 10.11's
mysqldump, for benchmarks and stress tests of the dump reader.

  gen_dump.py --schema older --pages 1000 --revisions 20000 --text-size 2000 \\
              --seed 1 --out bench/out/older.sql
  gen_dump.py --schema newer --target-size 1000000000 --out bench/out/1g.sql
  gen_dump.py --schema older --format xml --target-size 1000000000 --out bench/out/1g.xml

--format xml writes the same wiki (same arguments, same pages, revisions,
texts, authors and summaries) as a MediaWiki export of schema 0.11, the way
dumpBackup.php --full writes one: pages in page id order, each page's
revisions in rev_id order, titles with their namespace prefix and spaces.
XML cannot hold NUL or ^Z, so those two bytes are left out of the export's
texts; the <sha1> is still the database's, so such texts (and those with
CR LF, which XML reading turns into LF) show as digest mismatches, as they
do for a real export.

older = MediaWiki 1.27 tables (revision.rev_text_id -> text),
newer = MediaWiki 1.39 tables (slots -> content 'tt:N' -> text, actor, and
comment through revision_comment_temp; rev_comment_id is 0).

The same arguments always give the same bytes. With --raw-tabs and
--mysqldump 10.11.19, loading the file into MariaDB and dumping it again gives
the same bytes but for the completion time; the default 10.11.6 layout differs
from that only in the banner and line breaks. Without --raw-tabs a few TABs are
written as \\t, which mysqldump never does but MySQL reads.

Texts are stitched from a fixed pool of escaped wikitext pieces, so no Python
code runs per byte: a 1 GB file takes well under a minute.
"""

import argparse
import hashlib
import random
import sys
import time
import zlib

# mysqldump's default net_buffer_length (1 MiB - 1025, which its option
# parser rounds down to a multiple of 1024). It starts a new INSERT when the
# next row would take the statement's running length to it.
NET_BUFFER_LENGTH = (1024 * 1024 - 1025) // 1024 * 1024

DUMP_DATE = "2026-12-01 10:00:00"
T0 = 1054425600  # 2003-06-01, about when the first wikis of this kind started

# ---------------------------------------------------------------- escaping

def esc(raw):
    """mysqldump's escaping (mysql_real_escape_string) of a byte string."""
    return (raw.replace(b"\\", b"\\\\").replace(b"\x00", b"\\0").replace(b"\n", b"\\n")
            .replace(b"\r", b"\\r").replace(b"'", b"\\'").replace(b'"', b'\\"')
            .replace(b"\x1a", b"\\Z"))


def esc_tab(raw):
    # mysqldump leaves TAB as is; other writers send \t, which MySQL also reads
    return esc(raw).replace(b"\t", b"\\t")


B36 = "0123456789abcdefghijklmnopqrstuvwxyz"
B36_3 = [a + b + c for a in B36 for b in B36 for c in B36]


def sha1_base36(raw):
    """MediaWiki's rev_sha1: SHA-1 in base 36, padded to 31 digits."""
    n = int.from_bytes(hashlib.sha1(raw).digest(), "big")
    parts = []
    while n:
        n, r = divmod(n, 46656)
        parts.append(B36_3[r])
    return "".join(reversed(parts)).lstrip("0").rjust(31, "0")


# ---------------------------------------------------------------- vocabulary

WORDS = ("the of and to in is was for on that with as by it from at his an were are which this "
         "be or has had not first one their its new after who they have her she two been other when "
         "there all during into school time may years more most only over city some world would where "
         "later up such used many can state about national out known university united then made "
         "history page article wiki editor source section river mountain village church station "
         "season album film band team party county district language family species").split()
WORDS_INTL = ("Überblick ergänzt Straße Größe Köln München Zürich café naïve résumé façade crème "
              "brûlée déjà Ærø Øresund Łódź Kraków Dvořák Ελλάδα Αθήνα Москва история страница "
              "東京 日本語 記事 北京 한국어 ☕ € — – “quoted” ‘single’ … 🍰 🎉 𝔘𝔫𝔦𝔠𝔬𝔡𝔢").split()
NAMES = ("Alice Bob Carol Dave Eve Frank Grace Heidi Ivan Judy Mallory Niaj Olivia Peggy Rupert "
         "Sybil Trent Victor Walter Jörg Zoë Renée Łukasz Søren Ağrı Mañuel").split()
TITLE_WORDS = ("River Mountain Village Church Station Album Film Band Team Party County District "
               "Language Family Species History School University Bridge Castle Lake Island Railway "
               "Festival Museum Theatre Library Harbour Valley Forest Abbey Tower Street Square "
               "Garden Palace Canal Airport Stadium Market Café Zürich Straße Köln Ærø Kraków "
               "Москва 東京").split()
TITLE_EXTRA = ["(band)", "(film)", "(disambiguation)", "of_the_North", "and_Sons", "'s_Law",
               "\"Quoted\"", "C:\\Temp", "1999", "2004–2008", "A/B"]


class Vocab:
    def __init__(self, rng):
        self.rng = rng

    def word(self):
        r = self.rng.random()
        if r < 0.08:
            return self.rng.choice(WORDS_INTL)
        return self.rng.choice(WORDS)

    def sentence(self, n):
        rng = self.rng
        out = []
        for _ in range(n):
            w = self.word()
            r = rng.random()
            if r < 0.04:
                w = "'''" + w + "'''"
            elif r < 0.08:
                w = "''" + w + "''"
            elif r < 0.13:
                w = "[[" + w.capitalize() + "]]"
            elif r < 0.16:
                w = '"' + w + '"'
            elif r < 0.18:
                w = w + "'s"
            elif r < 0.19:
                w = "[[" + self.rng.choice(TITLE_WORDS) + "|" + w + "]]"
            out.append(w)
        s = " ".join(out)
        return s[:1].upper() + s[1:] + rng.choice([".", ".", ".", "?", "!", ":", ";"])


def make_fragment(v, size):
    """One piece of wikitext of about `size` bytes, ending in a newline."""
    rng = v.rng
    kind = rng.random()
    parts = []
    n = 0

    def add(s):
        nonlocal n
        parts.append(s)
        n += len(s.encode("utf-8"))

    if kind < 0.08:
        add("== " + v.sentence(rng.randint(1, 4)).rstrip(".?!:;") + " ==\n")
    elif kind < 0.14:
        add("* " + v.sentence(rng.randint(3, 9)) + "\n")
        while n < size:
            add(rng.choice(["* ", "** ", "# ", "; "]) + v.sentence(rng.randint(3, 9)) + "\n")
        return "".join(parts)
    elif kind < 0.18:
        add('{| class="wikitable sortable"\n! Name !! Value !! Note\n')
        while n < size:
            add("|-\n| " + v.word() + " || " + str(rng.randint(0, 99999)) + " || " + v.sentence(3) + "\n")
        add("|}\n")
        return "".join(parts)
    elif kind < 0.21:
        add("<pre>\n")
        while n < size:
            add("\t".join(v.word() for _ in range(rng.randint(2, 5))) + "\n")
        add("</pre>\n")
        return "".join(parts)
    elif kind < 0.24:
        add(rng.choice([
            "<math>\\frac{a}{b} + \\sqrt{x^2 + y^2} = \\sum_{i=1}^{n} \\alpha_i</math>\n",
            "The file is in <code>C:\\Program Files\\Wiki\\data</code> or <code>\\\\server\\share</code>.\n",
            "A regular expression such as <code>^\\d+\\.\\d*$</code> matches \"1.5\" but not '1,5'.\n",
            "In C, <code>printf(\"%s\\n\", \"it's\");</code> prints a line; <code>'\\0'</code> ends a string.\n",
            "A trailing backslash \\\n",
        ]))
    elif kind < 0.27:
        add("{{Infobox " + rng.choice(TITLE_WORDS) + "\n| name = \"" + v.word() + "\"\n| note = '"
            + v.word() + "'\n| image = " + v.word() + ".jpg\n}}\n")
    while n < size:
        add(v.sentence(rng.randint(4, 18)) + " ")
        if rng.random() < 0.1:
            add("<ref>" + v.sentence(rng.randint(3, 8)) + "</ref> ")
    add("\n\n" if rng.random() < 0.5 else "\n")
    return "".join(parts)


class Pool:
    """Escaped text fragments, stitched together into page texts."""

    def __init__(self, rng, text_size, raw_tabs):
        v = Vocab(rng)
        frag_size = max(24, min(600, text_size // 6))
        self.raw = []
        self.esc = []
        for i in range(4096):
            raw = make_fragment(v, int(frag_size * (0.4 + 1.2 * rng.random()))).encode("utf-8")
            if i % 97 == 13:
                raw = raw + b"Bytes from an old import: NUL \x00 and \x1a end of file.\n"
            if i % 89 == 7:
                raw = raw.replace(b"\n", b"\r\n")
            if i % 53 == 5:
                raw = raw + "Spalte\tWert\tété\n".encode("utf-8")
            self.raw.append(raw)
            self.esc.append(esc_tab(raw) if i % 53 == 5 and not raw_tabs else esc(raw))
        self.raw_len = [len(r) for r in self.raw]
        self.esc_len = [len(e) for e in self.esc]
        self.avg_raw = sum(self.raw_len) / len(self.raw_len)
        self.avg_esc = sum(self.esc_len) / len(self.esc_len)


# ---------------------------------------------------------------- the wiki

def make_titles(rng, n):
    """n distinct (namespace, title) pairs, spaces already as underscores."""
    seen = set()
    out = []
    base = []
    while len(out) < n:
        r = rng.random()
        if base and r < 0.15:
            ns, parent = rng.choice(base)
            title = parent + "/" + rng.choice(TITLE_WORDS) + ("_" + str(rng.randint(2, 9)) if rng.random() < 0.3 else "")
        elif base and r < 0.25:
            ns, title = 1, rng.choice(base)[1]  # talk page of an article
        else:
            ns = rng.choice([0] * 12 + [2, 4, 10, 14])
            title = rng.choice(TITLE_WORDS) + "_" + rng.choice(TITLE_WORDS).lower()
            if rng.random() < 0.15:
                title += "_" + rng.choice(TITLE_EXTRA)
            if ns == 2:
                title = rng.choice(NAMES)
        key = (ns, title)
        k = 2
        while key in seen:
            key = (ns, "%s_%d" % (title, k))
            k += 1
        seen.add(key)
        out.append(key)
        if key[0] == 0 and len(key[1]) < 60:
            base.append(key)
    return out


SUMMARIES = [
    "", "", "", "typo", "fix typo", "copyedit", "Reverted 1 edit by [[Special:Contributions/203.0.113.9|203.0.113.9]]",
    "+ref", "rm unsourced claim", "Überblick ergänzt", "café → Café", "Added \"See also\" section",
    "it's not \"its\"", "path is C:\\Temp not C:/Temp", "regex: \\d+ instead of [0-9]+",
    "Undid revision by [[User:Bob|Bob]] ([[User talk:Bob|talk]])", "Kategorie ergänzt", "→‎History: expand",
    "/* References */ fix", "wikify; 'bold' → '''bold'''", "Robot: Adding [[de:Beispiel]]", "ортография",
    "画像を追加", "Protected \"[[Main Page]]\" ([Edit=Allow only administrators] (indefinite))",
    "Created page with \"'''Example''' is a page.\"",
]


class Comments:
    """Edit summaries: common ones, section edits and free text, most of
    them distinct, as in a real wiki, without writing a sentence per edit."""

    def __init__(self, rng, v):
        self.sections = [v.sentence(rng.randint(1, 3)).rstrip(".?!:;") for _ in range(400)]
        self.free = [v.sentence(rng.randint(1, 8))[:120] for _ in range(3000)]

    def pick(self, rng):
        r = rng.random()
        if r < 0.55:
            return SUMMARIES[int(r * 1000) % len(SUMMARIES)]
        free = self.free[int(rng.random() * len(self.free))]
        if r < 0.8:
            c = "/* " + self.sections[int(rng.random() * len(self.sections))] + " */ " + free
            # MediaWiki cuts summaries at 255 bytes, on a character boundary
            return c.encode("utf-8")[:255].decode("utf-8", "ignore")
        return free


class Wiki:
    def __init__(self, args):
        rng = random.Random(args.seed)
        self.rng = rng
        self.plan_seed = args.seed * 1000003 + 1
        self.schema = args.schema
        self.pool = Pool(rng, args.text_size, args.raw_tabs)
        self.comments = Comments(rng, Vocab(rng))
        self.pages = make_titles(rng, args.pages)
        self.page_random = [rng.random() for _ in self.pages]
        nusers = max(8, args.pages // 20)
        names = set()
        self.users = []  # (user_id, name)
        while len(self.users) < nusers:
            name = rng.choice(NAMES) + ("" if rng.random() < 0.3 else str(rng.randint(1, 9999)))
            if name not in names:
                names.add(name)
                self.users.append((len(self.users) + 1, name))
        self.ips = ["192.0.2.%d" % rng.randint(1, 254) for _ in range(20)] + \
                   ["198.51.100.%d" % rng.randint(1, 254) for _ in range(10)] + \
                   ["2001:DB8:%X:0:0:0:0:%X" % (rng.randint(0, 65535), rng.randint(1, 65535)) for _ in range(10)]
        self.ips = sorted(set(self.ips))

    def plan(self, nrev, text_size):
        """Chooses every revision and text. Returns the estimated size of the
        text rows, so a caller can scale nrev to a target size."""
        rng = random.Random(self.plan_seed)
        pool = self.pool
        npages = len(self.pages)
        nfrag = len(pool.raw)
        span = 20 * 365 * 86400
        step = span / max(1, nrev)
        per_frag = pool.avg_raw
        page_cur = [None] * npages  # current fragment tuple
        page_k = [max(1, int(round(text_size * (0.2 + 1.6 * rng.random()) / per_frag))) for _ in range(npages)]
        page_text = [0] * npages  # current text id
        page_last = [0] * npages  # last rev id
        created = 0
        t = float(T0)
        rev_id = 0
        text_id = 0
        revs = []        # (rev_id, page, ts, author, comment, text_id, minor, parent)
        texts = []       # fragment tuples, index = text_id - 1
        text_origin = []  # first rev of each text
        est = 0
        users = self.users
        ips = self.ips
        comments = self.comments
        rnd = rng.random
        esc_len = pool.esc_len
        for i in range(nrev):
            rev_id += 1
            if rng.random() < 0.01:
                rev_id += rng.randint(1, 5)  # deleted revisions leave gaps
            left = nrev - i
            if created < npages and (created == 0 or left <= npages - created or rng.random() < npages / nrev):
                page = created
                created += 1
            else:
                page = int(created * rng.random() ** 2)
            r = rng.random()
            if r < 0.02:
                t_rev = t  # same second as the previous revision
            elif r < 0.023 and t - T0 > 86400 * 400:
                t_rev = t - rng.randint(86400, 86400 * 365)  # imported with an older date
            else:
                t += rng.expovariate(1.0 / step)
                t_rev = t
            ts = time.strftime("%Y%m%d%H%M%S", time.gmtime(int(t_rev)))
            if rng.random() < 0.15:
                author = (0, rng.choice(ips))
            else:
                author = users[int(len(users) * rng.random() ** 3)]
            cur = page_cur[page]
            if cur is not None and rng.random() < 0.01:
                # a move or protection: a null revision on the same text
                tid = page_text[page]
                title = self.pages[page][1].replace("_", " ")
                if rnd() < 0.5:
                    comment = "%s moved page [[%s (old)]] to [[%s]]" % (author[1], title, title)
                else:
                    comment = "Protected \"[[%s]]\" ([Edit=Allow only autoconfirmed users] (indefinite))" % title
                minor = 1
            else:
                k = page_k[page]
                if cur is None:
                    new = [int(rnd() * nfrag) for _ in range(k)]
                else:
                    new = list(cur)
                    op = rng.random()
                    if new and op < 0.6:
                        new[int(rnd() * len(new))] = int(rnd() * nfrag)
                    elif len(new) < k or (len(new) == k and op < 0.8):
                        # drifts back towards the page's own length
                        new.insert(int(rnd() * (len(new) + 1)), int(rnd() * nfrag))
                    elif len(new) > 1:
                        del new[int(rnd() * len(new))]
                    if rng.random() < 0.003:
                        new = []  # blanked
                cur = tuple(new)
                page_cur[page] = cur
                text_id += 1
                texts.append(cur)
                text_origin.append(rev_id)
                tid = text_id
                page_text[page] = tid
                comment = comments.pick(rng)
                minor = 1 if rng.random() < 0.2 else 0
                est += sum(map(esc_len.__getitem__, cur))
            revs.append((rev_id, page, ts, author, comment, tid, minor, page_last[page]))
            page_last[page] = rev_id
        self.revs = revs
        self.texts = texts
        self.text_origin = text_origin
        self.page_last = page_last
        self.page_text = page_text
        self.pages_used = created
        return est

    def finish_texts(self):
        """Lengths and SHA-1s of every text."""
        raw = self.pool.raw
        self.text_len = []
        self.text_sha1 = []
        for frags in self.texts:
            b = b"".join([raw[f] for f in frags])
            self.text_len.append(len(b))
            self.text_sha1.append(sha1_base36(b))


# ---------------------------------------------------------------- writing

def q(s):
    return b"'" + esc(s.encode("utf-8")) + b"'"


class Writer:
    def __init__(self, out, row_per_line):
        self.out = out
        self.n = 0
        self.row_per_line = row_per_line
        self.inserts = 0
        self.tables = 0

    def w(self, b):
        self.out.write(b)
        self.n += len(b)

    def table(self, name, create, rows, auto_increment=None):
        """Writes one table as mysqldump does; rows yields encoded tuples
        like b"(1,'x')"."""
        ddl = create
        if auto_increment:
            ddl = ddl.replace(") ENGINE=InnoDB DEFAULT", ") ENGINE=InnoDB AUTO_INCREMENT=%d DEFAULT" % auto_increment)
        self.w(((("\n" if self.tables else "") + "--\n-- Table structure for table `%s`\n--\n\n"
                "DROP TABLE IF EXISTS `%s`;\n"
                "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
                "/*!40101 SET character_set_client = utf8mb4 */;\n"
                "%s;\n"
                "/*!40101 SET character_set_client = @saved_cs_client */;\n\n"
                "--\n-- Dumping data for table `%s`\n--\n\n"
                "LOCK TABLES `%s` WRITE;\n"
                "/*!40000 ALTER TABLE `%s` DISABLE KEYS */;\n") % (name, name, ddl, name, name, name))
               .encode("utf-8"))
        head = ("INSERT INTO `%s` VALUES" % name).encode()
        sep = b",\n" if self.row_per_line else b","
        head = head + (b"\n" if self.row_per_line else b" ")
        batch = []
        # mysqldump's own bookkeeping: the pattern plus 4, and 2 per row
        size = 0
        for row in rows:
            if batch and size + len(row) + 2 >= NET_BUFFER_LENGTH:
                self.w(head + sep.join(batch) + b";\n")
                self.inserts += 1
                batch = []
            if not batch:
                size = len(head) + 4
            batch.append(row)
            size += len(row) + 2
        if batch:
            self.w(head + sep.join(batch) + b";\n")
            self.inserts += 1
        self.w(("/*!40000 ALTER TABLE `%s` ENABLE KEYS */;\nUNLOCK TABLES;\n" % name).encode())
        self.tables += 1


HEADER = """-- {banner} dump 10.19  Distrib {ver}-MariaDB, for debian-linux-gnu (x86_64)
--
-- Host: localhost    Database: wikidb
-- ------------------------------------------------------
-- Server version\t{ver}-MariaDB-0+deb12u1

/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;
/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;
/*!40101 SET NAMES utf8mb4 */;
/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;
/*!40103 SET TIME_ZONE='+00:00' */;
/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;
/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;

"""

FOOTER = """/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;

/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;
/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;
/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;
/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;
/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;

-- Dump completed on {date}
"""

DDL = {}
DDL["actor"] = """CREATE TABLE `actor` (
  `actor_id` bigint(20) unsigned NOT NULL AUTO_INCREMENT,
  `actor_user` int(10) unsigned DEFAULT NULL,
  `actor_name` varbinary(255) NOT NULL,
  PRIMARY KEY (`actor_id`),
  UNIQUE KEY `actor_name` (`actor_name`),
  UNIQUE KEY `actor_user` (`actor_user`)
) ENGINE=InnoDB DEFAULT CHARSET=binary"""
DDL["categorylinks"] = """CREATE TABLE `categorylinks` (
  `cl_from` int(10) unsigned NOT NULL DEFAULT 0,
  `cl_to` varbinary(255) NOT NULL DEFAULT '',
  `cl_sortkey` varbinary(230) NOT NULL DEFAULT '',
  `cl_sortkey_prefix` varbinary(255) NOT NULL DEFAULT '',
  `cl_timestamp` timestamp NOT NULL,
  `cl_collation` varbinary(32) NOT NULL DEFAULT '',
  `cl_type` enum('page','subcat','file') NOT NULL DEFAULT 'page',
  PRIMARY KEY (`cl_from`,`cl_to`),
  KEY `cl_sortkey` (`cl_to`,`cl_type`,`cl_sortkey`,`cl_from`),
  KEY `cl_timestamp` (`cl_to`,`cl_timestamp`),
  KEY `cl_collation_ext` (`cl_collation`,`cl_to`,`cl_type`,`cl_from`)
) ENGINE=InnoDB DEFAULT CHARSET=binary"""
DDL["comment"] = """CREATE TABLE `comment` (
  `comment_id` bigint(20) unsigned NOT NULL AUTO_INCREMENT,
  `comment_hash` int(11) NOT NULL,
  `comment_text` blob NOT NULL,
  `comment_data` blob DEFAULT NULL,
  PRIMARY KEY (`comment_id`),
  KEY `comment_hash` (`comment_hash`)
) ENGINE=InnoDB DEFAULT CHARSET=binary"""
DDL["content"] = """CREATE TABLE `content` (
  `content_id` bigint(20) unsigned NOT NULL AUTO_INCREMENT,
  `content_size` int(10) unsigned NOT NULL,
  `content_sha1` varbinary(32) NOT NULL,
  `content_model` smallint(5) unsigned NOT NULL,
  `content_address` varbinary(255) NOT NULL,
  PRIMARY KEY (`content_id`)
) ENGINE=InnoDB DEFAULT CHARSET=binary"""
DDL["page_older"] = """CREATE TABLE `page` (
  `page_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `page_namespace` int(11) NOT NULL,
  `page_title` varbinary(255) NOT NULL,
  `page_restrictions` tinyblob NOT NULL,
  `page_is_redirect` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `page_is_new` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `page_random` double unsigned NOT NULL,
  `page_touched` binary(14) NOT NULL DEFAULT '\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0',
  `page_links_updated` varbinary(14) DEFAULT NULL,
  `page_latest` int(10) unsigned NOT NULL,
  `page_len` int(10) unsigned NOT NULL,
  `page_content_model` varbinary(32) DEFAULT NULL,
  `page_lang` varbinary(35) DEFAULT NULL,
  PRIMARY KEY (`page_id`),
  UNIQUE KEY `name_title` (`page_namespace`,`page_title`),
  KEY `page_random` (`page_random`),
  KEY `page_len` (`page_len`),
  KEY `page_redirect_namespace_len` (`page_is_redirect`,`page_namespace`,`page_len`)
) ENGINE=InnoDB DEFAULT CHARSET=binary"""
DDL["page_newer"] = """CREATE TABLE `page` (
  `page_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `page_namespace` int(11) NOT NULL,
  `page_title` varbinary(255) NOT NULL,
  `page_is_redirect` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `page_is_new` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `page_random` double unsigned NOT NULL,
  `page_touched` binary(14) NOT NULL,
  `page_links_updated` varbinary(14) DEFAULT NULL,
  `page_latest` int(10) unsigned NOT NULL,
  `page_len` int(10) unsigned NOT NULL,
  `page_content_model` varbinary(32) DEFAULT NULL,
  `page_lang` varbinary(35) DEFAULT NULL,
  PRIMARY KEY (`page_id`),
  UNIQUE KEY `page_name_title` (`page_namespace`,`page_title`),
  KEY `page_random` (`page_random`),
  KEY `page_len` (`page_len`),
  KEY `page_redirect_namespace_len` (`page_is_redirect`,`page_namespace`,`page_len`)
) ENGINE=InnoDB DEFAULT CHARSET=binary"""
DDL["revision_older"] = """CREATE TABLE `revision` (
  `rev_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `rev_page` int(10) unsigned NOT NULL,
  `rev_text_id` int(10) unsigned NOT NULL,
  `rev_comment` varbinary(767) NOT NULL,
  `rev_user` int(10) unsigned NOT NULL DEFAULT 0,
  `rev_user_text` varbinary(255) NOT NULL DEFAULT '',
  `rev_timestamp` binary(14) NOT NULL DEFAULT '\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0',
  `rev_minor_edit` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `rev_deleted` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `rev_len` int(10) unsigned DEFAULT NULL,
  `rev_parent_id` int(10) unsigned DEFAULT NULL,
  `rev_sha1` varbinary(32) NOT NULL DEFAULT '',
  `rev_content_model` varbinary(32) DEFAULT NULL,
  `rev_content_format` varbinary(64) DEFAULT NULL,
  PRIMARY KEY (`rev_id`),
  UNIQUE KEY `rev_page_id` (`rev_page`,`rev_id`),
  KEY `rev_timestamp` (`rev_timestamp`),
  KEY `page_timestamp` (`rev_page`,`rev_timestamp`),
  KEY `user_timestamp` (`rev_user`,`rev_timestamp`),
  KEY `usertext_timestamp` (`rev_user_text`,`rev_timestamp`),
  KEY `page_user_timestamp` (`rev_page`,`rev_user`,`rev_timestamp`)
) ENGINE=InnoDB DEFAULT CHARSET=binary MAX_ROWS=10000000 AVG_ROW_LENGTH=1024"""
DDL["revision_newer"] = """CREATE TABLE `revision` (
  `rev_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `rev_page` int(10) unsigned NOT NULL,
  `rev_comment_id` bigint(20) unsigned NOT NULL DEFAULT 0,
  `rev_actor` bigint(20) unsigned NOT NULL DEFAULT 0,
  `rev_timestamp` binary(14) NOT NULL,
  `rev_minor_edit` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `rev_deleted` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `rev_len` int(10) unsigned DEFAULT NULL,
  `rev_parent_id` int(10) unsigned DEFAULT NULL,
  `rev_sha1` varbinary(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`rev_id`),
  KEY `rev_timestamp` (`rev_timestamp`),
  KEY `rev_page_timestamp` (`rev_page`,`rev_timestamp`),
  KEY `rev_actor_timestamp` (`rev_actor`,`rev_timestamp`,`rev_id`),
  KEY `rev_page_actor_timestamp` (`rev_page`,`rev_actor`,`rev_timestamp`)
) ENGINE=InnoDB DEFAULT CHARSET=binary MAX_ROWS=10000000 AVG_ROW_LENGTH=1024"""
DDL["revision_comment_temp"] = """CREATE TABLE `revision_comment_temp` (
  `revcomment_rev` int(10) unsigned NOT NULL,
  `revcomment_comment_id` bigint(20) unsigned NOT NULL,
  PRIMARY KEY (`revcomment_rev`,`revcomment_comment_id`),
  UNIQUE KEY `revcomment_rev` (`revcomment_rev`)
) ENGINE=InnoDB DEFAULT CHARSET=binary"""
DDL["site_stats"] = """CREATE TABLE `site_stats` (
  `ss_row_id` int(10) unsigned NOT NULL,
  `ss_total_edits` bigint(20) unsigned DEFAULT 0,
  `ss_good_articles` bigint(20) unsigned DEFAULT 0,
  `ss_total_pages` bigint(20) unsigned DEFAULT 0,
  `ss_users` bigint(20) unsigned DEFAULT 0,
  `ss_active_users` bigint(20) unsigned DEFAULT 0,
  `ss_images` bigint(20) unsigned DEFAULT 0,
  PRIMARY KEY (`ss_row_id`)
) ENGINE=InnoDB DEFAULT CHARSET=binary"""
DDL["slots"] = """CREATE TABLE `slots` (
  `slot_revision_id` bigint(20) unsigned NOT NULL,
  `slot_role_id` smallint(5) unsigned NOT NULL,
  `slot_content_id` bigint(20) unsigned NOT NULL,
  `slot_origin` bigint(20) unsigned NOT NULL,
  PRIMARY KEY (`slot_revision_id`,`slot_role_id`),
  KEY `slot_revision_origin_role` (`slot_revision_id`,`slot_origin`,`slot_role_id`)
) ENGINE=InnoDB DEFAULT CHARSET=binary"""
DDL["text"] = """CREATE TABLE `text` (
  `old_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `old_text` mediumblob NOT NULL,
  `old_flags` tinyblob NOT NULL,
  PRIMARY KEY (`old_id`)
) ENGINE=InnoDB DEFAULT CHARSET=binary MAX_ROWS=10000000 AVG_ROW_LENGTH=10240"""

# content ids are not text ids: code that mixes them up finds the wrong text
CONTENT_ID_OFFSET = 100


def write_dump(wk, out, args):
    W = Writer(out, args.mysqldump == "10.11.19")
    if args.mysqldump == "10.11.19":
        W.w(b"/*M!999999\\- enable the sandbox mode */ \n")
        banner = "MariaDB"
    else:
        banner = "MySQL"
    W.w(HEADER.format(banner=banner, ver=args.mysqldump).encode())

    newer = wk.schema == "newer"
    revs = wk.revs
    pages = wk.pages
    tlen = wk.text_len
    tsha = wk.text_sha1
    used = wk.pages_used

    actor_of = {}
    actors = []
    if newer:
        # registered users first, then anonymous editors as they appear
        for uid, name in wk.users:
            actors.append((uid, name))
        for r in revs:
            if r[3][0] == 0 and r[3][1] not in actor_of:
                actor_of[r[3][1]] = None
                actors.append((0, r[3][1]))
        actor_of = {name: i + 1 for i, (uid, name) in enumerate(actors)}

        def actor_rows():
            for i, (uid, name) in enumerate(actors):
                yield b"(%d,%s,%s)" % (i + 1, str(uid).encode() if uid else b"NULL", q(name))
        W.table("actor", DDL["actor"], actor_rows(), len(actors) + 1)

    def cat_rows():
        rng = random.Random(args.seed + 7)
        cats = ["Help", "Food_and_drink", "Rivers_of_Europe", "Stub", "Articles_with_\"quotes\"", "Städte"]
        for p in range(used):
            ns, title = pages[p]
            if ns != 0 or rng.random() < 0.5:
                continue
            for c in sorted(rng.sample(cats, rng.randint(1, 2))):
                yield b"(%d,%s,%s,'','%s','uppercase','page')" % (
                    p + 1, q(c), q(title.replace("_", " ").upper()[:230]),
                    time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(T0 + p * 1000)).encode())
    W.table("categorylinks", DDL["categorylinks"], cat_rows())

    if newer:
        comment_id = {}
        comments = []
        for r in revs:
            c = r[4]
            if c not in comment_id:
                comments.append(c)
                comment_id[c] = len(comments)

        def comment_rows():
            for i, c in enumerate(comments):
                raw = c.encode("utf-8")
                h = zlib.crc32(raw)
                if h >= 1 << 31:
                    h -= 1 << 32
                yield b"(%d,%d,'%s',NULL)" % (i + 1, h, esc(raw))
        W.table("comment", DDL["comment"], comment_rows(), len(comments) + 1)

        def content_rows():
            for i in range(len(wk.texts)):
                yield b"(%d,%d,'%s',1,'tt:%d')" % (i + 1 + CONTENT_ID_OFFSET, tlen[i], tsha[i].encode(), i + 1)
        W.table("content", DDL["content"], content_rows(), len(wk.texts) + CONTENT_ID_OFFSET + 1)

    rev_count = [0] * len(pages)
    for r in revs:
        rev_count[r[1]] += 1
    last_ts = [None] * len(pages)
    for r in revs:
        last_ts[r[1]] = r[2]

    def page_rows():
        for p, (ns, title) in enumerate(pages):
            latest = wk.page_last[p]
            ln = tlen[wk.page_text[p] - 1] if latest else 0
            touched = (last_ts[p] or "20031105000000").encode()
            links = b"'" + touched + b"'" if latest else b"NULL"
            common = b"%d,%d,%s" % (p + 1, ns, q(title))
            if newer:
                yield b"(%s,0,%d,%r,'%s',%s,%d,%d,'wikitext',NULL)" % (
                    common, 1 if rev_count[p] == 1 else 0, wk.page_random[p], touched, links, latest, ln)
            else:
                yield b"(%s,'',0,%d,%r,'%s',%s,%d,%d,'wikitext',NULL)" % (
                    common, 1 if rev_count[p] == 1 else 0, wk.page_random[p], touched, links, latest, ln)
    W.table("page", DDL["page_newer" if newer else "page_older"], page_rows(), len(pages) + 1)

    last_rev = revs[-1][0] if revs else 0
    if newer:
        def revision_rows():
            for rid, page, ts, author, comment, tid, minor, parent in revs:
                yield b"(%d,%d,0,%d,'%s',%d,0,%d,%d,'%s')" % (
                    rid, page + 1, actor_of[author[1]], ts.encode(), minor, tlen[tid - 1], parent,
                    tsha[tid - 1].encode())
        W.table("revision", DDL["revision_newer"], revision_rows(), last_rev + 1)

        def rct_rows():
            for r in revs:
                yield b"(%d,%d)" % (r[0], comment_id[r[4]])
        W.table("revision_comment_temp", DDL["revision_comment_temp"], rct_rows())
    else:
        def revision_rows():
            for rid, page, ts, author, comment, tid, minor, parent in revs:
                yield b"(%d,%d,%d,%s,%d,%s,'%s',%d,0,%d,%d,'%s',NULL,NULL)" % (
                    rid, page + 1, tid, q(comment), author[0], q(author[1]), ts.encode(), minor,
                    tlen[tid - 1], parent, tsha[tid - 1].encode())
        W.table("revision", DDL["revision_older"], revision_rows(), last_rev + 1)

    W.table("site_stats", DDL["site_stats"],
            iter([b"(1,%d,%d,%d,%d,%d,0)" % (len(revs), used // 2, used, len(wk.users), len(wk.users) // 3)]))

    if newer:
        def slot_rows():
            origin = wk.text_origin
            for r in revs:
                tid = r[5]
                yield b"(%d,1,%d,%d)" % (r[0], tid + CONTENT_ID_OFFSET, origin[tid - 1])
        W.table("slots", DDL["slots"], slot_rows())

    def text_rows():
        e = wk.pool.esc
        for i, frags in enumerate(wk.texts):
            yield b"(%d,'%s','utf-8')" % (i + 1, b"".join([e[f] for f in frags]))
    W.table("text", DDL["text"], text_rows(), len(wk.texts) + 1)

    W.w(FOOTER.format(date=DUMP_DATE).encode())
    return W


# ---------------------------------------------------------------- XML export

XML_NAMESPACES = [(-2, "Media"), (-1, "Special"), (0, ""), (1, "Talk"), (2, "User"),
                  (3, "User talk"), (4, "Wikidb"), (5, "Wikidb talk"), (10, "Template"),
                  (11, "Template talk"), (14, "Category"), (15, "Category talk")]


def xesc(raw):
    """htmlspecialchars as MediaWiki's exporter calls it, for bytes."""
    return (raw.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
            .replace(b'"', b"&quot;").replace(b"\x00", b"").replace(b"\x1a", b""))


def iso(ts):
    return "%s-%s-%sT%s:%s:%sZ" % (ts[0:4], ts[4:6], ts[6:8], ts[8:10], ts[10:12], ts[12:14])


def write_xml(wk, out):
    W = Writer(out, False)
    ns_name = dict(XML_NAMESPACES)
    head = ['<mediawiki xmlns="http://www.mediawiki.org/xml/export-0.11/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xsi:schemaLocation="http://www.mediawiki.org/xml/export-0.11/ '
            'http://www.mediawiki.org/xml/export-0.11.xsd" version="0.11" xml:lang="en">',
            "  <siteinfo>", "    <sitename>Wikidb</sitename>", "    <dbname>wikidb</dbname>",
            "    <base>http://localhost/index.php/Main_Page</base>",
            "    <generator>MediaWiki 1.39.5</generator>", "    <case>first-letter</case>",
            "    <namespaces>"]
    for key, name in XML_NAMESPACES:
        if name:
            head.append('      <namespace key="%d" case="first-letter">%s</namespace>' % (key, name))
        else:
            head.append('      <namespace key="%d" case="first-letter" />' % key)
    head += ["    </namespaces>", "  </siteinfo>", ""]
    W.w("\n".join(head).encode())
    xml_frag = [xesc(r) for r in wk.pool.raw]
    by_page = {}
    for r in wk.revs:
        by_page.setdefault(r[1], []).append(r)
    tlen, tsha = wk.text_len, wk.text_sha1
    for p in sorted(by_page):
        ns, title = wk.pages[p]
        shown = title.replace("_", " ")
        if ns != 0:
            shown = ns_name[ns] + ":" + shown
        W.w(b"  <page>\n    <title>%s</title>\n    <ns>%d</ns>\n    <id>%d</id>\n"
            % (xesc(shown.encode("utf-8")), ns, p + 1))
        for rid, page, ts, author, comment, tid, minor, parent in by_page[p]:
            parts = [b"    <revision>\n      <id>%d</id>\n" % rid]
            if parent:
                parts.append(b"      <parentid>%d</parentid>\n" % parent)
            parts.append(b"      <timestamp>%s</timestamp>\n      <contributor>\n" % iso(ts).encode())
            if author[0]:
                parts.append(b"        <username>%s</username>\n        <id>%d</id>\n"
                             % (xesc(author[1].encode("utf-8")), author[0]))
            else:
                parts.append(b"        <ip>%s</ip>\n" % author[1].encode())
            parts.append(b"      </contributor>\n")
            if minor:
                parts.append(b"      <minor />\n")
            if comment:
                parts.append(b"      <comment>%s</comment>\n" % xesc(comment.encode("utf-8")))
            parts.append(b"      <origin>%d</origin>\n      <model>wikitext</model>\n"
                         b"      <format>text/x-wiki</format>\n" % rid)
            sha = tsha[tid - 1].encode()
            parts.append(b'      <text bytes="%d" sha1="%s" xml:space="preserve">' % (tlen[tid - 1], sha))
            parts.append(b"".join([xml_frag[f] for f in wk.texts[tid - 1]]))
            parts.append(b"</text>\n      <sha1>%s</sha1>\n    </revision>\n" % sha)
            W.w(b"".join(parts))
        W.w(b"  </page>\n")
    W.w(b"</mediawiki>\n")
    return W


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--schema", choices=["older", "newer"], required=True)
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--revisions", type=int, default=10000)
    ap.add_argument("--text-size", type=int, default=2000, help="average text size in bytes")
    ap.add_argument("--target-size", type=int, help="choose --revisions so the file is about this many bytes")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--mysqldump", choices=["10.11.6", "10.11.19"], default="10.11.6",
                    help="10.11.19 adds the sandbox-mode line, the MariaDB banner and one row per line")
    ap.add_argument("--raw-tabs", action="store_true",
                    help="write every TAB as the byte itself, as mysqldump does (default: a few as \\t)")
    ap.add_argument("--format", choices=["sql", "xml"], default="sql",
                    help="a mysqldump file (default) or a MediaWiki XML export of the same wiki")
    ap.add_argument("--out", required=True, help="output file, - for standard output")
    args = ap.parse_args()
    if args.pages < 1 or args.revisions < 0 or args.text_size < 0:
        ap.error("--pages must be at least 1, --revisions and --text-size at least 0")

    wk = Wiki(args)
    nrev = args.revisions
    if args.target_size is None:
        wk.plan(nrev, args.text_size)
    else:
        # per revision: rows besides its text; per page: page and category rows
        other = 160 if args.schema == "older" else 220
        fixed = 12000 + len(wk.pages) * 160
        # size a sample of the history, scale, then correct once: how long
        # texts get depends on how many edits each page receives
        sample = 20000
        nrev = sample
        est = wk.plan(nrev, args.text_size)
        for _ in range(2):
            per_rev = est / max(1, nrev) + other
            nrev = max(1, int((args.target_size - fixed) / per_rev))
            est = wk.plan(nrev, args.text_size)
    wk.finish_texts()

    def write(f):
        return write_xml(wk, f) if args.format == "xml" else write_dump(wk, f, args)
    if args.out == "-":
        W = write(sys.stdout.buffer)
    else:
        with open(args.out, "wb", buffering=4 << 20) as f:
            W = write(f)
    print("gen_dump: %s, schema %s, %d pages (%d with revisions), %d revisions, %d texts, %d INSERTs, %d bytes"
          % (args.format, args.schema, len(wk.pages), wk.pages_used, len(wk.revs), len(wk.texts), W.inserts, W.n),
          file=sys.stderr)


if __name__ == "__main__":
    main()
