// The check of a tag against the records: the price table with its three
// index files and two more (a descending tag under a FOR clause, a unique
// tag), each damaged in one way behind the engine's back.
#include "stores/xbase/verificacao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "stores/xbase/cdx.h"

namespace kv::xbase {
namespace {

class TabelaDePrecos {
 public:
  // Builds a fresh copy of the folder and adds two index files to SIESTTP. It then rebuilds all
  // five from the records, so each case starts from consistent indexes.
  TabelaDePrecos() {
    pasta.CopiaFixture("erp-small");
    amb.diretorio = pasta.Caminho();
    amb.codePage = CodePage::Cp850;
    amb.ocultaApagados = false;
    {
      Tabela t(amb);
      t.DefineNome("SIESTTP");
      // Opened without indexes only to read the structure; it is closed before the new files are
      // created exclusively.
      t.DefineIndices({});
      t.Abre();
      const Estrutura e = t.Estrutura();
      t.Fecha();
      // SIEXTRA keys on three fields and leaves out records whose CODCAD_TP is "00003"; SIUNICO
      // keys on CODITEM alone.
      ArquivoCdx::Cria(pasta.Caminho() / "SIEXTRA.CDX", "SIEXTRA", "CODITEM+CONTROLE+CODCAD_TP",
                       "CODCAD_TP <> \"00003\"", false, true, e, Compartilhamento::Exclusivo);
      ArquivoCdx::Cria(pasta.Caminho() / "SIUNICO.CDX", "SIUNICO", "CODITEM", "", true, false, e,
                       Compartilhamento::Exclusivo);
    }
    Tabela t(amb);
    Nomeia(t);
    t.AbreExclusivo();
    t.Reindexa();
  }

  // The check's lines.
  std::vector<std::string> Verifica() {
    Tabela t(amb);
    Nomeia(t);
    t.Abre();
    return VerificaTabela(t).linhas;
  }
  // Changes the table's file behind the indexes: `texto` over field
  // `campo` of record `recno`.
  void GravaNoArquivo(std::uint32_t recno, const std::string& campo, const std::string& texto) {
    // The byte offset of the field: header size plus (recno - 1) record lengths plus the field's
    // offset. For recno 3 that is the header plus two records plus the offset, computed in 64
    // bits.
    std::uint64_t pos = 0;
    {
      Tabela t(amb);
      t.DefineNome("SIESTTP");
      t.DefineIndices({});
      t.Abre();
      const auto& e = t.Estrutura();
      pos = t.Informacoes().tamanhoCabecalho + (recno - 1) * std::uint64_t{e.tamanhoRegistro} +
            e.campos[static_cast<std::size_t>(e.Indice(campo))].deslocamento;
    }
    // A raw write, so the indexes keep the old key.
    std::fstream f(pasta.Caminho() / "SIESTTP.dbf",
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(pos));
    f.write(texto.data(), static_cast<std::streamsize>(texto.size()));
  }
  // Changes one tag directly, the records left as they are.
  void MudaTag(const char* arquivo, const std::function<void(TagCdx&)>& muda) {
    Tabela t(amb);
    t.DefineNome("SIESTTP");
    t.DefineIndices({});
    t.Abre();
    // The table stays open without indexes, so the index file can be held exclusively here; only
    // its first tag is changed.
    auto cdx =
        ArquivoCdx::Abre(pasta.Caminho() / arquivo, t.Estrutura(), Compartilhamento::Exclusivo);
    muda(*cdx->Tags().front());
  }

 private:
  static void Nomeia(Tabela& t) {
    t.DefineNome("SIESTTP");
    t.DefineIndices({"SICONTP.CDX", "SICODTP.CDX", "SIITMTP.CDX", "SIEXTRA.CDX", "SIUNICO.CDX"});
  }

  teste::PastaTemporaria pasta;
  Ambiente amb;
};

// Each damage fails the tags that hold it, with the reason, and only them.
TEST(VerificacaoTag, CadaDanoApareceNasTagsQueOTem) {
  struct Caso {
    const char* oque;
    std::function<void(TabelaDePrecos&)> dano;
    // An empty map means every tag must report OK.
    std::map<std::string, std::string> falhas;  // tag -> what its FAIL line says
  };
  const Caso casos[] = {
      {"nenhum", [](TabelaDePrecos&) {}, {}},
      {"item trocado num registro sem os índices",
       [](TabelaDePrecos& t) { t.GravaNoArquivo(3, "CODITEM", "99999"); },
       {{"SICODTP", "missing or under a wrong key"},
        {"SIITMTP", "missing or under a wrong key"},
        {"SIEXTRA", "missing or under a wrong key"},
        {"SIUNICO", ""}}},
      {"entrada apagada da tag descendente",
       [](TabelaDePrecos& t) {
         t.MudaTag("SIEXTRA.CDX", [](TagCdx& tag) {
           // Removes the sixth entry; `Remove` reports whether the entry was there.
           const auto e = tag.Entradas().at(5);
           ASSERT_TRUE(tag.Remove(e.chave, e.recno));
         });
       },
       {{"SIEXTRA", " records belong"}}},
      {"entrada de um registro além da tabela",
       [](TabelaDePrecos& t) {
         t.MudaTag("SICONTP.CDX", [](TagCdx& tag) { tag.Insere("999999", 61); });
       },
       {{"SICONTP", "entry for record 61 beyond the table"}}},
      {"chave de nenhum registro na tag única",
       [](TabelaDePrecos& t) {
         t.MudaTag("SIUNICO.CDX", [](TagCdx& tag) { tag.Insere("ZZZZZ", 7); });
       },
       {{"SIUNICO", " distinct keys"}}},
      {"tag única com a chave de um registro sob o número de outro",
       [](TabelaDePrecos& t) {
         t.MudaTag("SIUNICO.CDX", [](TagCdx& tag) {
           const auto e = tag.Entradas().at(2);
           ASSERT_TRUE(tag.Remove(e.chave, e.recno));
           // Puts the key back under another record: 2 if it was under 1, otherwise 1.
           tag.Insere(e.chave, e.recno == 1 ? 2 : 1);
         });
       },
       {{"SIUNICO", "does not match its key"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.oque);
    // A fresh folder per case, so no damage carries over to the next one.
    TabelaDePrecos tabela;
    c.dano(tabela);
    const auto linhas = tabela.Verifica();
    std::string texto;
    for (const auto& l : linhas) texto += l + "\n";
    for (const char* tag : {"SICONTP", "SICODTP", "SIITMTP", "SIEXTRA", "SIUNICO"}) {
      // A tag's line is found by the table name and tag name between blanks.
      const std::string inicio = std::string(" SIESTTP ") + tag + " ";
      const auto linha = std::find_if(linhas.begin(), linhas.end(), [&](const std::string& l) {
        return l.find(inicio) != std::string::npos;
      });
      ASSERT_NE(linha, linhas.end()) << tag << "\n" << texto;
      const auto falha = c.falhas.find(tag);
      if (falha == c.falhas.end()) {
        // `rfind` at position 0 tests whether the line starts with the given word.
        EXPECT_EQ(linha->rfind("OK ", 0), 0u) << *linha;
      } else {
        EXPECT_EQ(linha->rfind("FAIL ", 0), 0u) << *linha;
        EXPECT_NE(linha->find(falha->second), std::string::npos) << *linha;
      }
    }
  }
}

}  // namespace
}  // namespace kv::xbase
