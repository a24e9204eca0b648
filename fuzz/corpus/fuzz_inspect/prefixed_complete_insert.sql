INSERT INTO `mw_page` (`page_id`,`page_namespace`,`page_title`,`page_latest`) VALUES (1,0,'A',1);
INSERT INTO `mw_revision` (`rev_id`,`rev_page`,`rev_text_id`,`rev_timestamp`,`rev_user_text`,`rev_comment`) VALUES (1,1,1,'20200101000000','Bob','c');
INSERT INTO `mw_text` (`old_id`,`old_text`,`old_flags`) VALUES (1,'t','');
/* block comment ; with ' quote */ # hash comment
INSERT INTO `other_table` VALUES ('skipped;',"also ""skipped""");
