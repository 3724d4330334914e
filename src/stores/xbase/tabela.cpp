// The states of a table object: what it holds in each (locks: bloqueio.h)
// and what it has announced (intent files: intencao.h). The share mode
// (flock, or the Windows share modes) is taken by Abre and held until the
// table closes; header, record and file locks are byte ranges, and a table
// open exclusively takes none of them, since nobody else can come in.
//
//   CLOSED       Nothing held. The only state where DefineNome and
//                DefineIndices are allowed.
//   OPENING      Inside Abre. For writing: the repair (reparo_ao_abrir.h)
//                locks the slots of dead writers, holds the header lock
//                while it works and the file lock while it rebuilds index
//                files, and lets go of all of them before Abre returns.
//                For reading: waits for the header lock to be free (an
//                append under way) before it believes the header, and
//                refuses a table that needs a repair (Leitura).
//   NAVIGATING   No lock. The intent slot is free, or armed "gravacao" over
//                the index files written since the open: arming costs a
//                flush, so it stays armed until Fecha.
//   INSERTING    As NAVIGATING; the new record lives in memory. Grava arms
//                the slot (tables with indexes), takes the header lock
//                (waits) and the new record's lock (fails at once), writes
//                record and header count, lets go of the header lock, puts
//                the keys in and lets go of the record lock.
//   EDITING      The record's lock, from Edita or EditaRegistro until
//                Grava or Cancela (GravaMantendoEdicao keeps it). Grava arms
//                the slot over the index files whose keys change.
//   BULK LOAD    Exclusive tables only. The slot is armed "carga" from
//                IniciaCargaEmMassa to TerminaCargaEmMassa, which clears
//                it; inserted records wait in memory (carga_em_massa.h).
//   ZAP, PACK, REINDEX  Exclusive tables only, within the call: the slot
//                armed "zap", "pack" (naming the copy of the records) or
//                "reindexa", and cleared at the end.
//   READ-ONLY    Opened for reading (Acesso Leitura, Inspecao): the files
//                are opened for reading only, nothing is repaired, armed or
//                written. An index this engine cannot keep current also
//                refuses writes, with the table open as usual.
//   FAILED WRITE An error in a write the slot covers: the slot stays armed
//                as it is, and Fecha lets go of it without clearing it, for
//                the next opener to repair.
//   RELEASED     Libera, at the end of Fecha or of an Abre that failed:
//                every lock of this object let go, the slot abandoned as it
//                is, the files closed. Back to CLOSED.
//
// Claiming a slot (its first arming after an open) takes the header lock
// for a moment. Moving to another record, or Insere, posts an insert or
// edit under way; Zap, Pack and Fecha drop it. Fecha then ends a load,
// marks the end of the file after shared appends (under the header lock)
// and flushes and clears the slot. Suspending the display
// (SuspendeExibicao) only counts: it holds and announces nothing.
#include "stores/xbase/tabela.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/erro.h"
#include "core/texto.h"
#include "stores/xbase/catalogo.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/dbf.h"
#include "stores/xbase/interno/bloqueio.h"
#include "stores/xbase/interno/cache_blocos.h"
#include "stores/xbase/interno/carga_em_massa.h"
#include "stores/xbase/interno/indices_abertos.h"
#include "stores/xbase/interno/intencao.h"
#include "stores/xbase/interno/reconstroi_por_arquivo.h"
#include "stores/xbase/interno/reparo.h"
#include "stores/xbase/interno/reparo_ao_abrir.h"

namespace kv::xbase {
namespace {

std::string SemExtensaoDbf(std::string nome) {
  if (nome.size() > 4) {
    std::string ext = nome.substr(nome.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext == ".dbf") nome.resize(nome.size() - 4);
  }
  return nome;
}

}  // namespace

struct Tabela::Impl {
  explicit Impl(Ambiente& a) : amb(a), blocos([this] { Materializa(); }) {}

  Ambiente& amb;
  std::string nome;
  bool indicesDefinidos = false;
  std::vector<std::string> indices;
  std::string nomeOrdem;
  ListaPasta arquivosDaPasta;  // where the DBF and its indexes were found

  // Open state.
  std::shared_ptr<ArquivoTabela> arq;
  std::string caminho;  // for messages
  dbf::Cabecalho cab;
  PosicoesBloqueio posicoes;
  IndicesAbertos cdx;
  std::unique_ptr<Anuncio> anuncio;                  // this object's intent slot (intencao.h)
  std::optional<TravaCabecalho> cabecalhoDoAnuncio;  // the header lock the slot asked for
  std::string motivoSomenteLeitura;
  TagCdx* ordem = nullptr;
  std::unique_ptr<TagCdx::Cursor> cursor;
  std::uint32_t total = 0;  // records in the file, deleted ones included
  std::uint32_t recno = 0;
  bool fim = true;
  // The current record: read in place inside a cached block (`lugar`) or,
  // when null, held in `reg`. Records being inserted or edited are always in
  // `reg`; anything that reuses or changes a block first copies the current
  // record out of it (Materializa).
  std::vector<std::uint8_t> reg;
  const std::uint8_t* lugar = nullptr;
  std::vector<std::uint8_t> original;  // as it was before Insere / Edita
  enum class Estado { Navegacao, Insercao, Edicao } estado = Estado::Navegacao;
  std::uint32_t recnoAntesInsercao = 0;
  bool fimAntesInsercao = true;
  bool anexou = false;
  bool dataGravada = false;

  CacheBlocos blocos;  // the way to the records on disk
  CargaEmMassa carga;

  int suspensoes = 0;

  bool Aberta() const { return arq != nullptr; }
  bool Exclusiva() const { return arq && arq->Modo() == Compartilhamento::Exclusivo; }
  Arquivo& Dados() { return arq->Dados(); }

  // Drops the open state on the way out of a scope: of every Fecha, and of
  // an Abre that failed (Abre dismisses it once it has succeeded).
  struct Liberacao {
    Impl& t;
    bool dispensada = false;
    ~Liberacao() {
      if (!dispensada) t.Libera();
    }
  };

  // ------------------------------------------------------------ errors --

  void ExigeAberta() const {
    if (!arq) [[unlikely]]
      FalhaFechada();
  }
  [[noreturn]] void FalhaFechada() const {
    throw Erro(TipoErro::Uso, "A tabela " + nome + " não está aberta");
  }
  void ExigeFechada(const char* oque) const {
    if (arq) throw Erro(TipoErro::Uso, std::string(oque) + ": a tabela " + nome + " está aberta");
  }
  void ExigeExclusiva(const char* oque) const {
    ExigeAberta();
    if (!Exclusiva()) {
      throw Erro(TipoErro::Uso,
                 std::string(oque) + " exige a tabela " + nome + " aberta com exclusividade");
    }
  }
  void ExigeGravavel() const {
    if (!motivoSomenteLeitura.empty()) throw Erro(TipoErro::Recusa, motivoSomenteLeitura);
  }
  void ExigeEdicao() const {
    ExigeAberta();
    if (estado == Estado::Navegacao) {
      throw Erro(TipoErro::Uso, "A tabela " + nome + " não está em inclusão ou edição");
    }
  }
  dbf::Contexto Ctx() const { return {nome, estado == Estado::Insercao ? total + 1 : recno}; }

  // Runs name the same fields over and over, mostly by literal: the field
  // found last for a name at that address is checked first.
  struct CampoVisto {
    const char* nome = nullptr;
    int indice = -1;
  };
  mutable std::array<CampoVisto, 32> camposVistos{};

  int Campo(std::string_view campo) const {
    ExigeAberta();
    CampoVisto& visto =
        camposVistos[(reinterpret_cast<std::uintptr_t>(campo.data()) >> 3) % camposVistos.size()];
    if (visto.nome == campo.data() && visto.indice >= 0 &&
        static_cast<std::size_t>(visto.indice) < cab.estrutura.campos.size() &&
        MesmoNomeAscii(cab.estrutura.campos[static_cast<std::size_t>(visto.indice)].nome, campo)) {
      return visto.indice;
    }
    const int i = cab.estrutura.Indice(campo);
    if (i < 0) {
      throw Erro(TipoErro::NaoEncontrado,
                 "O campo " + std::string(campo) + " não existe na tabela " + nome);
    }
    visto = {campo.data(), i};
    return i;
  }

  // ----------------------------------------------------------- reading --

  std::uint32_t RegistrosPeloTamanho() { return cab.RegistrosInteiros(Dados().Tamanho()); }

  // Shared tables: other programs may have appended or changed records.
  // What was cached counts as old from now on (cache_blocos.h).
  void Atualiza() {
    if (Exclusiva()) return;
    blocos.Envelhece();
    total = RegistrosPeloTamanho();
  }

  const std::uint8_t* Corrente() const { return lugar != nullptr ? lugar : reg.data(); }

  void Materializa() {
    if (lugar == nullptr) return;
    std::memcpy(reg.data(), lugar, reg.size());
    lugar = nullptr;
  }

  // Record `n` as a candidate for the current one: in place when it can be,
  // in `reg` otherwise (whose bytes it then replaces). Valid until the next
  // read; FixaCorrente makes it the current record.
  const std::uint8_t* Candidato(std::uint32_t n) {
    if (const std::uint8_t* r = blocos.NoBloco(n)) return r;
    blocos.LeRegistro(n, reg.data());
    return reg.data();
  }
  void FixaCorrente(std::uint32_t n, const std::uint8_t* r) {
    recno = n;
    fim = false;
    lugar = r == reg.data() ? nullptr : r;
  }

  bool Apagado(const std::uint8_t* r) const { return r[0] == dbf::kRegistroApagado; }
  bool Visivel(const std::uint8_t* r) const { return !(Apagado(r) && amb.ocultaApagados); }

  void FicaNoFim() {
    fim = true;
    recno = 0;
    lugar = nullptr;
    reg = cab.RegistroVazio();
  }

  // Next visible record in physical order after `recno`.
  void AvancaFisico() {
    std::uint32_t n = fim ? 0 : recno;
    bool relido = false;
    for (;;) {
      ++n;
      if (n > total) {
        if (Exclusiva() || relido) break;
        total = RegistrosPeloTamanho();  // another program may have appended
        relido = true;
        if (n > total) break;
      }
      const std::uint8_t* r = Candidato(n);
      if (Visivel(r)) {
        FixaCorrente(n, r);
        return;
      }
    }
    FicaNoFim();
  }

  // Whether record `n` is in the file, which another program may have
  // made longer since it was last measured.
  bool NoArquivo(std::uint32_t n) {
    if (n - 1 < total) return true;  // n = 0 wraps round
    if (n > total && !Exclusiva()) total = RegistrosPeloTamanho();
    return n >= 1 && n <= total;
  }

  // First visible record from the cursor's entry on.
  void AvancaCursor() {
    while (!cursor->Fim()) {
      const std::uint32_t n = cursor->Recno();
      if (NoArquivo(n)) {
        const std::uint8_t* r = Candidato(n);
        if (Visivel(r)) {
          FixaCorrente(n, r);
          return;
        }
      }
      cursor->Proximo();
    }
    FicaNoFim();
  }

  void Primeiro() {
    Confirma();
    DescarregaCarga();
    Atualiza();
    fim = true;
    if (ordem) {
      cursor = ordem->Posiciona();
      AvancaCursor();
    } else {
      AvancaFisico();
    }
  }

  void Proximo() {
    Confirma();
    if (fim) return;
    if (ordem) {
      cursor->Proximo();
      AvancaCursor();
    } else {
      AvancaFisico();
    }
  }

  // Puts the ordered walk's cursor on record `n` (the current one).
  void PosicionaCursorEm(std::uint32_t n) {
    if (!ordem) return;
    std::string chave;
    if (ordem->MotivoSomenteLeitura().empty()) chave = ordem->Chave().Avalia(Corrente());
    cursor = ordem->Posiciona(chave);
    while (!cursor->Fim() && cursor->Atual().recno != n) {
      if (!chave.empty() && cursor->Atual().chave != chave) break;
      cursor->Proximo();
    }
  }

  // Moves onto record `n` (which must exist) and its place in the order.
  void VaiPara(std::uint32_t n) {
    FixaCorrente(n, Candidato(n));
    PosicionaCursorEm(n);
  }

  // ----------------------------------------------------------- writing --

  void GravaContagemCabecalho(std::uint32_t registros) {
    std::uint8_t b[dbf::kTamanhoCabecalhoFixo] = {};
    dbf::Cabecalho::GravaContagem(b, registros, amb.Hoje());
    blocos.Escreve(dbf::kPosData, b + dbf::kPosData, dbf::kPosRegistros + 4 - dbf::kPosData);
    dataGravada = true;
  }

  void GravaDataCabecalho() {
    if (dataGravada) return;
    std::uint8_t b[dbf::kTamanhoCabecalhoFixo] = {};
    dbf::Cabecalho::GravaContagem(b, 0, amb.Hoje());  // only the date bytes are written
    blocos.Escreve(dbf::kPosData, b + dbf::kPosData, 3);
    dataGravada = true;
  }

  void LiberaRegistro() {
    if (!Exclusiva() && recno != 0) arq->LiberaRegistro(recno, this);
  }

  // ------------------------------------------------------------ intents --

  // Arms the intent for `operacao` over the index files in `quais` (empty:
  // all of them).
  void Anuncia(const std::string& operacao, const std::vector<bool>& quais = {},
               const std::string& copia = {}) {
    anuncio->Anuncia(operacao, quais.empty() ? cdx.nomes : cdx.Nomes(quais), copia);
  }

  // Writes the armed intent covers: when they fail half-way the intent
  // stays armed for the next opener's repair.
  template <class F>
  void Coberta(F&& f) {
    try {
      f();
    } catch (...) {
      anuncio->Falhou();
      throw;
    }
  }

  void SincronizaTudo() {
    Dados().Sincroniza();
    cdx.Sincroniza();
  }

  void ConcluiAnuncio() {
    anuncio->Conclui([this] { SincronizaTudo(); });
  }

  // Appends `reg` as a new record: the record and the end-of-file mark
  // first, then the header count, so that a crash in between leaves a
  // record the header does not count yet rather than a count without its
  // record.
  //
  // In a shared table the new record stays locked until the caller has put
  // its keys in the indexes (the guard returned): another station editing
  // it before then would find no old keys to take out, and the keys added
  // afterwards would stay as a second entry.
  TravaRegistro Anexa() {
    TravaCabecalho cabecalho(*arq, posicoes.cabecalho, this);
    if (!Exclusiva()) total = RegistrosPeloTamanho();
    const std::uint32_t n = total + 1;
    if (!Exclusiva() && !arq->BloqueiaRegistro(n, posicoes.Registro(n), this)) {
      throw Erro(TipoErro::Bloqueio, "O registro novo " + std::to_string(n) + " da tabela " + nome +
                                         " está bloqueado por outro usuário");
    }
    TravaRegistro novo(*arq, n, this);
    std::vector<std::uint8_t> bytes(reg);
    bytes.push_back(dbf::kFimArquivo);
    blocos.Escreve(cab.Posicao(n), bytes.data(), bytes.size());
    GravaContagemCabecalho(n);
    total = n;
    anexou = true;
    return novo;
  }

  void AnexaNaCarga() {
    if (!anuncio->Armado()) Anuncia("carga");  // a zap or reindex in the middle concluded it
    const bool cheia = carga.Anexa(reg);
    ++total;
    recno = total;
    if (cheia) DescarregaCarga();
  }

  // Writes the bulk appends still in memory.
  void DescarregaCarga() {
    if (!carga.TemPendentes()) return;
    Coberta([&] {
      carga.Descarrega(blocos, cab, total);
      GravaContagemCabecalho(total);
    });
    anexou = true;
  }

  // Keeps every open tag current for a record that changed from `antes`
  // (null: a new record) to `depois`.
  void AtualizaIndices(const std::uint8_t* antes, const std::uint8_t* depois, std::uint32_t n) {
    bool mudouOrdem = false;
    for (TagCdx* tag : cdx.tags) {
      const bool estava = antes && tag->Pertence(antes);
      const bool esta = tag->Pertence(depois);
      const std::string chaveAntes = estava ? tag->Chave().Avalia(antes) : std::string();
      const std::string chaveDepois = esta ? tag->Chave().Avalia(depois) : std::string();
      if (estava == esta && chaveAntes == chaveDepois) continue;
      if (estava) tag->Remove(chaveAntes, n);
      if (esta) tag->Insere(chaveDepois, n);
      mudouOrdem = mudouOrdem || tag == ordem;
    }
    if (mudouOrdem) PosicionaCursorEm(n);
  }

  void Grava() {
    ExigeEdicao();
    ExigeGravavel();
    if (estado == Estado::Insercao) {
      if (carga.Ativa()) {
        AnexaNaCarga();
        original = reg;
        fim = false;
        estado = Estado::Navegacao;
        return;
      }
      if (!cdx.tags.empty()) Anuncia("gravacao");
      {
        std::optional<TravaRegistro> novo;
        Coberta([&] {
          novo.emplace(Anexa());
          recno = novo->Recno();
          fim = false;
          estado = Estado::Navegacao;
          AtualizaIndices(nullptr, reg.data(), recno);
        });
      }
      if (ordem && !cursor) PosicionaCursorEm(recno);
    } else {
      // The record lock covers the index changes too: another station
      // could otherwise change the key in between.
      TravaRegistro trava(*arq, recno, this);
      estado = Estado::Navegacao;
      EscreveAlteracoes();
    }
    original = reg;
  }

  // The edited record's changes, and its index keys, to the files.
  void EscreveAlteracoes() {
    if (reg == original) return;
    carga.EsqueceChaves();  // a load's gathered keys no longer match the file
    const auto afetados = cdx.Afetados(original.data(), reg.data());
    const bool mudaChaves = std::find(afetados.begin(), afetados.end(), true) != afetados.end();
    if (mudaChaves) Anuncia("gravacao", afetados);
    Coberta([&] {
      blocos.Escreve(cab.Posicao(recno), reg.data(), reg.size());
      GravaDataCabecalho();
      // No key changed (a mark, an amount): the indexes stay as they are.
      if (mudaChaves) AtualizaIndices(original.data(), reg.data(), recno);
    });
  }

  void GravaMantendoEdicao() {
    ExigeEdicao();
    ExigeGravavel();
    if (estado != Estado::Edicao) {
      throw Erro(TipoErro::Uso,
                 "Só um registro em edição pode ser gravado sem sair da edição na tabela " + nome);
    }
    EscreveAlteracoes();
    original = reg;
  }

  void Cancela() {
    if (!Aberta() || estado == Estado::Navegacao) return;
    if (estado == Estado::Insercao) {
      estado = Estado::Navegacao;
      if (fimAntesInsercao) {
        FicaNoFim();
      } else {
        FixaCorrente(recnoAntesInsercao, Candidato(recnoAntesInsercao));
      }
      return;
    }
    estado = Estado::Navegacao;
    LiberaRegistro();
    reg = original;
  }

  // Moving or closing while editing posts the changes, as the window's
  // data-aware tables do.
  void Confirma() {
    if (estado != Estado::Navegacao && Aberta()) Grava();
  }

  void Edita() {
    ExigeAberta();
    ExigeGravavel();
    if (estado != Estado::Navegacao) return;
    if (fim) throw Erro(TipoErro::Uso, "Não há registro corrente para editar na tabela " + nome);
    Materializa();
    DescarregaCarga();
    if (!Exclusiva()) BloqueiaELe(recno);
    original = reg;
    estado = Estado::Edicao;
  }

  // Takes record `n`'s lock (kv::Erro Bloqueio at once when another holds
  // it) and reads the record into `reg`: what another station wrote before
  // we got the lock. Our cached copy of it is replaced; the rest of the
  // cache stays, as a walk that did not lock sees it.
  void BloqueiaELe(std::uint32_t n) {
    if (!arq->BloqueiaRegistro(n, posicoes.Registro(n), this)) {
      throw Erro(TipoErro::Bloqueio, "O registro " + std::to_string(n) + " da tabela " + nome +
                                         " está bloqueado por outro usuário");
    }
    TravaRegistro trava(*arq, n, this);
    lugar = nullptr;
    Dados().LeTudo(cab.Posicao(n), reg.data(), reg.size());
    blocos.Atualiza(cab.Posicao(n), reg.data(), reg.size());
    trava.Mantem();
  }

  void Insere() {
    ExigeAberta();
    ExigeGravavel();
    Confirma();
    recnoAntesInsercao = recno;
    fimAntesInsercao = fim;
    lugar = nullptr;
    reg = cab.RegistroVazio();
    original = reg;
    estado = Estado::Insercao;
  }

  // Writes every tag again from the file's records, read in one pass.
  void ReconstroiIndices() {
    ReconstroiDoArquivo(blocos, total, cdx.tags, cdx.arquivoDaTag);
    cdx.Sincroniza();
  }

  // A file changed around the block cache (bulk steps in reparo.h).
  void ArquivoMudou() {
    blocos.ArquivoMudou();
    dataGravada = true;
  }

  void Zap() {
    ExigeExclusiva("Zap");
    ExigeGravavel();
    Cancela();
    carga.DescartaPendentes();
    Anuncia("zap");
    Coberta([&] {
      reparo::EsvaziaTabela(Dados(), cab, amb.Hoje());
      ArquivoMudou();
      total = 0;
      carga.RecomecaChaves(cdx, cab, total);  // empty again
      ReconstroiIndices();
    });
    ConcluiAnuncio();
    cursor.reset();
    FicaNoFim();
  }

  void Pack() {
    ExigeExclusiva("Pack");
    ExigeGravavel();
    Cancela();
    DescarregaCarga();
    // The live records go to a copy first, so that a pack killed while
    // writing them over the table can be finished from the copy.
    const auto copia = CaminhoCopiaPack(caminho);
    reparo::GravaCopiaPack(Dados(), cab, total, copia);
    carga.EsqueceChaves();  // the records are renumbered
    Anuncia("pack", {}, copia.filename().string());
    Coberta([&] {
      total = reparo::AplicaCopiaPack(Dados(), cab, copia, amb.Hoje());
      ArquivoMudou();
      ReconstroiIndices();
    });
    ConcluiAnuncio();
    std::error_code ec;
    std::filesystem::remove(copia, ec);  // a copy left behind is overwritten by the next pack
    Primeiro();
  }

  void IniciaCarga() {
    ExigeExclusiva("A carga em massa");
    ExigeGravavel();
    Confirma();
    Anuncia("carga");
    carga.Inicia(cdx, cab, total);
  }

  void TerminaCarga() {
    if (!carga.Ativa()) return;
    Confirma();
    carga.Encerra();
    DescarregaCarga();
    Coberta([&] {
      if (std::unique_ptr<ChavesCarga> chaves = carga.TomaChaves()) {
        chaves->Reconstroi();
        cdx.Sincroniza();
      } else {
        ReconstroiIndices();
      }
    });
    ConcluiAnuncio();
    if (ordem) cursor.reset();
    FicaNoFim();
  }

  // ------------------------------------------------------ open / close --

  void AbreIndices(Compartilhamento modo) {
    std::vector<std::string> lista = indicesDefinidos ? indices : IndicesCatalogados(nome);
    if (cab.CdxEstrutural()) {
      const std::string estrutural = nome + ".CDX";
      if (std::none_of(lista.begin(), lista.end(),
                       [&](const std::string& s) { return MesmoNome(s, estrutural); })) {
        lista.insert(lista.begin(), estrutural);
      }
    }
    for (const auto& arquivo : lista) {
      const auto c = arquivosDaPasta.Localiza(amb.diretorio, arquivo, ".cdx");
      if (c.empty()) {
        throw Erro(TipoErro::NaoEncontrado, "O índice " + arquivo + " da tabela " + nome +
                                                " não foi encontrado em " + amb.diretorio.string());
      }
      cdx.Adiciona(ArquivoCdx::Abre(c, cab.estrutura, modo, amb.acesso != Acesso::Gravacao),
                   c.filename().string());
      for (TagCdx* t : cdx.arquivos.back()->Tags()) {
        if (motivoSomenteLeitura.empty() && !t->MotivoSomenteLeitura().empty()) {
          motivoSomenteLeitura = "A tabela " + nome + " não pode ser alterada: o índice " +
                                 t->Nome() + " (" + c.filename().string() + ") " +
                                 t->MotivoSomenteLeitura();
        }
      }
    }
  }

  TagCdx* ProcuraTag(std::string_view t) const {
    if (TagCdx* tag = cdx.Procura(t)) return tag;
    throw Erro(TipoErro::NaoEncontrado,
               "O índice " + std::string(t) + " não está aberto na tabela " + nome);
  }

  void Abre(Compartilhamento modo) {
    if (Aberta()) {
      if (arq->Modo() == modo) return;
      throw Erro(TipoErro::Uso, "A tabela " + nome + " já está aberta em outro modo");
    }
    if (nome.empty()) throw Erro(TipoErro::Uso, "Tabela sem nome");
    arquivosDaPasta.NovaAbertura();
    const auto c = arquivosDaPasta.Localiza(amb.diretorio, nome, ".dbf");
    if (c.empty()) {
      throw Erro(TipoErro::NaoEncontrado,
                 "A tabela " + nome + " não foi encontrada em " + amb.diretorio.string());
    }
    caminho = c.string();
    Liberacao seFalhar{*this};
    arq = ArquivoTabela::Abre(c, modo, amb.acesso != Acesso::Gravacao);
    if (amb.acesso != Acesso::Gravacao)
      motivoSomenteLeitura = "A tabela " + nome + " foi aberta somente para leitura";
    // A file cut inside its header reads short: the header's decoding says so.
    std::vector<std::uint8_t> fixo(dbf::kTamanhoCabecalhoFixo);
    fixo.resize(Dados().Le(0, fixo.data(), fixo.size()));
    std::vector<std::uint8_t> bytes(
        std::max(fixo.size(), dbf::Cabecalho::TamanhoDeclarado(fixo, caminho)));
    bytes.resize(Dados().Le(0, bytes.data(), bytes.size()));
    cab = dbf::Cabecalho::Interpreta(bytes, caminho);
    camposVistos = {};
    posicoes = PosicoesBloqueio::De(amb.esquema, cab.CdxEstrutural(), cab.tamanhoCabecalho,
                                    cab.tamanhoRegistro);
    anuncio = std::make_unique<Anuncio>(c, [this](bool trava) {
      if (trava) {
        cabecalhoDoAnuncio.emplace(*arq, posicoes.cabecalho, this);
      } else {
        cabecalhoDoAnuncio.reset();
      }
    });
    lugar = nullptr;
    reg = cab.RegistroVazio();
    original = reg;
    blocos.Abre(*arq, cab, caminho);
    AbreIndices(modo);
    if (amb.acesso == Acesso::Gravacao && amb.reparaAoAbrir && Reparo().Repara())
      dataGravada = true;
    const std::uint32_t noArquivo = RegistrosPeloTamanho();
    if (cab.registros > noArquivo) {
      throw Erro(TipoErro::Corrupcao, "Tabela " + caminho + " truncada: o cabeçalho indica " +
                                          std::to_string(cab.registros) +
                                          " registros e o arquivo tem " +
                                          std::to_string(noArquivo));
    }
    if (amb.acesso == Acesso::Leitura) Reparo().RecusaSePrecisaReparo();
    // Exclusive: the header is the truth (without the repair, bytes past
    // it are left-overs of an interrupted append). Shared: the file size,
    // as others append.
    total = modo == Compartilhamento::Exclusivo ? cab.registros : noArquivo;
    ordem = nomeOrdem.empty() ? nullptr : ProcuraTag(nomeOrdem);
    Primeiro();
    seFalhar.dispensada = true;
  }

  ReparoAoAbrir Reparo() {
    return ReparoAoAbrir({amb, nome, caminho, *arq, posicoes, this, cab, cdx, blocos});
  }

  // Shared tables: the end-of-file mark after the last record, which other
  // programs' shared appends may have left out.
  void MarcaFimDoArquivo() {
    if (Exclusiva() || !anexou) return;
    TravaCabecalho cabecalho(*arq, posicoes.cabecalho, this);
    const std::uint64_t tamanho = Dados().Tamanho();
    if (tamanho >= cab.tamanhoCabecalho &&
        (tamanho - cab.tamanhoCabecalho) % cab.tamanhoRegistro == 0) {
      const std::uint8_t fimArquivo = dbf::kFimArquivo;
      blocos.Escreve(tamanho, &fimArquivo, 1);
    }
  }

  void Libera() {
    if (anuncio) anuncio->Abandona();
    anuncio.reset();
    cursor.reset();
    ordem = nullptr;
    carga.Libera();  // its key gathering reads the tags: stopped before their files close
    cdx.Limpa();
    if (arq) arq->LiberaTudo(this);
    arq.reset();
    blocos.Fecha();
    motivoSomenteLeitura.clear();
    estado = Estado::Navegacao;
    anexou = false;
    dataGravada = false;
    fim = true;
    recno = 0;
    total = 0;
  }

  void Fecha() {
    if (!Aberta()) return;
    Liberacao sempre{*this};
    Cancela();
    TerminaCarga();
    MarcaFimDoArquivo();
    ConcluiAnuncio();
  }
};

Tabela::Tabela(Ambiente& ambiente) : impl_(std::make_unique<Impl>(ambiente)) {}

Tabela::~Tabela() {
  try {
    impl_->Fecha();
  } catch (const std::exception& e) {
    RegistroExcecoes::Registra(e, "Tabela::~Tabela " + impl_->nome);
  }
}

void Tabela::DefineNome(std::string nome) {
  impl_->ExigeFechada("DefineNome");
  impl_->nome = SemExtensaoDbf(std::move(nome));
}

void Tabela::DefineIndices(std::vector<std::string> arquivos) {
  impl_->ExigeFechada("DefineIndices");
  impl_->indices = std::move(arquivos);
  impl_->indicesDefinidos = true;
}

void Tabela::LimpaIndices() {
  impl_->ExigeFechada("LimpaIndices");
  impl_->indices.clear();
  impl_->indicesDefinidos = false;
}

const std::string& Tabela::Nome() const { return impl_->nome; }

void Tabela::Abre() { impl_->Abre(Compartilhamento::Compartilhado); }
void Tabela::AbreExclusivo() { impl_->Abre(Compartilhamento::Exclusivo); }
void Tabela::Fecha() { impl_->Fecha(); }
bool Tabela::Aberta() const { return impl_->Aberta(); }
bool Tabela::Exclusiva() const { return impl_->Exclusiva(); }

const kv::xbase::Estrutura& Tabela::Estrutura() const {
  impl_->ExigeAberta();
  return impl_->cab.estrutura;
}

bool Tabela::TemCampo(std::string_view nome) const {
  impl_->ExigeAberta();
  return impl_->cab.estrutura.Indice(nome) >= 0;
}

std::uint32_t Tabela::ContaRegistros() {
  auto& t = *impl_;
  t.ExigeAberta();
  t.DescarregaCarga();
  t.Atualiza();
  if (!t.amb.ocultaApagados) return t.total;
  std::uint32_t vivos = 0;
  t.blocos.Percorre(t.total,
                    [&](std::uint32_t, const std::uint8_t* r) { vivos += t.Apagado(r) ? 0 : 1; });
  return vivos;
}

void Tabela::DefineOrdem(std::string_view tag) {
  auto& t = *impl_;
  t.nomeOrdem = std::string(tag);
  if (!t.Aberta()) return;
  t.Confirma();
  t.ordem = tag.empty() ? nullptr : t.ProcuraTag(tag);
  t.cursor.reset();
  if (t.fim) {
    t.Primeiro();
  } else {
    t.PosicionaCursorEm(t.recno);
  }
}

void Tabela::Primeiro() {
  impl_->ExigeAberta();
  impl_->Primeiro();
}

void Tabela::Proximo() {
  impl_->ExigeAberta();
  impl_->Proximo();
}

bool Tabela::Fim() const { return impl_->fim; }
std::uint32_t Tabela::Recno() const { return impl_->fim ? 0 : impl_->recno; }

bool Tabela::Localiza(std::string_view campo, std::string_view valor) {
  auto& t = *impl_;
  const int i = t.Campo(campo);
  t.Confirma();
  t.DescarregaCarga();
  t.Atualiza();
  const auto& c = t.cab.estrutura.campos[static_cast<size_t>(i)];
  const std::string procurado = c.tipo == 'C' ? DeUtf8(valor, t.amb.codePage) : std::string(valor);
  auto confere = [&](const std::uint8_t* r) {
    if (c.tipo == 'C') {
      return SemBrancosDireita(std::string_view(reinterpret_cast<const char*>(r + c.deslocamento),
                                                c.tamanho)) == procurado;
    }
    return t.cab.Le(i, r, t.amb.codePage, {t.nome, 0}).ComoTexto(t.amb.regiao) == procurado;
  };

  // A tag on exactly this text field finds the candidates directly.
  if (c.tipo == 'C' && procurado.size() <= c.tamanho) {
    for (TagCdx* tag : t.cdx.tags) {
      if (!MesmoNome(tag->Expressao(), c.nome) || !tag->Filtro().empty() || tag->Unica() ||
          !tag->MotivoSomenteLeitura().empty()) {
        continue;
      }
      std::string chave = procurado;
      chave.resize(c.tamanho, ' ');
      std::vector<std::uint32_t> candidatos;
      for (auto cur = tag->Posiciona(chave); !cur->Fim() && cur->Atual().chave == chave;
           cur->Proximo()) {
        candidatos.push_back(cur->Atual().recno);
      }
      std::sort(candidatos.begin(), candidatos.end());
      for (std::uint32_t n : candidatos) {
        if (n < 1 || n > t.total) continue;
        const std::uint8_t* r = t.Candidato(n);
        if (t.Visivel(r) && confere(r)) {
          t.VaiPara(n);
          return true;
        }
      }
      t.FicaNoFim();
      return false;
    }
  }
  for (std::uint32_t n = 1; n <= t.total; ++n) {
    const std::uint8_t* r = t.Candidato(n);
    if (t.Visivel(r) && confere(r)) {
      t.VaiPara(n);
      return true;
    }
  }
  t.FicaNoFim();
  return false;
}

bool Tabela::Busca(std::string_view chave) {
  auto& t = *impl_;
  t.ExigeAberta();
  if (!t.ordem) throw Erro(TipoErro::Uso, "Busca sem índice de controle na tabela " + t.nome);
  t.Confirma();
  t.DescarregaCarga();
  t.Atualiza();
  t.cursor = t.ordem->Posiciona(chave);
  while (!t.cursor->Fim() && t.cursor->Atual().chave.compare(0, chave.size(), chave) == 0) {
    const std::uint32_t n = t.cursor->Atual().recno;
    if (n >= 1 && n <= t.total) {
      const std::uint8_t* r = t.Candidato(n);
      if (t.Visivel(r)) {
        t.FixaCorrente(n, r);
        return true;
      }
    }
    t.cursor->Proximo();
  }
  t.FicaNoFim();
  return false;
}

bool Tabela::VaiPara(std::uint32_t recno) {
  auto& t = *impl_;
  t.ExigeAberta();
  t.Confirma();
  t.DescarregaCarga();
  t.Atualiza();
  if (recno >= 1 && recno <= t.total) {
    const std::uint8_t* r = t.Candidato(recno);
    if (t.Visivel(r)) {
      t.FixaCorrente(recno, r);  // the record just read: no second read
      t.PosicionaCursorEm(recno);
      return true;
    }
  }
  t.FicaNoFim();
  return false;
}

bool Tabela::EditaRegistro(std::uint32_t recno) {
  auto& t = *impl_;
  t.ExigeAberta();
  if (t.Exclusiva()) {
    if (!VaiPara(recno)) return false;
    t.Edita();
    return true;
  }
  t.ExigeGravavel();
  t.Confirma();
  t.DescarregaCarga();
  if (recno > t.total) t.total = t.RegistrosPeloTamanho();  // another program may have appended
  if (recno < 1 || recno > t.total) {
    t.FicaNoFim();
    return false;
  }
  // Read once, under the lock.
  try {
    t.BloqueiaELe(recno);
  } catch (...) {
    t.FicaNoFim();
    throw;
  }
  if (!t.Visivel(t.reg.data())) {
    t.arq->LiberaRegistro(recno, &t);
    t.FicaNoFim();
    return false;
  }
  t.FixaCorrente(recno, t.reg.data());
  t.PosicionaCursorEm(recno);
  t.original = t.reg;
  t.estado = Impl::Estado::Edicao;
  return true;
}

std::vector<TagCdx*> Tabela::Tags() const {
  impl_->ExigeAberta();
  return impl_->cdx.tags;
}

std::span<const std::uint8_t> Tabela::RegistroBruto() const {
  return {impl_->Corrente(), impl_->reg.size()};
}

std::string Tabela::ProblemaConteudo(int campo) const {
  impl_->ExigeAberta();
  return impl_->cab.ProblemaConteudo(campo, impl_->Corrente());
}

Tabela::Info Tabela::Informacoes() const {
  auto& t = *impl_;
  t.ExigeAberta();
  std::uint8_t b[dbf::kTamanhoCabecalhoFixo];
  t.Dados().LeTudo(0, b, sizeof b);
  Info i;
  i.caminho = t.caminho;
  i.versao = b[dbf::kPosVersao];
  i.registrosCabecalho = dbf::Cabecalho::ContagemDeclarada(b);
  i.tamanhoCabecalho = t.cab.tamanhoCabecalho;
  i.tamanhoRegistro = t.cab.tamanhoRegistro;
  i.tamanhoArquivo = t.Dados().Tamanho();
  i.problemaTamanhoCabecalho = t.cab.ProblemaTamanhoCabecalho();
  return i;
}

std::string Tabela::Texto(std::string_view campo) const {
  return Variante(campo).ComoTexto(impl_->amb.regiao);
}

std::int64_t Tabela::Inteiro(std::string_view campo) const {
  return Variante(campo).ComoInteiro(impl_->amb.regiao);
}

double Tabela::Real(std::string_view campo) const {
  return Variante(campo).ComoReal(impl_->amb.regiao);
}

std::int64_t Tabela::Moeda(std::string_view campo) const {
  return static_cast<std::int64_t>(std::llround(Real(campo) * 10000.0));
}

Valor Tabela::Variante(std::string_view campo) const {
  const auto& t = *impl_;
  const int i = t.Campo(campo);
  return t.cab.Le(i, t.Corrente(), t.amb.codePage, t.Ctx());
}

bool Tabela::Nulo(std::string_view campo) const { return Variante(campo).Nulo(); }

std::string Tabela::TextoBruto(std::string_view campo) const {
  const auto& t = *impl_;
  return t.cab.TextoBruto(t.Campo(campo), t.Corrente());
}

std::string_view Tabela::TextoBrutoDoCampo(std::size_t indice, std::string& apoio) const {
  const auto& t = *impl_;
  if (indice >= t.cab.estrutura.campos.size()) {
    throw Erro(TipoErro::Uso, "Campo " + std::to_string(indice) + " fora da tabela " + t.nome);
  }
  return t.cab.VistaBruta(static_cast<int>(indice), t.Corrente(), apoio);
}

bool Tabela::Apagado() const { return impl_->Aberta() && impl_->Apagado(impl_->Corrente()); }

void Tabela::Insere() { impl_->Insere(); }
void Tabela::Edita() { impl_->Edita(); }
void Tabela::Grava() { impl_->Grava(); }
void Tabela::GravaMantendoEdicao() { impl_->GravaMantendoEdicao(); }
void Tabela::Cancela() { impl_->Cancela(); }
bool Tabela::EmEdicao() const { return impl_->estado != Impl::Estado::Navegacao; }

void Tabela::DefineTexto(std::string_view campo, std::string_view valor) {
  DefineValor(campo, Valor::Texto(std::string(valor)));
}
void Tabela::DefineInteiro(std::string_view campo, std::int64_t valor) {
  DefineValor(campo, Valor::Inteiro(valor));
}
void Tabela::DefineReal(std::string_view campo, double valor) {
  DefineValor(campo, Valor::Decimal(valor));
}

void Tabela::DefineValor(std::string_view campo, const Valor& valor) {
  auto& t = *impl_;
  t.ExigeEdicao();
  const int i = t.Campo(campo);
  const dbf::AlteracaoTexto alteracao =
      t.cab.Grava(i, t.reg.data(), valor, t.amb.codePage, t.amb.regiao, t.Ctx());
  if (alteracao && t.amb.registraAlteracao) t.amb.registraAlteracao(dbf::Descreve(alteracao));
}

FormatoRegistro Tabela::Formato() const {
  const auto& t = *impl_;
  t.ExigeAberta();
  return FormatoRegistro(t.cab, t.amb.codePage, t.amb.regiao, t.nome);
}

void Tabela::InsereRegistro(std::span<const std::uint8_t> registro) {
  auto& t = *impl_;
  t.Insere();
  if (registro.size() != t.reg.size()) {
    t.Cancela();
    throw Erro(TipoErro::Uso, "Registro de " + std::to_string(registro.size()) +
                                  " bytes para a tabela " + t.nome + " (" +
                                  std::to_string(t.reg.size()) + ")");
  }
  std::copy(registro.begin(), registro.end(), t.reg.begin());
  t.Grava();
}

void Tabela::Apaga() {
  auto& t = *impl_;
  t.Edita();
  t.reg[0] = dbf::kRegistroApagado;
  t.Grava();
  if (t.Visivel(t.reg.data())) return;
  t.Proximo();
}

void Tabela::Zap() { impl_->Zap(); }
void Tabela::Pack() { impl_->Pack(); }

void Tabela::Reindexa() {
  auto& t = *impl_;
  t.ExigeExclusiva("Reindexa");
  t.ExigeGravavel();
  t.Confirma();
  t.DescarregaCarga();
  t.Anuncia("reindexa");
  t.Coberta([&] { t.ReconstroiIndices(); });
  t.ConcluiAnuncio();
  t.Primeiro();
}

void Tabela::IniciaCargaEmMassa() { impl_->IniciaCarga(); }

void Tabela::TerminaCargaEmMassa() {
  impl_->ExigeAberta();
  impl_->TerminaCarga();
}

void Tabela::SuspendeExibicao() { ++impl_->suspensoes; }
void Tabela::RetomaExibicao() {
  if (impl_->suspensoes > 0) --impl_->suspensoes;
}
bool Tabela::ExibicaoSuspensa() const { return impl_->suspensoes > 0; }

}  // namespace kv::xbase
