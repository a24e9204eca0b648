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
-- Table structure for table `actor`
--

DROP TABLE IF EXISTS `actor`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `actor` (
  `actor_id` bigint(20) unsigned NOT NULL AUTO_INCREMENT,
  `actor_user` int(10) unsigned DEFAULT NULL,
  `actor_name` varbinary(255) NOT NULL,
  PRIMARY KEY (`actor_id`),
  UNIQUE KEY `actor_name` (`actor_name`),
  UNIQUE KEY `actor_user` (`actor_user`)
) ENGINE=InnoDB AUTO_INCREMENT=9 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `actor`
--

LOCK TABLES `actor` WRITE;
/*!40000 ALTER TABLE `actor` DISABLE KEYS */;
INSERT INTO `actor` VALUES (1,1,'WikiSysop'),(2,NULL,'MediaWiki default'),(3,2,'Alice'),(4,3,'Bob'),(5,NULL,'192.168.0.7'),(6,4,'Jörg'),(7,NULL,'Ulrich'),(8,NULL,'Maintenance script');
/*!40000 ALTER TABLE `actor` ENABLE KEYS */;
UNLOCK TABLES;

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
  `ar_comment_id` bigint(20) unsigned NOT NULL,
  `ar_actor` bigint(20) unsigned NOT NULL,
  `ar_timestamp` binary(14) NOT NULL,
  `ar_minor_edit` tinyint(4) NOT NULL DEFAULT 0,
  `ar_rev_id` int(10) unsigned NOT NULL,
  `ar_deleted` tinyint(3) unsigned NOT NULL DEFAULT 0,
  `ar_len` int(10) unsigned DEFAULT NULL,
  `ar_page_id` int(10) unsigned DEFAULT NULL,
  `ar_parent_id` int(10) unsigned DEFAULT NULL,
  `ar_sha1` varbinary(32) NOT NULL DEFAULT '',
  PRIMARY KEY (`ar_id`),
  UNIQUE KEY `ar_revid_uniq` (`ar_rev_id`),
  KEY `ar_name_title_timestamp` (`ar_namespace`,`ar_title`,`ar_timestamp`),
  KEY `ar_actor_timestamp` (`ar_actor`,`ar_timestamp`)
) ENGINE=InnoDB AUTO_INCREMENT=2 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `archive`
--

LOCK TABLES `archive` WRITE;
/*!40000 ALTER TABLE `archive` DISABLE KEYS */;
INSERT INTO `archive` VALUES (1,0,'Cheap_watches',1,5,'20210405081500',0,24,0,45,11,0,'4c3bi70152r67hbf4bwl5jh1ikptpm1'),(2,0,'FAQ:_Why_\"wiki\"?',8,3,'20110815143000',0,9,0,62,6,0,'1lgk5a0j60q1oexocopbncspct72gui'),(3,0,'FAQ:_Why_\"wiki\"?',21,4,'20190520120000',0,21,0,124,6,9,'997jisk8equ19sxut4xkmw8xq2xng5s');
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
INSERT INTO `categorylinks` VALUES (1,'Wiki','MAIN PAGE','','2024-02-29 12:00:00','uppercase','page'),(3,'Help','HELP/INTRODUCTION','','2025-03-01 10:00:00','uppercase','page'),(4,'Help','HELP/EDITING','','2013-06-11 12:00:00','uppercase','page'),(5,'Food_and_drink','CAFÉ CORNER','','2014-07-04 17:00:00','uppercase','page'),(10,'Help','HELP/GLOSSARY','','2018-03-15 10:15:00','uppercase','page');
/*!40000 ALTER TABLE `categorylinks` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `comment`
--

DROP TABLE IF EXISTS `comment`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `comment` (
  `comment_id` bigint(20) unsigned NOT NULL AUTO_INCREMENT,
  `comment_hash` int(11) NOT NULL,
  `comment_text` blob NOT NULL,
  `comment_data` blob DEFAULT NULL,
  PRIMARY KEY (`comment_id`),
  KEY `comment_hash` (`comment_hash`)
) ENGINE=InnoDB AUTO_INCREMENT=24 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `comment`
--

LOCK TABLES `comment` WRITE;
/*!40000 ALTER TABLE `comment` DISABLE KEYS */;
INSERT INTO `comment` VALUES (1,0,'',NULL),(2,-1718562701,'Welcome text for the new wiki',NULL),(3,-1838299396,'Created page with \"\'\'\'Welcome\'\'\' to the help pages.\"',NULL),(4,1874978688,'Created page with \"To edit a page, click \'\'Edit\'\'.\"',NULL),(5,21638919,'Question about the \'Welcome\' section',NULL),(6,1068374368,'Neue Seite: café',NULL),(7,1463034745,'typo: it\'s → its',NULL),(8,826765649,'New FAQ: why \"wiki\"?',NULL),(9,-1903403667,'Spam: content was: \"Buy cheap watches at ...\"',NULL),(10,1741403853,'Path is C:\\Temp, not C:/Temp',NULL),(11,216807928,'Überblick ergänzt',NULL),(12,-301171405,'Alice moved page [[Help/Edit]] to [[Help/Editing]]: clearer name',NULL),(13,-1696358251,'added menu: crème brûlée & café au lait',NULL),(14,1428226049,'Antwort: \"Überblick\" ist jetzt da',NULL),(15,374941626,'Vandalism',NULL),(16,-1188930154,'Blanked the page',NULL),(17,221322966,'Reverted edits by [[Special:Contributions/192.168.0.7|192.168.0.7]] ([[User talk:192.168.0.7|talk]]) to last revision by [[User:Bob|Bob]]',NULL),(18,1662028162,'Protected \"[[Main Page]]\": High traffic page ([Edit=Allow only administrators] (indefinite))',NULL),(19,-1768941883,'Glossar angelegt',NULL),(20,-2011906736,'+ Page',NULL),(21,-986203959,'Answer: it\'s Hawaiian for \"quick\"',NULL),(22,1049558522,'+ \\\\server\\share and %TEMP%',NULL),(23,-263172560,'Links zu Help/Editing, Help/Glossary und Café Corner',NULL),(24,0,'+ Revision',NULL),(25,0,'buy cheap watches',NULL),(26,0,'Reverted edits by [[Special:Contributions/192.168.0.7|192.168.0.7]] to last revision by [[User:192.168.0.7|192.168.0.7]]',NULL),(27,0,'Alice moved page [[Help/Intro]] to [[Help/Introduction]]: full word',NULL),(28,0,'Testing the sandbox',NULL);
/*!40000 ALTER TABLE `comment` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `content`
--

DROP TABLE IF EXISTS `content`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `content` (
  `content_id` bigint(20) unsigned NOT NULL AUTO_INCREMENT,
  `content_size` int(10) unsigned NOT NULL,
  `content_sha1` varbinary(32) NOT NULL,
  `content_model` smallint(5) unsigned NOT NULL,
  `content_address` varbinary(255) NOT NULL COMMENT 'where the bytes are: tt:<old_id> for the text table, es:... for external storage',
  PRIMARY KEY (`content_id`)
) ENGINE=InnoDB AUTO_INCREMENT=26 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `content`
--

LOCK TABLES `content` WRITE;
/*!40000 ALTER TABLE `content` DISABLE KEYS */;
INSERT INTO `content` VALUES (2,45,'4c3bi70152r67hbf4bwl5jh1ikptpm1',1,'tt:22'),(5,396,'r3hut5hr9ihjac4lfjgsfu7oob50sno',1,'tt:1'),(6,133,'ng2jakgk77kvo28o32gpq21les9edo1',1,'tt:2'),(7,164,'s5wphqpld06fcfgupygtg5urmfh7fid',1,'tt:3'),(8,50,'r0efru3h6ltz7ayzom7gap0y8rjoiyz',1,'tt:4'),(9,139,'k6f9dulkn7qwezugix3e45r9km61706',1,'tt:5'),(10,282,'f6xg1xvy2pjg4mm9uo66d7ma95khc8b',1,'tt:6'),(11,95,'j3t10lb3hlkonjg3ybh55gupbefsw7m',1,'tt:7'),(12,163,'r77qbohclykx2soalrujdgvmuac1l69',1,'tt:8'),(13,62,'1lgk5a0j60q1oexocopbncspct72gui',1,'tt:9'),(14,162,'5yxtej75972rtg4mty1dpzipdd1mkig',1,'tt:10'),(15,303,'kr0hrproxpsfs1kx2f4ly2dknkfc0fl',1,'tt:11'),(16,26,'bf4ik47krc4s4yojr4afvt6cls5w3lm',1,'tt:12'),(17,178,'fz0g2gag2p3acxhq1cm26pgqtzdjybe',1,'tt:13'),(18,391,'h8rhm0msmgace4o0samumqk5vktel2c',1,'tt:14'),(19,0,'phoiac9h4m842xq45sp7s6u21eteeq1',1,'tt:15'),(20,163,'r77qbohclykx2soalrujdgvmuac1l69',1,'tt:16'),(21,41,'j2ya9h3202931l649qu4e5f48q4i13a',1,'tt:17'),(22,100,'krifmka6adshon0q1f2lba3155kam5t',1,'tt:18'),(23,124,'997jisk8equ19sxut4xkmw8xq2xng5s',1,'tt:19'),(24,258,'jt386f575fsof4h3zj0n79iptj70mbb',1,'tt:20'),(25,195,'jftz8ogljt6lz26kj70c6r8dtuhblf0',1,'tt:21'),(27,140,'0dzvp0kck04u1iynnc0g3wwi8xnxm4l',1,'tt:23'),(28,43,'kghdu6x563ywyc5ee7o8jgidzjdi4wy',1,'tt:24'),(29,178,'fz0g2gag2p3acxhq1cm26pgqtzdjybe',1,'tt:25'),(30,53,'f4g84ltbzwrbdtwfoxe9m0gy8gm048n',1,'tt:26');
/*!40000 ALTER TABLE `content` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `content_models`
--

DROP TABLE IF EXISTS `content_models`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `content_models` (
  `model_id` smallint(6) NOT NULL AUTO_INCREMENT,
  `model_name` varbinary(64) NOT NULL,
  PRIMARY KEY (`model_id`),
  UNIQUE KEY `model_name` (`model_name`)
) ENGINE=InnoDB AUTO_INCREMENT=2 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `content_models`
--

LOCK TABLES `content_models` WRITE;
/*!40000 ALTER TABLE `content_models` DISABLE KEYS */;
INSERT INTO `content_models` VALUES (1,'wikitext');
/*!40000 ALTER TABLE `content_models` ENABLE KEYS */;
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
) ENGINE=InnoDB AUTO_INCREMENT=11 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `page`
--

LOCK TABLES `page` WRITE;
/*!40000 ALTER TABLE `page` DISABLE KEYS */;
INSERT INTO `page` VALUES (1,0,'Main_Page',0,0,0.472934762781,'20240229120000','20240229120000',23,195,'wikitext',NULL),(2,1,'Main_Page',0,0,0.918273645541,'20150909090909','20150909090909',15,391,'wikitext',NULL),(3,0,'Help/Introduction',0,0,0.130948572615,'20250301100000','20250301100000',28,163,'wikitext',NULL),(4,0,'Help/Editing',0,0,0.664019283746,'20130611120000','20130611120000',12,303,'wikitext',NULL),(5,0,'Café_Corner',0,0,0.287364510293,'20250201121500','20250201121500',27,178,'wikitext',NULL),(7,0,'C:\\Temp',0,0,0.019283746501,'20200101000000','20200101000000',22,258,'wikitext',NULL),(8,0,'Sandbox',0,1,0.771625341098,'20250315160000','20250315160000',29,53,'wikitext',NULL),(9,0,'Help/Edit',1,1,0.398172635409,'20130611120000','20130611120000',13,26,'wikitext',NULL),(10,0,'Help/Glossary',0,0,0.84516273849,'20250110093000','20250110093000',25,140,'wikitext',NULL);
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
  `rev_comment_id` bigint(20) unsigned NOT NULL DEFAULT 0 COMMENT '0 while revision_comment_temp holds the link',
  `rev_actor` bigint(20) unsigned NOT NULL DEFAULT 0,
  `rev_timestamp` binary(14) NOT NULL COMMENT 'YYYYMMDDHHMMSS (UTC), 14 digits',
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
) ENGINE=InnoDB AUTO_INCREMENT=24 DEFAULT CHARSET=binary MAX_ROWS=10000000 AVG_ROW_LENGTH=1024;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `revision`
--

LOCK TABLES `revision` WRITE;
/*!40000 ALTER TABLE `revision` DISABLE KEYS */;
INSERT INTO `revision` VALUES (1,1,0,2,'20090314120000',0,0,396,0,'r3hut5hr9ihjac4lfjgsfu7oob50sno'),(2,1,0,1,'20090314121500',0,0,133,1,'ng2jakgk77kvo28o32gpq21les9edo1'),(3,3,0,3,'20090402093000',0,0,164,0,'s5wphqpld06fcfgupygtg5urmfh7fid'),(4,4,0,3,'20090402093000',0,0,50,0,'r0efru3h6ltz7ayzom7gap0y8rjoiyz'),(5,2,0,4,'20100117184512',0,0,139,0,'k6f9dulkn7qwezugix3e45r9km61706'),(6,2,0,5,'20100117190233',0,0,282,5,'f6xg1xvy2pjg4mm9uo66d7ma95khc8b'),(7,5,0,6,'20100520080000',0,0,95,0,'j3t10lb3hlkonjg3ybh55gupbefsw7m'),(8,3,0,4,'20110203101010',1,0,163,3,'r77qbohclykx2soalrujdgvmuac1l69'),(10,7,0,4,'20120229235959',0,0,162,0,'5yxtej75972rtg4mty1dpzipdd1mkig'),(11,4,0,6,'20120301000000',0,0,303,4,'kr0hrproxpsfs1kx2f4ly2dknkfc0fl'),(12,4,0,3,'20130611120000',1,0,303,11,'kr0hrproxpsfs1kx2f4ly2dknkfc0fl'),(13,9,0,3,'20130611120000',0,0,26,0,'bf4ik47krc4s4yojr4afvt6cls5w3lm'),(14,5,0,5,'20140704170000',0,0,178,7,'fz0g2gag2p3acxhq1cm26pgqtzdjybe'),(15,2,0,6,'20150909090909',0,0,391,6,'h8rhm0msmgace4o0samumqk5vktel2c'),(16,3,0,5,'20161224175500',0,0,0,8,'phoiac9h4m842xq45sp7s6u21eteeq1'),(17,3,0,1,'20161224180000',1,0,163,16,'r77qbohclykx2soalrujdgvmuac1l69'),(18,1,0,1,'20170102030405',1,0,133,2,'ng2jakgk77kvo28o32gpq21les9edo1'),(19,10,0,7,'20080610114200',0,0,41,0,'j2ya9h3202931l649qu4e5f48q4i13a'),(20,10,0,7,'20080611090000',0,0,100,19,'krifmka6adshon0q1f2lba3155kam5t'),(22,7,0,3,'20200101000000',0,0,258,10,'jt386f575fsof4h3zj0n79iptj70mbb'),(23,1,0,6,'20240229120000',0,0,195,18,'jftz8ogljt6lz26kj70c6r8dtuhblf0'),(25,10,0,7,'20250110093000',0,0,140,20,'0dzvp0kck04u1iynnc0g3wwi8xnxm4l'),(26,5,0,5,'20250201120000',0,3,43,14,'kghdu6x563ywyc5ee7o8jgidzjdi4wy'),(27,5,0,6,'20250201121500',0,0,178,26,'fz0g2gag2p3acxhq1cm26pgqtzdjybe'),(28,3,0,3,'20250301100000',1,0,163,17,'r77qbohclykx2soalrujdgvmuac1l69'),(29,8,0,4,'20250315160000',0,0,53,0,'f4g84ltbzwrbdtwfoxe9m0gy8gm048n');
/*!40000 ALTER TABLE `revision` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `revision_comment_temp`
--

DROP TABLE IF EXISTS `revision_comment_temp`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `revision_comment_temp` (
  `revcomment_rev` int(10) unsigned NOT NULL,
  `revcomment_comment_id` bigint(20) unsigned NOT NULL,
  PRIMARY KEY (`revcomment_rev`,`revcomment_comment_id`),
  UNIQUE KEY `revcomment_rev` (`revcomment_rev`)
) ENGINE=InnoDB DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `revision_comment_temp`
--

LOCK TABLES `revision_comment_temp` WRITE;
/*!40000 ALTER TABLE `revision_comment_temp` DISABLE KEYS */;
INSERT INTO `revision_comment_temp` VALUES (1,1),(2,2),(3,3),(4,4),(5,5),(6,1),(7,6),(8,7),(10,10),(11,11),(12,12),(13,12),(14,13),(15,14),(16,16),(17,17),(18,18),(19,19),(20,20),(22,22),(23,23),(25,24),(26,25),(27,26),(28,27),(29,28);
/*!40000 ALTER TABLE `revision_comment_temp` ENABLE KEYS */;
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
-- Table structure for table `slot_roles`
--

DROP TABLE IF EXISTS `slot_roles`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `slot_roles` (
  `role_id` smallint(6) NOT NULL AUTO_INCREMENT,
  `role_name` varbinary(64) NOT NULL,
  PRIMARY KEY (`role_id`),
  UNIQUE KEY `role_name` (`role_name`)
) ENGINE=InnoDB AUTO_INCREMENT=2 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `slot_roles`
--

LOCK TABLES `slot_roles` WRITE;
/*!40000 ALTER TABLE `slot_roles` DISABLE KEYS */;
INSERT INTO `slot_roles` VALUES (1,'main');
/*!40000 ALTER TABLE `slot_roles` ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table `slots`
--

DROP TABLE IF EXISTS `slots`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `slots` (
  `slot_revision_id` bigint(20) unsigned NOT NULL,
  `slot_role_id` smallint(5) unsigned NOT NULL,
  `slot_content_id` bigint(20) unsigned NOT NULL,
  `slot_origin` bigint(20) unsigned NOT NULL COMMENT 'revision that first had this content',
  PRIMARY KEY (`slot_revision_id`,`slot_role_id`),
  KEY `slot_revision_origin_role` (`slot_revision_id`,`slot_origin`,`slot_role_id`)
) ENGINE=InnoDB DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `slots`
--

LOCK TABLES `slots` WRITE;
/*!40000 ALTER TABLE `slots` DISABLE KEYS */;
INSERT INTO `slots` VALUES (1,1,5,1),(2,1,6,2),(3,1,7,3),(4,1,8,4),(5,1,9,5),(6,1,10,6),(7,1,11,7),(8,1,12,8),(9,1,13,9),(10,1,14,10),(11,1,15,11),(12,1,15,11),(13,1,16,13),(14,1,17,14),(15,1,18,15),(16,1,19,16),(17,1,20,17),(18,1,6,2),(19,1,21,19),(20,1,22,20),(21,1,23,21),(22,1,24,22),(23,1,25,23),(24,1,2,24),(25,1,27,25),(26,1,28,26),(27,1,29,27),(28,1,20,17),(29,1,30,29);
/*!40000 ALTER TABLE `slots` ENABLE KEYS */;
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
INSERT INTO `text` VALUES (1,'<strong>MediaWiki has been installed.</strong>\n\nConsult the [https://www.mediawiki.org/wiki/Special:MyLanguage/Help:Contents User\'s Guide] for information on using the wiki software.\n\n== Getting started ==\n* [https://www.mediawiki.org/wiki/Special:MyLanguage/Manual:Configuration_settings Configuration settings list]\n* [https://www.mediawiki.org/wiki/Special:MyLanguage/Manual:FAQ MediaWiki FAQ]','utf-8'),(2,'Welcome to \'\'\'Quarn Wiki\'\'\', the wiki about \"small things\".\n\n== Where to start ==\n* [[Help/Intro]]\n* [[Help/Edit]]\n\n[[Category:Wiki]]','utf-8'),(3,'\'\'\'Welcome\'\'\' to the help pages.\n\nThis wiki runs on [[wikipedia:MediaWiki|MediaWiki]]. Every page has it\'s own history; start with [[Help/Edit]].\n\n[[Category:Help]]','utf-8'),(4,'To edit a page, click \'\'Edit\'\'.\n\n[[Category:Help]]','utf-8'),(5,'== \'Welcome\' section ==\nShould the \'Welcome\' section say \"small things\" or \"little things\"? --[[User:Bob|Bob]] 18:45, 17 January 2010 (UTC)','utf-8'),(6,'== \'Welcome\' section ==\nShould the \'Welcome\' section say \"small things\" or \"little things\"? --[[User:Bob|Bob]] 18:45, 17 January 2010 (UTC)\n:\"Small things\", I\'d say. It could use an \'\'Überblick\'\' too. --[[Special:Contributions/192.168.0.7|192.168.0.7]] 19:02, 17 January 2010 (UTC)','utf-8'),(7,'Das \'\'\'Café Corner\'\'\' ist der Ort für Kaffee ☕ und Gespräche.\n\n[[Category:Food and drink]]','utf-8'),(8,'\'\'\'Welcome\'\'\' to the help pages.\n\nThis wiki runs on [[wikipedia:MediaWiki|MediaWiki]]. Every page has its own history; start with [[Help/Edit]].\n\n[[Category:Help]]','utf-8'),(9,'== Why \"wiki\"? ==\nWhy is it called a \"wiki\"?\n\n[[Category:FAQ]]','utf-8'),(10,'Windows keeps temporary files in <code>C:\\Temp</code> (not <code>C:/Temp</code>).\n\n<pre>\nC:\\>dir C:\\Temp\n12.03.2012	09:15	<DIR>	.\n12.03.2012	09:15	<DIR>	..\n</pre>','utf-8'),(11,'== Überblick ==\nTo edit a page, click \'\'Edit\'\' (or press Alt+Shift+E).\n\n=== Formatting ===\n{| class=\"wikitable\"\n! You type !! You get\n|-\n| <nowiki>\'\'italic\'\'</nowiki> || \'\'italic\'\'\n|-\n| <nowiki>\'\'\'bold\'\'\'</nowiki> || \'\'\'bold\'\'\'\n|}\n\nA line that ends in a backslash \\ is kept as it is.\n\n[[Category:Help]]','utf-8'),(12,'#REDIRECT [[Help/Editing]]','utf-8'),(13,'Das \'\'\'Café Corner\'\'\' ist der Ort für Kaffee ☕ und Gespräche.\n\n== Menu ==\n* Crème brûlée\n* Café au lait\n* Pain au chocolat – 2,50 € 🍰\n\n[[Category:Food and drink]]','utf-8'),(14,'== \'Welcome\' section ==\nShould the \'Welcome\' section say \"small things\" or \"little things\"? --[[User:Bob|Bob]] 18:45, 17 January 2010 (UTC)\n:\"Small things\", I\'d say. It could use an \'\'Überblick\'\' too. --[[Special:Contributions/192.168.0.7|192.168.0.7]] 19:02, 17 January 2010 (UTC)\n::Das \'\'Überblick\'\' ist jetzt da, siehe [[Help/Edit]]. --[[User:Jörg|Jörg]] 09:09, 9 September 2015 (UTC)','utf-8'),(15,'','utf-8'),(16,'\'\'\'Welcome\'\'\' to the help pages.\n\nThis wiki runs on [[wikipedia:MediaWiki|MediaWiki]]. Every page has its own history; start with [[Help/Edit]].\n\n[[Category:Help]]','utf-8'),(17,'; Wiki\n: A web site that anyone can edit.','utf-8'),(18,'; Page\n: One article, with its history.\n; Wiki\n: A web site that anyone can edit.\n\n[[Category:Help]]','utf-8'),(19,'== Why \"wiki\"? ==\nWhy is it called a \"wiki\"?\n\nIt\'s Hawaiian for \"quick\": \'\'wiki wiki\'\' means \"very quick\".\n\n[[Category:FAQ]]','utf-8'),(20,'Windows keeps temporary files in <code>C:\\Temp</code> (not <code>C:/Temp</code>).\n\n<pre>\nC:\\>dir C:\\Temp\n12.03.2012	09:15	<DIR>	.\n12.03.2012	09:15	<DIR>	..\n</pre>\n\nOn a network share use <code>\\\\server\\share\\Temp</code>; in a batch file, <code>%TEMP%</code>.','utf-8'),(21,'Welcome to \'\'\'Quarn Wiki\'\'\', the wiki about \"small things\".\n\n== Where to start ==\n* [[Help/Intro]]\n* [[Help/Editing]]\n* [[Help/Glossary]]\n* [[Café Corner]] – Kaffee & Kuchen\n\n[[Category:Wiki]]','utf-8'),(22,'Buy cheap watches at cheap-watches.example!!!','utf-8'),(23,'; Page\n: One article, with its history.\n; Revision\n: One saved state of a page.\n; Wiki\n: A web site that anyone can edit.\n\n[[Category:Help]]','utf-8'),(24,'Buy cheap watches at www.example.invalid!!!','utf-8'),(25,'Das \'\'\'Café Corner\'\'\' ist der Ort für Kaffee ☕ und Gespräche.\n\n== Menu ==\n* Crème brûlée\n* Café au lait\n* Pain au chocolat – 2,50 € 🍰\n\n[[Category:Food and drink]]','utf-8'),(26,'Hello from the sandbox.\n\nAnyone may try editing here.','utf-8');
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

-- Dump completed on 2026-12-15 10:00:00
