-- MySQL dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)
--
-- Host: localhost    Database: wikidb
-- ------------------------------------------------------
-- Server version	10.11.6-MariaDB-0+deb12u1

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

--
-- Table structure for table `archive`
--

DROP TABLE IF EXISTS `archive`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `archive` (
  `ar_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `ar_namespace` int(11) NOT NULL DEFAULT 0,
  `ar_title` varbinary(255) NOT NULL DEFAULT '',
  `ar_text` mediumblob NOT NULL,
  `ar_comment` varbinary(767) NOT NULL,
  `ar_user` int(10) unsigned NOT NULL DEFAULT 0,
  `ar_user_text` varbinary(255) NOT NULL,
  `ar_timestamp` binary(14) NOT NULL DEFAULT '\0\0\0\0\0\0\0\0\0\0\0\0\0\0',
  `ar_minor_edit` tinyint(4) NOT NULL DEFAULT 0,
  `ar_flags` tinyblob NOT NULL,
  `ar_rev_id` int(10) unsigned DEFAULT NULL,
  `ar_text_id` int(10) unsigned DEFAULT NULL,
  `ar_deleted` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `ar_len` int(10) unsigned DEFAULT NULL,
  `ar_page_id` int(10) unsigned DEFAULT NULL,
  `ar_parent_id` int(10) unsigned DEFAULT NULL,
  `ar_sha1` varbinary(32) NOT NULL DEFAULT '',
  `ar_content_model` varbinary(32) DEFAULT NULL,
  `ar_content_format` varbinary(64) DEFAULT NULL,
  PRIMARY KEY (`ar_id`),
  KEY `name_title_timestamp` (`ar_namespace`,`ar_title`,`ar_timestamp`),
  KEY `ar_usertext_timestamp` (`ar_user_text`,`ar_timestamp`),
  KEY `ar_revid` (`ar_rev_id`)
) ENGINE=InnoDB AUTO_INCREMENT=2 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `archive`
--

LOCK TABLES `archive` WRITE;
/*!40000 ALTER TABLE `archive` DISABLE KEYS */;
INSERT INTO `archive` VALUES (1,0,'Cheap_watches','','',0,'192.168.0.7','20210405081500',0,'',24,22,0,45,11,0,'4c3bi70152r67hbf4bwl5jh1ikptpm1',NULL,NULL);
/*!40000 ALTER TABLE `archive` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `categorylinks`
--

DROP TABLE IF EXISTS `categorylinks`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `categorylinks` (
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
) ENGINE=InnoDB DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `categorylinks`
--

LOCK TABLES `categorylinks` WRITE;
/*!40000 ALTER TABLE `categorylinks` DISABLE KEYS */;
INSERT INTO `categorylinks` VALUES (1,'Wiki','MAIN PAGE','','2024-02-29 12:00:00','uppercase','page'),(3,'Help','HELP/INTRO','','2016-12-24 18:00:00','uppercase','page'),(4,'Help','HELP/EDITING','','2013-06-11 12:00:00','uppercase','page'),(5,'Food_and_drink','CAFÉ CORNER','','2014-07-04 17:00:00','uppercase','page'),(6,'FAQ','FAQ: WHY \"WIKI\"?','','2019-05-20 12:00:00','uppercase','page'),(10,'Help','HELP/GLOSSARY','','2018-03-15 10:15:00','uppercase','page');
/*!40000 ALTER TABLE `categorylinks` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `page`
--

DROP TABLE IF EXISTS `page`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `page` (
  `page_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `page_namespace` int(11) NOT NULL,
  `page_title` varbinary(255) NOT NULL COMMENT 'the page''s title, spaces as underscores, without namespace prefix',
  `page_restrictions` tinyblob NOT NULL,
  `page_is_redirect` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `page_is_new` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `page_random` double unsigned NOT NULL,
  `page_touched` binary(14) NOT NULL DEFAULT '\0\0\0\0\0\0\0\0\0\0\0\0\0\0',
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
) ENGINE=InnoDB AUTO_INCREMENT=11 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `page`
--

LOCK TABLES `page` WRITE;
/*!40000 ALTER TABLE `page` DISABLE KEYS */;
INSERT INTO `page` VALUES (1,0,'Main_Page','',0,0,0.472934762781,'20240229120000','20240229120000',23,195,'wikitext',NULL),(2,1,'Main_Page','',0,0,0.918273645541,'20150909090909','20150909090909',15,391,'wikitext',NULL),(3,0,'Help/Intro','',0,0,0.130948572615,'20161224180000','20161224180000',17,163,'wikitext',NULL),(4,0,'Help/Editing','',0,0,0.664019283746,'20130611120000','20130611120000',12,303,'wikitext',NULL),(5,0,'Café_Corner','',0,0,0.287364510293,'20140704170000','20140704170000',14,178,'wikitext',NULL),(6,0,'FAQ:_Why_\"wiki\"?','',0,0,0.550192837465,'20190520120000','20190520120000',21,124,'wikitext',NULL),(7,0,'C:\\Temp','',0,0,0.019283746501,'20200101000000','20200101000000',22,258,'wikitext',NULL),(8,0,'Sandbox','',0,0,0.771625341098,'20091105000000',NULL,0,0,'wikitext',NULL),(9,0,'Help/Edit','',1,1,0.398172635409,'20130611120000','20130611120000',13,26,'wikitext',NULL),(10,0,'Help/Glossary','',0,0,0.84516273849,'20080611090000','20080611090000',20,100,'wikitext',NULL);
/*!40000 ALTER TABLE `page` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `revision`
--

DROP TABLE IF EXISTS `revision`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `revision` (
  `rev_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `rev_page` int(10) unsigned NOT NULL,
  `rev_text_id` int(10) unsigned NOT NULL COMMENT 'old_id in text; several revisions may share one',
  `rev_comment` varbinary(767) NOT NULL,
  `rev_user` int(10) unsigned NOT NULL DEFAULT 0,
  `rev_user_text` varbinary(255) NOT NULL DEFAULT '',
  `rev_timestamp` binary(14) NOT NULL DEFAULT '\0\0\0\0\0\0\0\0\0\0\0\0\0\0' COMMENT 'YYYYMMDDHHMMSS (UTC), 14 digits',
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
) ENGINE=InnoDB AUTO_INCREMENT=24 DEFAULT CHARSET=binary MAX_ROWS=10000000 AVG_ROW_LENGTH=1024;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `revision`
--

LOCK TABLES `revision` WRITE;
/*!40000 ALTER TABLE `revision` DISABLE KEYS */;
INSERT INTO `revision` VALUES (1,1,1,'',0,'MediaWiki default','20090314120000',0,0,396,0,'r3hut5hr9ihjac4lfjgsfu7oob50sno',NULL,NULL),(2,1,2,'Welcome text for the new wiki',1,'WikiSysop','20090314121500',0,0,133,1,'ng2jakgk77kvo28o32gpq21les9edo1',NULL,NULL),(3,3,3,'Created page with \"\'\'\'Welcome\'\'\' to the help pages.\"',2,'Alice','20090402093000',0,0,164,0,'s5wphqpld06fcfgupygtg5urmfh7fid',NULL,NULL),(4,4,4,'Created page with \"To edit a page, click \'\'Edit\'\'.\"',2,'Alice','20090402093000',0,0,50,0,'r0efru3h6ltz7ayzom7gap0y8rjoiyz',NULL,NULL),(5,2,5,'Question about the \'Welcome\' section',3,'Bob','20100117184512',0,0,139,0,'k6f9dulkn7qwezugix3e45r9km61706',NULL,NULL),(6,2,6,'',0,'192.168.0.7','20100117190233',0,0,282,5,'f6xg1xvy2pjg4mm9uo66d7ma95khc8b',NULL,NULL),(7,5,7,'Neue Seite: café',4,'Jörg','20100520080000',0,0,95,0,'j3t10lb3hlkonjg3ybh55gupbefsw7m',NULL,NULL),(8,3,8,'typo: it\'s → its',3,'Bob','20110203101010',1,0,163,3,'r77qbohclykx2soalrujdgvmuac1l69',NULL,NULL),(9,6,9,'New FAQ: why \"wiki\"?',2,'Alice','20110815143000',0,0,62,0,'1lgk5a0j60q1oexocopbncspct72gui',NULL,NULL),(10,7,10,'Path is C:\\Temp, not C:/Temp',3,'Bob','20120229235959',0,0,162,0,'5yxtej75972rtg4mty1dpzipdd1mkig',NULL,NULL),(11,4,11,'Überblick ergänzt',4,'Jörg','20120301000000',0,0,303,4,'kr0hrproxpsfs1kx2f4ly2dknkfc0fl',NULL,NULL),(12,4,11,'Alice moved page [[Help/Edit]] to [[Help/Editing]]: clearer name',2,'Alice','20130611120000',1,0,303,11,'kr0hrproxpsfs1kx2f4ly2dknkfc0fl',NULL,NULL),(13,9,12,'Alice moved page [[Help/Edit]] to [[Help/Editing]]: clearer name',2,'Alice','20130611120000',0,0,26,0,'bf4ik47krc4s4yojr4afvt6cls5w3lm',NULL,NULL),(14,5,13,'added menu: crème brûlée & café au lait',0,'192.168.0.7','20140704170000',0,0,178,7,'fz0g2gag2p3acxhq1cm26pgqtzdjybe',NULL,NULL),(15,2,14,'Antwort: \"Überblick\" ist jetzt da',4,'Jörg','20150909090909',0,0,391,6,'h8rhm0msmgace4o0samumqk5vktel2c',NULL,NULL),(16,3,15,'Blanked the page',0,'192.168.0.7','20161224175500',0,0,0,8,'phoiac9h4m842xq45sp7s6u21eteeq1',NULL,NULL),(17,3,16,'Reverted edits by [[Special:Contributions/192.168.0.7|192.168.0.7]] ([[User talk:192.168.0.7|talk]]) to last revision by [[User:Bob|Bob]]',1,'WikiSysop','20161224180000',1,0,163,16,'r77qbohclykx2soalrujdgvmuac1l69',NULL,NULL),(18,1,2,'Protected \"[[Main Page]]\": High traffic page ([Edit=Allow only administrators] (indefinite))',1,'WikiSysop','20170102030405',1,0,133,2,'ng2jakgk77kvo28o32gpq21les9edo1',NULL,NULL),(19,10,17,'Glossar angelegt',0,'Ulrich','20080610114200',0,0,41,0,'j2ya9h3202931l649qu4e5f48q4i13a',NULL,NULL),(20,10,18,'+ Page',0,'Ulrich','20080611090000',0,0,100,19,'krifmka6adshon0q1f2lba3155kam5t',NULL,NULL),(21,6,19,'Answer: it\'s Hawaiian for \"quick\"',3,'Bob','20190520120000',0,0,124,9,'997jisk8equ19sxut4xkmw8xq2xng5s',NULL,NULL),(22,7,20,'+ \\\\server\\share and %TEMP%',2,'Alice','20200101000000',0,0,258,10,'jt386f575fsof4h3zj0n79iptj70mbb',NULL,NULL),(23,1,21,'Links zu Help/Editing, Help/Glossary und Café Corner',4,'Jörg','20240229120000',0,0,195,18,'jftz8ogljt6lz26kj70c6r8dtuhblf0',NULL,NULL);
/*!40000 ALTER TABLE `revision` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `site_stats`
--

DROP TABLE IF EXISTS `site_stats`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `site_stats` (
  `ss_row_id` int(10) unsigned NOT NULL,
  `ss_total_edits` bigint(20) unsigned DEFAULT 0,
  `ss_good_articles` bigint(20) unsigned DEFAULT 0,
  `ss_total_pages` bigint(20) unsigned DEFAULT 0,
  `ss_users` bigint(20) unsigned DEFAULT 0,
  `ss_active_users` bigint(20) unsigned DEFAULT 0,
  `ss_images` bigint(20) unsigned DEFAULT 0,
  PRIMARY KEY (`ss_row_id`)
) ENGINE=InnoDB DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `site_stats`
--

LOCK TABLES `site_stats` WRITE;
/*!40000 ALTER TABLE `site_stats` DISABLE KEYS */;
INSERT INTO `site_stats` VALUES (1,23,5,10,4,2,0);
/*!40000 ALTER TABLE `site_stats` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `text`
--

DROP TABLE IF EXISTS `text`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `text` (
  `old_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `old_text` mediumblob NOT NULL,
  `old_flags` tinyblob NOT NULL COMMENT 'comma-separated: utf-8, gzip, object, external',
  PRIMARY KEY (`old_id`)
) ENGINE=InnoDB AUTO_INCREMENT=23 DEFAULT CHARSET=binary MAX_ROWS=10000000 AVG_ROW_LENGTH=10240;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `text`
--

LOCK TABLES `text` WRITE;
/*!40000 ALTER TABLE `text` DISABLE KEYS */;
INSERT INTO `text` VALUES (1,'<strong>MediaWiki has been installed.</strong>\n\nConsult the [https://www.mediawiki.org/wiki/Special:MyLanguage/Help:Contents User\'s Guide] for information on using the wiki software.\n\n== Getting started ==\n* [https://www.mediawiki.org/wiki/Special:MyLanguage/Manual:Configuration_settings Configuration settings list]\n* [https://www.mediawiki.org/wiki/Special:MyLanguage/Manual:FAQ MediaWiki FAQ]','utf-8'),(2,'Welcome to \'\'\'Quarn Wiki\'\'\', the wiki about \"small things\".\n\n== Where to start ==\n* [[Help/Intro]]\n* [[Help/Edit]]\n\n[[Category:Wiki]]','utf-8'),(3,'\'\'\'Welcome\'\'\' to the help pages.\n\nThis wiki runs on [[wikipedia:MediaWiki|MediaWiki]]. Every page has it\'s own history; start with [[Help/Edit]].\n\n[[Category:Help]]','utf-8'),(4,'To edit a page, click \'\'Edit\'\'.\n\n[[Category:Help]]','utf-8'),(5,'== \'Welcome\' section ==\nShould the \'Welcome\' section say \"small things\" or \"little things\"? --[[User:Bob|Bob]] 18:45, 17 January 2010 (UTC)','utf-8'),(6,'== \'Welcome\' section ==\nShould the \'Welcome\' section say \"small things\" or \"little things\"? --[[User:Bob|Bob]] 18:45, 17 January 2010 (UTC)\n:\"Small things\", I\'d say. It could use an \'\'Überblick\'\' too. --[[Special:Contributions/192.168.0.7|192.168.0.7]] 19:02, 17 January 2010 (UTC)','utf-8'),(7,'Das \'\'\'Café Corner\'\'\' ist der Ort für Kaffee ☕ und Gespräche.\n\n[[Category:Food and drink]]','utf-8'),(8,'\'\'\'Welcome\'\'\' to the help pages.\n\nThis wiki runs on [[wikipedia:MediaWiki|MediaWiki]]. Every page has its own history; start with [[Help/Edit]].\n\n[[Category:Help]]','utf-8'),(9,'== Why \"wiki\"? ==\nWhy is it called a \"wiki\"?\n\n[[Category:FAQ]]','utf-8'),(10,'Windows keeps temporary files in <code>C:\\Temp</code> (not <code>C:/Temp</code>).\n\n<pre>\nC:\\>dir C:\\Temp\n12.03.2012	09:15	<DIR>	.\n12.03.2012	09:15	<DIR>	..\n</pre>','utf-8'),(11,'== Überblick ==\nTo edit a page, click \'\'Edit\'\' (or press Alt+Shift+E).\n\n=== Formatting ===\n{| class=\"wikitable\"\n! You type !! You get\n|-\n| <nowiki>\'\'italic\'\'</nowiki> || \'\'italic\'\'\n|-\n| <nowiki>\'\'\'bold\'\'\'</nowiki> || \'\'\'bold\'\'\'\n|}\n\nA line that ends in a backslash \\ is kept as it is.\n\n[[Category:Help]]','utf-8'),(12,'#REDIRECT [[Help/Editing]]','utf-8'),(13,'Das \'\'\'Café Corner\'\'\' ist der Ort für Kaffee ☕ und Gespräche.\n\n== Menu ==\n* Crème brûlée\n* Café au lait\n* Pain au chocolat – 2,50 € 🍰\n\n[[Category:Food and drink]]','utf-8'),(14,'== \'Welcome\' section ==\nShould the \'Welcome\' section say \"small things\" or \"little things\"? --[[User:Bob|Bob]] 18:45, 17 January 2010 (UTC)\n:\"Small things\", I\'d say. It could use an \'\'Überblick\'\' too. --[[Special:Contributions/192.168.0.7|192.168.0.7]] 19:02, 17 January 2010 (UTC)\n::Das \'\'Überblick\'\' ist jetzt da, siehe [[Help/Edit]]. --[[User:Jörg|Jörg]] 09:09, 9 September 2015 (UTC)','utf-8'),(15,'','utf-8'),(16,'\'\'\'Welcome\'\'\' to the help pages.\n\nThis wiki runs on [[wikipedia:MediaWiki|MediaWiki]]. Every page has its own history; start with [[Help/Edit]].\n\n[[Category:Help]]','utf-8'),(17,'; Wiki\n: A web site that anyone can edit.','utf-8'),(18,'; Page\n: One article, with its history.\n; Wiki\n: A web site that anyone can edit.\n\n[[Category:Help]]','utf-8'),(19,'== Why \"wiki\"? ==\nWhy is it called a \"wiki\"?\n\nIt\'s Hawaiian for \"quick\": \'\'wiki wiki\'\' means \"very quick\".\n\n[[Category:FAQ]]','utf-8'),(20,'Windows keeps temporary files in <code>C:\\Temp</code> (not <code>C:/Temp</code>).\n\n<pre>\nC:\\>dir C:\\Temp\n12.03.2012	09:15	<DIR>	.\n12.03.2012	09:15	<DIR>	..\n</pre>\n\nOn a network share use <code>\\\\server\\share\\Temp</code>; in a batch file, <code>%TEMP%</code>.','utf-8'),(21,'Welcome to \'\'\'Quarn Wiki\'\'\', the wiki about \"small things\".\n\n== Where to start ==\n* [[Help/Intro]]\n* [[Help/Editing]]\n* [[Help/Glossary]]\n* [[Café Corner]] – Kaffee & Kuchen\n\n[[Category:Wiki]]','utf-8'),(22,'Buy cheap watches at cheap-watches.example!!!','utf-8');
/*!40000 ALTER TABLE `text` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `user`
--

DROP TABLE IF EXISTS `user`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `user` (
  `user_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `user_name` varbinary(255) NOT NULL DEFAULT '',
  `user_real_name` varbinary(255) NOT NULL DEFAULT '',
  `user_password` tinyblob NOT NULL,
  `user_newpassword` tinyblob NOT NULL,
  `user_newpass_time` binary(14) DEFAULT NULL,
  `user_email` tinyblob NOT NULL,
  `user_touched` binary(14) NOT NULL DEFAULT '\0\0\0\0\0\0\0\0\0\0\0\0\0\0',
  `user_token` binary(32) NOT NULL DEFAULT '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0',
  `user_email_authenticated` binary(14) DEFAULT NULL,
  `user_email_token` binary(32) DEFAULT NULL,
  `user_email_token_expires` binary(14) DEFAULT NULL,
  `user_registration` binary(14) DEFAULT NULL,
  `user_editcount` int(11) DEFAULT NULL,
  `user_password_expires` varbinary(14) DEFAULT NULL,
  PRIMARY KEY (`user_id`),
  UNIQUE KEY `user_name` (`user_name`),
  KEY `user_email_token` (`user_email_token`),
  KEY `user_email` (`user_email`(50))
) ENGINE=InnoDB AUTO_INCREMENT=5 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `user`
--

LOCK TABLES `user` WRITE;
/*!40000 ALTER TABLE `user` DISABLE KEYS */;
INSERT INTO `user` VALUES (1,'WikiSysop','',':pbkdf2:sha512:30000:64:bm90LWEtcmVhbC1zYWx0:bm90LWEtcmVhbC1oYXNo1','',NULL,'wikisysop@example.org','20240229120000','00000000000000009e3779b97f4a7c15',NULL,NULL,NULL,'20090314120000',3,NULL),(2,'Alice','',':pbkdf2:sha512:30000:64:bm90LWEtcmVhbC1zYWx0:bm90LWEtcmVhbC1oYXNo2','',NULL,'alice@example.org','20240229120000','00000000000000013c6ef372fe94f82a',NULL,NULL,NULL,'20090401080000',6,NULL),(3,'Bob','',':pbkdf2:sha512:30000:64:bm90LWEtcmVhbC1zYWx0:bm90LWEtcmVhbC1oYXNo3','',NULL,'bob@example.org','20240229120000','0000000000000001daa66d2c7ddf743f',NULL,NULL,NULL,'20100110120000',4,NULL),(4,'Jörg','',':pbkdf2:sha512:30000:64:bm90LWEtcmVhbC1zYWx0:bm90LWEtcmVhbC1oYXNo4','',NULL,'joerg@example.org','20240229120000','000000000000000278dde6e5fd29f054',NULL,NULL,NULL,'20100519200000',4,NULL);
/*!40000 ALTER TABLE `user` ENABLE KEYS */;
UNLOCK TABLES;
/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;

/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;
/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;
/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;
/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;
/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;

-- Dump completed on 2026-12-01 10:00:00
