/*
 * Holds the ERP table layouts as data and creates empty tables from them. Monta builds the list
 * through small field helpers, TabelasErp caches it, and TabelaErpDeNome finds entries in it.
 * CriaTabelaErp turns one entry into a dBase III file carrying the code page mark, plus one empty
 * index file per listed index.
 */
#include "demo/estruturas_erp.h"

#include <fstream>

#include "core/erro.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/dbf.h"

namespace kv::xbase {
namespace {

// Width and decimals are narrowed to the byte-sized members of Campo.
Campo F(const char* nome, char tipo, int tamanho, int decimais = 0) {
  Campo c;
  c.nome = nome;
  c.tipo = tipo;
  c.tamanho = static_cast<std::uint8_t>(tamanho);
  c.decimais = static_cast<std::uint8_t>(decimais);
  return c;
}

// The order's header fields, shared by SIPVENDA and its staging copy SIPEDW.
std::vector<Campo> CamposPedido(bool completo) {
  std::vector<Campo> c = {
      F("CODIGO_PVE", 'C', 6), F("DATA_PVE", 'D', 8),      F("CDCLI_PVE", 'C', 5),
      F("CDCPG_PVE", 'C', 5),  F("VRTOT_PVE", 'N', 12, 2), F("VRDES_PVE", 'N', 12, 2),
      F("COD_TM_PVE", 'C', 4), F("COD_VE_PVE", 'C', 5),    F("OBS_PVE", 'C', 60),
      F("MAPA_PVE", 'C', 6),   F("LOTE_WEB", 'N', 8),      F("ST_SINC", 'C', 1),
      F("REF_PVE", 'C', 6),    F("TP_COBRAN", 'C', 1),     F("CODDOC_PVE", 'C', 3),
      F("NO_NF_COL", 'C', 10), F("SER_NF_COL", 'C', 3),    F("DT_NF_COL", 'D', 8),
      F("STATUS_PVE", 'C', 1)};
  // Only SIPVENDA gets these five trailing fields. SIPEDW, built with completo false, stops at
  // STATUS_PVE, so both share their first nineteen fields in the same order.
  if (completo) {
    c.insert(c.end(), {F("HORA_PVE", 'C', 8), F("USUARIO", 'C', 10), F("IMPRES_PVE", 'L', 1),
                       F("QTITE_PVE", 'N', 4), F("PESO_PVE", 'N', 10, 3)});
  }
  return c;
}

// The item fields, shared by SIITPVEN and its staging copy SIIPEDW.
std::vector<Campo> CamposItem() {
  return {F("CODIGO_ITP", 'C', 6),    F("CODPRO_ITP", 'C', 5),    F("QTDE_ITP", 'N', 12, 3),
          F("VALOR_ITP", 'N', 12, 3), F("PRVEN_ITP", 'N', 12, 3), F("DESC_ITP", 'N', 12, 2),
          F("LOTE_WEB", 'N', 8),      F("PROC_ITP", 'C', 5),      F("MEDI_ITP", 'C', 5),
          F("MODE_ITP", 'C', 5),      F("DESEN_ITP", 'C', 5),     F("NOFOGO_ITP", 'C', 10)};
}

std::vector<Campo> CamposCondicao() {
  std::vector<Campo> c = {F("CODIGO_CPG", 'C', 5), F("NOME_CPG", 'C', 30), F("PARC_CPG", 'C', 1)};
  // Twelve three-character day fields, DIA1_CPG to DIA12_CPG, sit between PARC_CPG and STATUS in
  // that order.
  static const char* const kDias[] = {"DIA1_CPG", "DIA2_CPG",  "DIA3_CPG",  "DIA4_CPG",
                                      "DIA5_CPG", "DIA6_CPG",  "DIA7_CPG",  "DIA8_CPG",
                                      "DIA9_CPG", "DIA10_CPG", "DIA11_CPG", "DIA12_CPG"};
  for (const char* d : kDias) c.push_back(F(d, 'C', 3));
  c.insert(c.end(), {F("STATUS", 'C', 1), F("FIXO_CPG", 'C', 1), F("DIAF_CPG", 'C', 1)});
  return c;
}

// A catalogue table of the tyre business: a numeric code and a name.
TabelaErp TabelaFicha(const char* nome, const char* codigo, const char* descricao,
                      const char* indice) {
  // A five-digit numeric code, a 40-character name, and one index on the code whose tag is the
  // index file name without its extension.
  return {nome, {F(codigo, 'N', 5), F(descricao, 'C', 40)}, {{indice, codigo}}};
}

// This vector's order is the order TabelasErp reports. SIRBDOC is the only table flagged with a
// structural index. SICHAVES, DADOSSIS and the staging copies SIPEDW and SIIPEDW get no index
// files.
std::vector<TabelaErp> Monta() {
  return {
      {"SIPVENDA",
       CamposPedido(true),
       {{"SICODPVE.CDX", "CODIGO_PVE"},
        {"SIDATPVE.CDX", "DTOS(DATA_PVE)+CODIGO_PVE"},
        {"SIMAPVE.CDX", "MAPA_PVE"}}},
      {"SIITPVEN",
       CamposItem(),
       {{"SICDIPVE.CDX", "CODIGO_ITP+CODPRO_ITP"}, {"SIC2IPVE.CDX", "CODIGO_ITP"}}},
      {"CLIENTES",
       {F("CODIGO_CLI", 'C', 5), F("NOME_CLI", 'C', 50), F("CGC_CLI", 'C', 18),
        F("FANT_CLI", 'C', 40), F("CPF_CLI", 'C', 14), F("STATUS_CLI", 'C', 1),
        F("USUARIO", 'C', 10), F("LIM_CRED", 'N', 12, 2), F("VENDEDOR", 'C', 5),
        F("TP_DOC", 'C', 3), F("CIDADE_CLI", 'C', 30), F("DTCAD_CLI", 'D', 8)},
       {{"INDCODCL.CDX", "CODIGO_CLI"},
        {"INDNOMCL.CDX", "NOME_CLI"},
        {"INDCGCCL.CDX", "CGC_CLI"},
        {"INDFATCL.CDX", "FANT_CLI"},
        {"INDCPFCL.CDX", "CPF_CLI"}}},
      {"VENDEDOR",
       {F("CODIGO_VEN", 'C', 5), F("NOME_VEN", 'C', 30), F("CIDADE_VEN", 'C', 30),
        F("ESTADO_VEN", 'C', 2), F("FONE_VEN", 'C', 30), F("EMAIL", 'C', 100),
        F("COMISSAO", 'N', 14, 2)},
       {{"SICODVEN.CDX", "CODIGO_VEN"}, {"SINOMVEN.CDX", "NOME_VEN"}}},
      {"SICADTP",
       {F("CODIGO_TP", 'C', 5), F("NOME_TP", 'C', 30), F("DATA_INI", 'D', 8),
        F("DATA_FIM", 'D', 8)},
       {{"SICDCTP.CDX", "CODIGO_TP"}}},
      {"SIESTTP",
       {F("CONTROLE", 'C', 6), F("CODCAD_TP", 'C', 5), F("CODITEM", 'C', 5),
        F("VENDANORM", 'N', 14, 4), F("DESCONTO", 'N', 8, 2)},
       {{"SICONTP.CDX", "CONTROLE"},
        {"SICODTP.CDX", "CODCAD_TP+CODITEM"},
        {"SIITMTP.CDX", "CODITEM"}}},
      {"SIRBDOC",
       {F("CODIGO_DOC", 'C', 3), F("NOME_DOC", 'C', 30), F("IMPCOB", 'C', 1)},
       {{"SIRBDOC.CDX", "CODIGO_DOC"}, {"SINOMDOC.CDX", "NOME_DOC"}},
       true},
      {"SICHAVES",
       {F("U_PVVEN", 'N', 8), F("U_CLIENTE", 'N', 8), F("U_ITEM", 'N', 8), F("U_MAPA", 'N', 8),
        F("U_CONTROLE", 'N', 8)},
       {}},
      {"DADOSSIS",
       {F("EMPRESA", 'C', 50), F("BDWEB_PED", 'C', 30), F("TIPONF", 'C', 10),
        F("TIPOFAT", 'C', 10)},
       {}},
      {"SIPEDW", CamposPedido(false), {}},
      {"SIIPEDW", CamposItem(), {}},
      {"SIMAPA",
       {F("CODIGO_MAP", 'C', 6), F("DESCR_MAP", 'C', 30)},
       {{"SICODMAP.CDX", "CODIGO_MAP"}}},
      {"SIESTEST",
       {F("CODIGO_EST", 'C', 2), F("NOME_EST", 'C', 30)},
       {{"SICODEST.CDX", "CODIGO_EST"}, {"SIUFEST.CDX", "NOME_EST"}}},
      {"SIESTUNI",
       {F("CODIGO_UNI", 'C', 3), F("NOME_UNI", 'C', 20)},
       {{"SICODUNI.CDX", "CODIGO_UNI"}}},
      {"SIGRUPO",
       {F("CODIGO_GRU", 'C', 4), F("NOME_GRU", 'C', 30)},
       {{"SICODGRU.CDX", "CODIGO_GRU"}, {"SIDESGRU.CDX", "NOME_GRU"}}},
      {"ITEM",
       {F("CODITEM", 'C', 5), F("DESCRICAO", 'C', 50), F("DESCNUM", 'C', 20),
        F("STATUS_ITM", 'C', 1), F("CODIGO_UNI", 'C', 3), F("CODIGO_GRU", 'C', 4),
        F("PRECO", 'N', 14, 4)},
       {{"CODITEM.CDX", "CODITEM"}, {"SIDESCIT.CDX", "DESCRICAO"}, {"SIORIGIT.CDX", "DESCNUM"}}},
      {"SIGRUEMP",
       {F("CODIGO_GEM", 'C', 4), F("NOME_GEM", 'C', 30)},
       {{"SICDGEmp.CDX", "CODIGO_GEM"}}},
      {"SIESTCPG",
       CamposCondicao(),
       {{"SICODCPG.CDX", "CODIGO_CPG"}, {"SIDESCPG.CDX", "NOME_CPG"}}},
      TabelaFicha("SIFICMOD", "CODIGO_MOD", "NOME_MOD", "SICDFMOD.CDX"),
      TabelaFicha("SIFICDES", "CODIGO_DES", "NOME_DES", "SICDFDES.CDX"),
      TabelaFicha("SIFICMED", "CODIGO_MED", "NOME_MED", "SICDFMED.CDX"),
      TabelaFicha("SIFICPRO", "CODIGO_PRO", "NOME_PRO", "SICFCPRO.CDX"),
  };
}

// Any code page other than 850 gets the 1252 mark.
std::uint8_t MarcaCodePage(CodePage cp) {
  return cp == CodePage::Cp850 ? dbf::kMarcaCp850 : dbf::kMarcaCp1252;
}

}  // namespace

// Built on the first call and kept for the program's life. The language runs the local static's
// initialisation once, even with concurrent first calls.
const std::vector<TabelaErp>& TabelasErp() {
  static const std::vector<TabelaErp> tabelas = Monta();
  return tabelas;
}

// Exact, case-sensitive match on the stored name, so "sipvenda" is not found; an unknown name
// throws NaoEncontrado.
const TabelaErp& TabelaErpDeNome(const std::string& nome) {
  for (const auto& t : TabelasErp()) {
    if (t.nome == nome) return t;
  }
  throw Erro(TipoErro::NaoEncontrado, "Tabela " + nome + " desconhecida");
}

void CriaTabelaErp(const std::filesystem::path& pasta, const TabelaErp& t, CodePage cp,
                   const Data& hoje) {
  auto bytes = dbf::Cabecalho::Monta(dbf::kVersaoDbase3, t.campos, MarcaCodePage(cp), hoje);
  // The structural flag goes into the raw bytes before Interpreta reads them. That way the parsed
  // header, whose structure the index files are built from, agrees with the file written.
  if (t.cdxEstrutural) bytes[dbf::kPosFlags] |= dbf::kFlagCdxEstrutural;
  const auto cabecalho = dbf::Cabecalho::Interpreta(bytes, t.nome);
  // The end-of-file byte follows the header directly, as the table has no records.
  bytes.push_back(dbf::kFimArquivo);
  const auto caminho = pasta / (t.nome + ".dbf");
  {
    std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw Erro(TipoErro::Io, "Não foi possível gravar " + caminho.string());
  }
  for (const auto& i : t.indices) {
    const auto arquivo = pasta / i.arquivo;
    // An existing index file is removed first so that Cria starts from no file; removing a missing
    // one is not an error.
    std::filesystem::remove(arquivo);
    // The tag is the name up to its first dot: "SIDATPVE.CDX" gives "SIDATPVE".
    const std::string tag = i.arquivo.substr(0, i.arquivo.find('.'));
    ArquivoCdx::Cria(arquivo, tag, i.expressao, "", false, false, cabecalho.estrutura,
                     Compartilhamento::Exclusivo);
  }
}

}  // namespace kv::xbase
