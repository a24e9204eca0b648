/*M!999999\- enable the sandbox mode */ 
-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)
--
-- Host: localhost    Database: quarn_mw127
-- ------------------------------------------------------
-- Server version	10.11.19-MariaDB-0+deb12u1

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
  UNIQUE KEY `cl_from` (`cl_from`,`cl_to`),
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
INSERT INTO `categorylinks` VALUES
(1,'Portal','MAIN PAGE','','2008-02-05 00:00:00','uppercase','page'),
(2,'Help','HELP/INTRO','','2008-02-01 00:00:00','uppercase','page'),
(3,'Food','CAFÉ','','2008-01-22 09:00:00','uppercase','page'),
(4,'Übersicht','ÜBERBLICK','','2008-01-30 00:00:00','uppercase','page'),
(15,'Fruit','APFEL\nAPPLE','Apfel','2008-02-04 00:00:00','uppercase','page');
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
  `page_title` varbinary(255) NOT NULL,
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
) ENGINE=InnoDB AUTO_INCREMENT=16 DEFAULT CHARSET=binary;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `page`
--

LOCK TABLES `page` WRITE;
/*!40000 ALTER TABLE `page` DISABLE KEYS */;
INSERT INTO `page` VALUES
(1,0,'Main_Page','',0,0,0.044575794878,'20080205000000','20080205000000',25,74,NULL,NULL),
(2,0,'Help/Intro','',0,0,0.623902891431,'20080201000000','20080201000000',21,49,NULL,NULL),
(3,0,'Café','',0,0,0.564051179756,'20080122090000','20080122090000',10,71,NULL,NULL),
(4,0,'Überblick','',0,0,0.09807118046,'20080130000000','20080130000000',19,864,NULL,NULL),
(5,1,'Café','',0,0,0.029836142571,'20080203000000','20080203000000',23,59,NULL,NULL),
(6,0,'Tricky_text','',0,0,0.940124863409,'20080202000000','20080202000000',22,66,NULL,NULL),
(7,1,'Help/Intro','',0,1,0.40812485834,'20080123101010','20080123101010',11,10,NULL,NULL),
(8,2,'Dörte/Sandbox','',0,1,0.299193536302,'20080124111213','20080124111213',12,17,NULL,NULL),
(9,2,'Alice/common.css','',0,1,0.667962550143,'20080124121314','20080124121314',13,22,'css',NULL),
(10,0,'日本語','',0,1,0.934196277879,'20080125000000','20080125000000',14,24,NULL,NULL),
(11,0,'Emoji_😀_page','',0,1,0.310061874847,'20080126000000','20080126000000',15,11,NULL,NULL),
(12,0,'Back\\slash_\"quoted\"_title','',0,1,0.951374151276,'20080127000000','20080127000000',16,36,NULL,NULL),
(13,14,'Food','',0,1,0.312720196648,'20080128000000','20080128000000',17,17,NULL,NULL),
(14,0,'Legacy_page','',0,1,0.960885089143,'20080131000000','20080131000000',20,23,NULL,NULL),
(15,0,'Apple','',0,1,0.706047421903,'20080204000000','20080204000000',24,33,NULL,NULL);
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
  `rev_text_id` int(10) unsigned NOT NULL,
  `rev_comment` varbinary(767) NOT NULL,
  `rev_user` int(10) unsigned NOT NULL DEFAULT 0,
  `rev_user_text` varbinary(255) NOT NULL DEFAULT '',
  `rev_timestamp` binary(14) NOT NULL DEFAULT '\0\0\0\0\0\0\0\0\0\0\0\0\0\0',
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
) ENGINE=InnoDB AUTO_INCREMENT=26 DEFAULT CHARSET=binary MAX_ROWS=10000000 AVG_ROW_LENGTH=1024;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `revision`
--

LOCK TABLES `revision` WRITE;
/*!40000 ALTER TABLE `revision` DISABLE KEYS */;
INSERT INTO `revision` VALUES
(1,1,2,'',1,'WikiSysop','20080115093000',0,0,43,0,'16blvlxeydsj91epodkzju72t51tjto',NULL,NULL),
(2,1,3,'Welcome text',2,'Alice','20080116101500',0,0,53,1,'n365389rssxztd27c20ko11f9usok1r',NULL,NULL),
(3,2,4,'Start help subpage',3,'Bob','20080117120000',0,0,36,0,'k5imsvzdsgabwrbyve4chitn1cma7i5',NULL,NULL),
(4,3,5,'Menü: crème brûlée & «guillemets»',4,'Carol','20080118080000',0,0,53,0,'tppt18x9fr1ic7op3i3ek3zagp1oc57',NULL,NULL),
(5,4,6,'Überblick angelegt',5,'Dörte','20080118080000',0,0,40,0,'1wa2kr70svt5zaes3d6uynxi1lb6s2j',NULL,NULL),
(6,5,7,'Question about \"prices\"',0,'192.168.0.7','20080119133700',0,0,76,0,'qh09242g0ib9j34l4f6b1qt7enq7bzb',NULL,NULL),
(7,6,8,'tabs, quotes \' \" and \\ backslashes',4,'Carol','20080120000000',0,0,182,0,'3iq7nzdbnxla4q5blf1lhv8qmp3fai1',NULL,NULL),
(8,2,9,'It\'s a \"test\" with back\\slash C:\\Temp',3,'Bob','20080121111111',1,0,49,3,'8z637dvaldjm4bgq0z3v2r0z984n175',NULL,NULL),
(9,3,10,'',4,'Carol','20080122090000',0,0,60,4,'ew7albx59nnm0pgomh4f1q46t7jmofk',NULL,NULL),
(10,3,11,'add espresso',4,'Carol','20080122090000',0,0,71,9,'ho77rmb67du4u2mwz6pghlnee5o6v1s',NULL,NULL),
(11,7,12,'anonymous IPv6 comment',0,'2001:DB8::1','20080123101010',0,0,10,0,'7dvcyp4vu9lrv5r97x30xfzlrsyfakt',NULL,NULL),
(12,8,13,'Sandbox',5,'Dörte','20080124111213',0,0,17,0,'m3k9g9tdr8m3afpekdw00lulfy0w0dp',NULL,NULL),
(13,9,14,'my style',2,'Alice','20080124121314',0,0,22,0,'psdkxbhjx6nwm66wkul7nnkq6pzrnsq','css','text/css'),
(14,10,15,'Japanese 日本語 title',2,'Alice','20080125000000',0,0,24,0,'lxruj2w4gbuo0bqawcc9cldxzjzublg',NULL,NULL),
(15,11,16,'4-byte 😀 in summary',3,'Bob','20080126000000',0,0,11,0,'fyk6ebltuqrfnyoq1oxdotzf61ohww7',NULL,NULL),
(16,12,17,'title with \\ and \"',5,'Dörte','20080127000000',0,0,36,0,'jtlit4w56r9voj5hliil84d8v65606t',NULL,NULL),
(17,13,18,'Category page',1,'WikiSysop','20080128000000',0,0,17,0,'hgicb4erk87qw7vrl3o041q6qq3o7ue',NULL,NULL),
(18,1,3,'Protected \"[[Main Page]]\" ([Edit=Allow only administrators] (indefinite))',1,'WikiSysop','20080129000000',0,0,53,2,'n365389rssxztd27c20ko11f9usok1r',NULL,NULL),
(19,4,19,'bot: expand',3,'Bob','20080130000000',0,0,864,5,'f9xbou84atxs64w5i83ebelpxcvjpdz',NULL,NULL),
(20,14,20,'imported from an old wiki',1,'WikiSysop','20080131000000',0,0,23,0,'2j1k1modkba9svwdpqplmnb4sgkb0yu',NULL,NULL),
(21,2,9,'null edit after review',2,'Alice','20080201000000',0,0,49,8,'8z637dvaldjm4bgq0z3v2r0z984n175',NULL,NULL),
(22,6,21,'more tabs',5,'Dörte','20080202000000',0,0,66,7,'nvtu1fcqpgapw255vn4k37f07adkqoq',NULL,NULL),
(23,5,22,'reply',4,'Carol','20080203000000',0,0,59,6,'h2xrwq8axfwyej84nwruytj5nu83hi1',NULL,NULL),
(24,15,23,'sort key',4,'Carol','20080204000000',0,0,33,0,'efaso7nlum1lj40rhhjgil4ws0wog8w',NULL,NULL),
(25,1,24,'categorise',2,'Alice','20080205000000',0,0,74,18,'oq4ltsdmw5evieinxaipg1tl6oqnq6c',NULL,NULL);
/*!40000 ALTER TABLE `revision` ENABLE KEYS */;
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
  `old_flags` tinyblob NOT NULL,
  PRIMARY KEY (`old_id`)
) ENGINE=InnoDB AUTO_INCREMENT=25 DEFAULT CHARSET=binary MAX_ROWS=10000000 AVG_ROW_LENGTH=10240;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `text`
--

LOCK TABLES `text` WRITE;
/*!40000 ALTER TABLE `text` DISABLE KEYS */;
INSERT INTO `text` VALUES
(1,'Deleted long ago.','utf-8'),
(2,'MediaWiki has been successfully installed.\n','utf-8'),
(3,'Welcome to the \'\'\'Quarn\'\'\' wiki.\n\nSee [[Help/Intro]].','utf-8'),
(4,'= Intro =\nBasics.\n\n[[Category:Help]]','utf-8'),
(5,'Le café sert une crème brûlée.\n\n[[Category:Food]]','utf-8'),
(6,'Ein Überblick.\n\n[[Category:Übersicht]]','utf-8'),
(7,'How much is an espresso? --[[Special:Contributions/192.168.0.7|192.168.0.7]]','utf-8'),
(8,'Line one with a backslash \\ and a doubled one \\\\.\nSingle quote: it\'s; double quote: \"quoted\".\nTab	separated	columns\nA literal \\n is not a newline.\n\n  Indented line after a blank one.','utf-8'),
(9,'= Intro =\nBasics.\nUse C:\\Temp.\n\n[[Category:Help]]','utf-8'),
(10,'Le café sert une crème brûlée.\n* Thé\n\n[[Category:Food]]','utf-8'),
(11,'Le café sert une crème brûlée.\n* Thé\n* Espresso\n\n[[Category:Food]]','utf-8'),
(12,'Too short?','utf-8'),
(13,'Dörte\'s sandbox.','utf-8'),
(14,'body { color: #222; }\n','utf-8'),
(15,'日本語のページ。','utf-8'),
(16,'Smile 😀.','utf-8'),
(17,'A title with a backslash and quotes.','utf-8'),
(18,'Pages about food.','utf-8'),
(19,'s��S8<\')�()\'39[�� S!1\'\'�X���75�H�3/#1�DG!37(U����Z��0*5*5*��⊎vN,IM�/�����䌒�X\0','utf-8,gzip'),
(20,'Old text from long ago.',''),
(21,'Line one with a backslash \\ and a doubled one \\\\.\nTab		double tab\n','utf-8'),
(22,'How much is an espresso?\n:Two euros. --[[User:Carol|Carol]]','utf-8'),
(23,'Apples.\n\n[[Category:Fruit|Apfel]]','utf-8'),
(24,'Welcome to the \'\'\'Quarn\'\'\' wiki.\n\nSee [[Help/Intro]].\n\n[[Category:Portal]]','utf-8');
/*!40000 ALTER TABLE `text` ENABLE KEYS */;
UNLOCK TABLES;
/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;

/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;
/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;
/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;
/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;
/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;

-- Dump completed on 2026-12-22 13:54:02
