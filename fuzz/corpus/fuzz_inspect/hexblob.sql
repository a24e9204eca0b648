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
INSERT INTO `page` VALUES (1,0,0x4D61696E,2),(2,0,X'4d61',3),(3,0,_binary 0x41,4),(4,0,_binary 'Bin',5),(5,0,0x,6),(6,0,X'',7),(7,0,0x4,8);
INSERT INTO `revision` VALUES (2,1,2,0x636f6d6d656e74,1,0x416c696365,0x3230303930313031313230303030),(3,2,3,NULL,NULL,NULL,NULL);
INSERT INTO `text` VALUES (2,0x48656C6C6F,0x7574662D38),(3,X'576F726C64',_binary 'utf-8');
