-- Web tables that kvsinc reads and writes but never creates: orders
-- (LOTE, pedidos, pedprod) and the web copies of the reference data.
-- Run once on a new web database, after creating it with
--   CREATE DATABASE name CHARACTER SET utf8mb4;
-- (the tables kvsinc creates itself, SIESTCPG, STATUS, VENDEDOR and the
-- four SIFIC tables, appear on its first connection).
--
-- Catalogue tables hold ERP fields under the same names and keep ERP codes
-- as text (blank- or zero-filled as the ERP wrote them), because a station
-- copies every column back into the field of the same name. Order tables
-- and clients keep codes as numbers, so that a quoted number compares as a
-- number (codigo_cli >= '123').

CREATE TABLE LOTE (
  COD_LOTE INT NOT NULL,
  data DATETIME NULL,
  COD_VENDEDOR INT NULL,
  NO_PEDIDOS INT NOT NULL DEFAULT 0,
  NO_PED_PRODUTOS INT NOT NULL DEFAULT 0,
  NO_MAPA INT NOT NULL DEFAULT 0,
  ROTAS VARCHAR(6) NOT NULL DEFAULT '',
  ST_EXPORTADO VARCHAR(1) NOT NULL DEFAULT '',
  ST_IMPORTADO VARCHAR(1) NOT NULL DEFAULT '',
  PRIMARY KEY (COD_LOTE)
);

CREATE TABLE pedidos (
  id BIGINT NOT NULL AUTO_INCREMENT,
  no_lote INT NOT NULL,
  no_dav INT NULL,
  cod_cli INT NULL,
  cond_pgto INT NULL,
  vr_total DECIMAL(14,2) NULL,
  vr_desc DECIMAL(14,2) NULL,
  tbl_preco VARCHAR(10) NULL,
  tipo_ped INT NULL,
  data_ped DATE NULL,
  status_ped VARCHAR(1) NULL,
  codvend_ped INT NULL,
  OBS_PVE VARCHAR(60) NULL,
  form_pgto VARCHAR(2) NULL,
  filial VARCHAR(2) NULL,
  no_nf_col VARCHAR(10) NULL,
  ser_nf_col VARCHAR(3) NULL,
  dt_nf_col DATE NULL,
  cod_mapa INT NULL,
  PRIMARY KEY (id),
  KEY pedidos_lote (no_lote, no_dav)
);

CREATE TABLE pedprod (
  id BIGINT NOT NULL AUTO_INCREMENT,
  NO_LOTE INT NOT NULL,
  NO_DAV INT NULL,
  codpro_ped INT NULL,
  qtde DECIMAL(14,3) NULL,
  vr_unit DECIMAL(14,3) NULL,
  vr_vendido DECIMAL(14,3) NULL,
  vr_desc DECIMAL(14,2) NULL,
  vr_total DECIMAL(14,2) NULL,
  item_status VARCHAR(1) NULL,
  PROC_ITP VARCHAR(5) NULL,
  MEDI_ITP VARCHAR(5) NULL,
  MODE_ITP VARCHAR(5) NULL,
  DESEN_ITP VARCHAR(5) NULL,
  NOFOGO_ITP VARCHAR(10) NULL,
  PRIMARY KEY (id),
  KEY pedprod_lote (NO_LOTE, NO_DAV)
);

CREATE TABLE clientes (
  codigo_cli INT NOT NULL,
  NOME_CLI VARCHAR(50) NULL,
  CGC_CLI VARCHAR(18) NULL,
  FANT_CLI VARCHAR(40) NULL,
  CPF_CLI VARCHAR(14) NULL,
  STATUS_CLI VARCHAR(1) NULL,
  USUARIO VARCHAR(10) NULL,
  lim_cred DECIMAL(12,2) NOT NULL DEFAULT 0,
  vendedor VARCHAR(5) NULL,
  TP_DOC VARCHAR(3) NULL,
  CIDADE_CLI VARCHAR(30) NULL,
  DTCAD_CLI DATE NULL,
  PRIMARY KEY (codigo_cli),
  KEY clientes_vendedor (vendedor)
);

CREATE TABLE SICADTP (
  CODIGO_TP INT NOT NULL,
  NOME_TP VARCHAR(30) NULL,
  DATA_INI DATE NULL,
  DATA_FIM DATE NULL,
  KEY sicadtp_codigo (CODIGO_TP)
);

CREATE TABLE SIESTTP (
  controle INT NOT NULL,
  CODCAD_TP INT NULL,
  CODITEM INT NULL,
  VENDANORM DECIMAL(14,4) NULL,
  DESCONTO DECIMAL(8,2) NULL,
  KEY siesttp_controle (controle)
);

CREATE TABLE SIESTEST (
  CODIGO_EST VARCHAR(2) NOT NULL,
  NOME_EST VARCHAR(30) NULL,
  KEY siestest_codigo (CODIGO_EST)
);

CREATE TABLE ITEM (
  CODITEM VARCHAR(5) NOT NULL,
  DESCRICAO VARCHAR(50) NULL,
  DESCNUM VARCHAR(20) NULL,
  STATUS_ITM VARCHAR(1) NULL,
  CODIGO_UNI VARCHAR(3) NULL,
  CODIGO_GRU VARCHAR(4) NULL,
  PRECO DECIMAL(14,4) NULL,
  KEY item_codigo (CODITEM)
);

CREATE TABLE SIESTUNI (
  CODIGO_UNI VARCHAR(3) NOT NULL,
  NOME_UNI VARCHAR(20) NULL,
  KEY siestuni_codigo (CODIGO_UNI)
);

CREATE TABLE SIGRUPO (
  CODIGO_GRU VARCHAR(4) NOT NULL,
  NOME_GRU VARCHAR(30) NULL,
  KEY sigrupo_codigo (CODIGO_GRU)
);

CREATE TABLE SIGRUEMP (
  CODIGO_GEM VARCHAR(4) NOT NULL,
  NOME_GEM VARCHAR(30) NULL,
  KEY sigruemp_codigo (CODIGO_GEM)
);
