-- For a web database on a MariaDB Galera cluster: run once after web.sql.
-- A cluster replicates deletes, and keeps rows in the same order on every
-- node, only for tables with a primary key; the catalogue tables of web.sql
-- have none (the ERP's codes are not unique in every company's data). Each
-- gets an invisible row number as its key: SELECT * and an INSERT without a
-- column list do not see it, so kvsinc reads and writes these tables as
-- before (MariaDB 10.3 or later). The tables kvsinc creates itself have
-- their keys already.
ALTER TABLE SICADTP ADD COLUMN linha_kv BIGINT UNSIGNED NOT NULL AUTO_INCREMENT INVISIBLE PRIMARY KEY;
ALTER TABLE SIESTTP ADD COLUMN linha_kv BIGINT UNSIGNED NOT NULL AUTO_INCREMENT INVISIBLE PRIMARY KEY;
ALTER TABLE SIESTEST ADD COLUMN linha_kv BIGINT UNSIGNED NOT NULL AUTO_INCREMENT INVISIBLE PRIMARY KEY;
ALTER TABLE ITEM ADD COLUMN linha_kv BIGINT UNSIGNED NOT NULL AUTO_INCREMENT INVISIBLE PRIMARY KEY;
ALTER TABLE SIESTUNI ADD COLUMN linha_kv BIGINT UNSIGNED NOT NULL AUTO_INCREMENT INVISIBLE PRIMARY KEY;
ALTER TABLE SIGRUPO ADD COLUMN linha_kv BIGINT UNSIGNED NOT NULL AUTO_INCREMENT INVISIBLE PRIMARY KEY;
ALTER TABLE SIGRUEMP ADD COLUMN linha_kv BIGINT UNSIGNED NOT NULL AUTO_INCREMENT INVISIBLE PRIMARY KEY;
