-- MySQL dump 10.13  Distrib 5.5.62, for Linux (x86_64)
--
-- Host: localhost    Database: wiki
-- Server version	5.5.62-log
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
  `rev_timestamp` binary(14) NOT NULL DEFAULT '\0\0\0\0\0\0\0\0\0\0\0\0\0\0',
  PRIMARY KEY (`rev_id`)
);
CREATE TABLE `text` (
  `old_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `old_text` mediumblob NOT NULL,
  `old_flags` tinyblob NOT NULL,
  PRIMARY KEY (`old_id`)
);
LOCK TABLES `page` WRITE;
INSERT INTO `page` VALUES (1,0,'Main_Page',3),(2,1,'Talk:It\'s \"quoted\"',4),(3,0,'Help/Intro',5);
UNLOCK TABLES;
INSERT INTO `revision` VALUES (3,1,3,'first',1,'Alice','20090101120000'),(4,2,4,'',0,'127.0.0.1','20090102120000'),(5,3,5,'sub\\page',2,'D\xc3\xb6rte','20090103120000');
INSERT INTO `text` VALUES (3,'Hello\nworld\ttab \\ back','utf-8'),(4,'Line\r\nwith \Z and \0 nul','utf-8'),(5,'''doubled'' quotes','');
-- Dump completed on 2009-12-31 23:59:59
