-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)
-- Server version	10.11.19-MariaDB-0+deb12u1
CREATE TABLE `actor` (`actor_id` bigint unsigned NOT NULL, `actor_user` int DEFAULT NULL, `actor_name` varbinary(255) NOT NULL, PRIMARY KEY (`actor_id`));
INSERT INTO `actor` VALUES (1,1,'Admin'),(2,NULL,'192.0.2.1');
CREATE TABLE `comment` (`comment_id` bigint unsigned NOT NULL, `comment_hash` int NOT NULL, `comment_text` blob NOT NULL, `comment_data` blob);
INSERT INTO `comment` VALUES (1,0,'',NULL),(2,123,'Edit /* section */ summary',NULL);
CREATE TABLE `page` (`page_id` int unsigned NOT NULL, `page_namespace` int NOT NULL, `page_title` varbinary(255) NOT NULL, `page_is_redirect` tinyint NOT NULL DEFAULT 0, `page_is_new` tinyint NOT NULL DEFAULT 0, `page_random` double unsigned NOT NULL, `page_touched` binary(14) NOT NULL, `page_links_updated` varbinary(14) DEFAULT NULL, `page_latest` int unsigned NOT NULL, `page_len` int unsigned NOT NULL, `page_content_model` varbinary(32) DEFAULT NULL, `page_lang` varbinary(35) DEFAULT NULL);
INSERT INTO `page` VALUES (1,0,'Main_Page',0,0,0.5,'20230101000000',NULL,2,10,'wikitext',NULL),(2,2,'User:DÃ¶rte/Sandbox',0,1,0.25,'20230101000000',NULL,3,5,'wikitext',NULL);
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
