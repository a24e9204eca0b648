#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/. Run again after changing a seed;
the files are committed so the fuzzers need no Python."""
import gzip
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def sql_bytes(b):
    """Quotes bytes the way mysqldump does."""
    out = bytearray(b"'")
    for c in b:
        out += {0: b"\\0", 10: b"\\n", 13: b"\\r", 26: b"\\Z", 39: b"\\'", 34: b'\\"',
                92: b"\\\\"}.get(c, bytes([c]))
    return bytes(out + b"'")


OLD_SCHEMA = """-- MySQL dump 10.13  Distrib 5.5.62, for Linux (x86_64)
--
-- Host: localhost    Database: wiki
-- Server version\t5.5.62-log
/*!40101 SET NAMES utf8 */;
DROP TABLE IF EXISTS `page`;
CREATE TABLE `page` (
  `page_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `page_namespace` int(11) NOT NULL,
  `page_title` varbinary(255) NOT NULL,
  `page_latest` int(10) unsigned NOT NULL,
  PRIMARY KEY (`page_id`),
  UNIQUE KEY `name_title` (`page_namespace`,`page_title`)
) ENGINE=InnoDB DEFAULT CHARSET=binary;
CREATE TABLE `revision` (
  `rev_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `rev_page` int(10) unsigned NOT NULL,
  `rev_text_id` int(10) unsigned NOT NULL,
  `rev_comment` tinyblob NOT NULL,
  `rev_user` int(10) unsigned NOT NULL DEFAULT '0',
  `rev_user_text` varbinary(255) NOT NULL DEFAULT '',
  `rev_timestamp` binary(14) NOT NULL DEFAULT '\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0',
  PRIMARY KEY (`rev_id`)
);
CREATE TABLE `text` (
  `old_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `old_text` mediumblob NOT NULL,
  `old_flags` tinyblob NOT NULL,
  PRIMARY KEY (`old_id`)
);
"""

OLD_ROWS = """LOCK TABLES `page` WRITE;
INSERT INTO `page` VALUES (1,0,'Main_Page',3),(2,1,'Talk:It\\'s \\"quoted\\"',4),(3,0,'Help/Intro',5);
UNLOCK TABLES;
INSERT INTO `revision` VALUES (3,1,3,'first',1,'Alice','20090101120000'),(4,2,4,'',0,'127.0.0.1','20090102120000'),(5,3,5,'sub\\\\page',2,'D\\xc3\\xb6rte','20090103120000');
INSERT INTO `text` VALUES (3,'Hello\\nworld\\ttab \\\\ back','utf-8'),(4,'Line\\r\\nwith \\Z and \\0 nul','utf-8'),(5,'''doubled'' quotes','');
-- Dump completed on 2009-12-31 23:59:59
"""

put("fuzz_inspect", "old_schema.sql", OLD_SCHEMA + OLD_ROWS)

# Hexadecimal literals as --hex-blob writes them, and the other spellings.
HEX = OLD_SCHEMA + """INSERT INTO `page` VALUES (1,0,0x4D61696E,2),(2,0,X'4d61',3),(3,0,_binary 0x41,4),(4,0,_binary 'Bin',5),(5,0,0x,6),(6,0,X'',7),(7,0,0x4,8);
INSERT INTO `revision` VALUES (2,1,2,0x636f6d6d656e74,1,0x416c696365,0x3230303930313031313230303030),(3,2,3,NULL,NULL,NULL,NULL);
INSERT INTO `text` VALUES (2,0x48656C6C6F,0x7574662D38),(3,X'576F726C64',_binary 'utf-8');
"""
put("fuzz_inspect", "hexblob.sql", HEX)

# The newer schema: slots, content, actor and comment tables, positional rows.
NEW = """-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)
-- Server version\t10.11.19-MariaDB-0+deb12u1
CREATE TABLE `actor` (`actor_id` bigint unsigned NOT NULL, `actor_user` int DEFAULT NULL, `actor_name` varbinary(255) NOT NULL, PRIMARY KEY (`actor_id`));
INSERT INTO `actor` VALUES (1,1,'Admin'),(2,NULL,'192.0.2.1');
CREATE TABLE `comment` (`comment_id` bigint unsigned NOT NULL, `comment_hash` int NOT NULL, `comment_text` blob NOT NULL, `comment_data` blob);
INSERT INTO `comment` VALUES (1,0,'',NULL),(2,123,'Edit /* section */ summary',NULL);
CREATE TABLE `page` (`page_id` int unsigned NOT NULL, `page_namespace` int NOT NULL, `page_title` varbinary(255) NOT NULL, `page_is_redirect` tinyint NOT NULL DEFAULT 0, `page_is_new` tinyint NOT NULL DEFAULT 0, `page_random` double unsigned NOT NULL, `page_touched` binary(14) NOT NULL, `page_links_updated` varbinary(14) DEFAULT NULL, `page_latest` int unsigned NOT NULL, `page_len` int unsigned NOT NULL, `page_content_model` varbinary(32) DEFAULT NULL, `page_lang` varbinary(35) DEFAULT NULL);
INSERT INTO `page` VALUES (1,0,'Main_Page',0,0,0.5,'20230101000000',NULL,2,10,'wikitext',NULL),(2,2,'User:D\xc3\xb6rte/Sandbox',0,1,0.25,'20230101000000',NULL,3,5,'wikitext',NULL);
CREATE TABLE `revision` (`rev_id` int unsigned NOT NULL, `rev_page` int unsigned NOT NULL, `rev_comment_id` bigint unsigned NOT NULL DEFAULT 0, `rev_actor` bigint unsigned NOT NULL DEFAULT 0, `rev_timestamp` binary(14) NOT NULL, `rev_minor_edit` tinyint NOT NULL DEFAULT 0, `rev_deleted` tinyint NOT NULL DEFAULT 0, `rev_len` int unsigned DEFAULT NULL, `rev_parent_id` int unsigned DEFAULT NULL, `rev_sha1` varbinary(32) NOT NULL DEFAULT '');
INSERT INTO `revision` VALUES (1,1,1,1,'20230101000000',0,0,10,0,'abc'),(2,1,2,2,'20230102000000',1,0,12,1,'def'),(3,2,2,1,'20230103000000',0,0,5,0,'ghi');
CREATE TABLE `slots` (`slot_revision_id` bigint unsigned NOT NULL, `slot_role_id` smallint unsigned NOT NULL, `slot_content_id` bigint unsigned NOT NULL, `slot_origin` bigint unsigned NOT NULL);
INSERT INTO `slots` VALUES (1,1,1,1),(2,1,2,2),(3,1,3,3);
CREATE TABLE `content` (`content_id` bigint unsigned NOT NULL, `content_size` int unsigned NOT NULL, `content_sha1` varbinary(32) NOT NULL, `content_model` smallint unsigned NOT NULL, `content_address` varbinary(255) NOT NULL);
INSERT INTO `content` VALUES (1,10,'x',1,'tt:1'),(2,12,'y',1,'tt:2'),(3,5,'z',1,'es:DB://cluster1/5');
CREATE TABLE `text` (`old_id` int unsigned NOT NULL, `old_text` mediumblob NOT NULL, `old_flags` tinyblob NOT NULL);
INSERT INTO `text` VALUES (1,'Welcome!!!','utf-8'),(2,'Welcome!!!!!','utf-8');
CREATE TABLE `categorylinks` (`cl_from` int unsigned NOT NULL, `cl_to` varbinary(255) NOT NULL);
INSERT INTO `categorylinks` VALUES (1,'Help'),(2,'Sandboxes');
"""
put("fuzz_inspect", "new_schema.sql", NEW)

# Column lists in the INSERTs and a table prefix, without CREATE TABLE.
PREFIXED = '''INSERT INTO `mw_page` (`page_id`,`page_namespace`,`page_title`,`page_latest`) VALUES (1,0,'A',1);
INSERT INTO `mw_revision` (`rev_id`,`rev_page`,`rev_text_id`,`rev_timestamp`,`rev_user_text`,`rev_comment`) VALUES (1,1,1,'20200101000000','Bob','c');
INSERT INTO `mw_text` (`old_id`,`old_text`,`old_flags`) VALUES (1,'t','');
/* block comment ; with ' quote */ # hash comment
INSERT INTO `other_table` VALUES ('skipped;',"also ""skipped""");
'''
put("fuzz_inspect", "prefixed_complete_insert.sql", PREFIXED)

# A text stored compressed (old_flags gzip: raw deflate), a corrupt one and
# texts kept elsewhere.
def raw_deflate(b):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(b) + c.flush()

GZ_ROWS = (OLD_SCHEMA.encode() +
           b"INSERT INTO `page` VALUES (1,0,'Zipped',1);\n"
           b"INSERT INTO `revision` VALUES (1,1,1,'z',1,'Z','20100101000000'),(2,1,2,'y',1,'Y','20100102000000'),(3,1,3,'x',1,'X','20100103000000');\n"
           b"INSERT INTO `text` VALUES (1," + sql_bytes(raw_deflate(b"compressed text " * 20)) +
           b",'utf-8,gzip'),(2,'not deflate','gzip'),(3,'DB://cluster/1','external,utf-8');\n")
put("fuzz_inspect", "gzip_text_row.sql", GZ_ROWS)

# The whole dump gzip-compressed, as mysqldump | gzip writes it.
put("fuzz_inspect", "whole_dump.sql.gz", gzip.compress((OLD_SCHEMA + OLD_ROWS).encode(), mtime=0))
put("fuzz_inspect", "empty.sql", b"")

for name in os.listdir(os.path.join(HERE, "corpus", "fuzz_inspect")):
    with open(os.path.join(HERE, "corpus", "fuzz_inspect", name), "rb") as f:
        put("fuzz_import_parse", name, f.read())

# Formatter inputs: byte 0 picks the buffer size, the rest is the text.
for name, size, text in [
    ("title_plain", 255, "Main_Page"),
    ("title_dotdot", 64, "../x"),
    ("title_nested", 40, "a/../../b"),
    ("title_git", 255, ".git/config"),
    ("title_git_case", 20, ".GIT/hooks/x"),
    ("title_abs", 9, "/abs"),
    ("title_wiki", 12, "x.wiki/./y.wiki"),
    ("title_chars", 200, 'a b"c*d:e<f>g?h\\i|j'),
    ("date", 20, "20090101120000"),
    ("date_short", 19, "2009010112000"),
    ("email", 255, "D\xc3\xb6rte M\xc3\xbcller"),
    ("email_long", 160, "x" * 200),
]:
    put("fuzz_format", name, bytes([size]) + text.encode("utf-8"))

# One dump a real mysqldump wrote, from the test fixtures.
with open(os.path.join(HERE, "..", "tests", "fixtures", "real", "mw127-default.sql"), "rb") as f:
    real = f.read()
for target in ("fuzz_inspect", "fuzz_import_parse"):
    put(target, "mw127-default.sql", real)
