#include "stores/xbase/tabela.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <thread>

#include "core/erro.h"
#include "core/texto.h"
#include "stores/xbase/catalogo.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/dbf.h"
#include "stores/xbase/interno/bloqueio.h"
#include "stores/xbase/interno/chaves_carga.h"
#include "stores/xbase/interno/intencao.h"
#include "stores/xbase/interno/memoria_reservada.h"
#include "stores/xbase/interno/reconstroi_por_arquivo.h"
#include "stores/xbase/interno/reparo.h"

namespace kv::xbase {
namespace {

// Records are read through a cache of 256 KiB blocks of the file.
constexpr std::uint64_t kTamanhoBloco = 256 * 1024;
constexpr std::size_t kMaximoBlocos = 512;  // 128 MiB
// After a refresh, this many records are read on their own before whole
// blocks are read again.
constexpr std::size_t kLeiturasAvulsas = 8;
// Bulk appends are written in pieces of about this size.
constexpr std::size_t kTamanhoLoteCarga = 4 * 1024 * 1024;
// Sequential passes (count, reindex, pack) read this much at a time.
constexpr std::size_t kTamanhoLeituraSequencial = 4 * 1024 * 1024;
// A repair in a shared table waits this long for other stations to post
// their edits (its file lock) before it gives up.
constexpr auto kEsperaReparo = std::chrono::seconds(10);

std::string SemExtensaoDbf(std::string nome) {
  if (nome.size() > 4) {
    std::string ext = nome.substr(nome.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (ext == ".dbf") nome.resize(nome.size() - 4);
  }
  return nome;
}

bool MesmoNome(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

struct Tabela::Impl {
  explicit Impl(Ambiente& a) : amb(a) {}

  Ambiente& amb;
  std::string nome;
  bool indicesDefinidos = false;
  std::vector<std::string> indices;
  std::string nomeOrdem;

  // Open state.
  std::shared_ptr<ArquivoTabela> arq;
  std::string caminho;  // for messages
  dbf::Cabecalho cab;
  PosicoesBloqueio posicoes;
  std::vector<std::unique_ptr<ArquivoCdx>> cdx;
  std::vector<TagCdx*> tags;
  std::vector<std::size_t> cdxDaTag;  // for each tag, its file in `cdx`
  std::vector<std::string> nomesCdx;  // file names of `cdx`
  std::unique_ptr<Anuncio> anuncio;   // this object's intent slot (intencao.h)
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

  bool carga = false;
  std::vector<std::uint8_t> loteCarga;  // appended records not yet written
  // The keys of every record of a load that began on an empty table, while
  // only appends have happened; otherwise null, and the end of the load
  // reads the keys back from the file.
  std::unique_ptr<ChavesCarga> chavesCarga;

  // Blocks of the file by number (null: not read). A block near the end of
  // the file holds fewer bytes than its room.
  struct Bloco {
    MemoriaReservada bytes{kTamanhoBloco};
    std::size_t tamanho = 0;
    std::uint64_t epoca = 0;  // read after the Atualiza of this number
  };
  std::vector<std::unique_ptr<Bloco>> blocos;
  std::size_t blocosLidos = 0;
  std::deque<std::uint64_t> ordemBlocos;  // cached blocks, the oldest first
  // A walk that moves forward through the file gives each block's buffer to
  // the next block (drop-behind): the walk then runs in one buffer that stays
  // in the CPU's cache instead of filling memory with blocks it will not see
  // again. The first time a walk needs a block it gave away, it keeps its
  // blocks from then on (an order that comes back over the file).
  std::vector<bool> blocosLargados;
  bool largaParaTras = true;
  std::uint64_t geracaoBlocos = 0;
  std::uint64_t epoca = 0;
  // The records lying whole inside the block where a record was last found:
  // a walk's next record is usually among them. Forgotten whenever blocks
  // are read, dropped or changed, or become old (Atualiza).
  struct BlocoRecente {
    const std::uint8_t* inicio = nullptr;  // record `primeiro`
    std::uint32_t primeiro = 0;
    std::uint32_t quantos = 0;
  };
  mutable BlocoRecente recente;
  std::size_t leiturasAvulsas = 0;  // records read on their own since Atualiza

  int suspensoes = 0;

  bool Aberta() const { return arq != nullptr; }
  bool Exclusiva() const { return arq && arq->Modo() == Compartilhamento::Exclusivo; }
  Arquivo& Dados() { return arq->Dados(); }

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
    if (!motivoSomenteLeitura.empty()) throw Erro(TipoErro::Uso, motivoSomenteLeitura);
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

  std::uint64_t Posicao(std::uint32_t n) const {
    return cab.tamanhoCabecalho + static_cast<std::uint64_t>(n - 1) * cab.tamanhoRegistro;
  }

  std::uint32_t RegistrosPeloTamanho() {
    const std::uint64_t tamanho = Dados().Tamanho();
    if (tamanho <= cab.tamanhoCabecalho) return 0;
    const std::uint64_t n = (tamanho - cab.tamanhoCabecalho) / cab.tamanhoRegistro;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
  }

  // Shared tables: other programs may have appended or changed records.
  // Everything cached before counts as old from now on: a block is read
  // again when next needed, and the first few records needed are read on
  // their own (a seek looks at a handful of records; a walk soon reads
  // whole blocks).
  void Atualiza() {
    if (Exclusiva()) return;
    ++epoca;
    recente = {};
    leiturasAvulsas = 0;
    total = RegistrosPeloTamanho();
  }

  const std::uint8_t* Corrente() const { return lugar != nullptr ? lugar : reg.data(); }

  void Materializa() {
    if (lugar == nullptr) return;
    std::memcpy(reg.data(), lugar, reg.size());
    lugar = nullptr;
  }

  void LimpaBlocos() {
    Materializa();
    recente = {};
    blocos.clear();
    ordemBlocos.clear();
    blocosLidos = 0;
    blocosLargados.clear();
    largaParaTras = true;
  }

  // The block `indice`, holding at least `ate` bytes when the file does.
  // A cached block that ended short (the table's last) is read again when
  // more is needed: others may have appended since, and the count that sent
  // us there was taken after it was read.
  const Bloco& LeBloco(std::uint64_t indice, std::size_t ate) {
    Materializa();
    recente = {};
    if (geracaoBlocos != arq->Geracao()) {
      LimpaBlocos();
      geracaoBlocos = arq->Geracao();
    }
    if (indice < blocos.size() && blocos[indice]) {
      Bloco& b = *blocos[indice];
      if (b.epoca != epoca || b.tamanho < ate) {
        b.tamanho = Dados().Le(indice * kTamanhoBloco, b.bytes.Bytes(), kTamanhoBloco);
        b.epoca = epoca;
      }
      return b;
    }
    if (indice >= blocos.size()) blocos.resize(static_cast<std::size_t>(indice) + 1);
    std::unique_ptr<Bloco> b;
    if (indice < blocosLargados.size() && blocosLargados[indice]) largaParaTras = false;
    if (largaParaTras && indice > 0 && blocos[indice - 1] && !ordemBlocos.empty() &&
        ordemBlocos.back() == indice - 1) {
      b = std::move(blocos[indice - 1]);
      ordemBlocos.pop_back();
      --blocosLidos;
      if (blocosLargados.size() < indice) blocosLargados.resize(static_cast<std::size_t>(indice));
      blocosLargados[indice - 1] = true;
    }
    // Full: the block read longest ago gives its place.
    while (!b && blocosLidos >= kMaximoBlocos && !ordemBlocos.empty()) {
      auto& velho = blocos[ordemBlocos.front()];
      ordemBlocos.pop_front();
      if (!velho) continue;
      b = std::move(velho);
      --blocosLidos;
    }
    if (!b) b = std::make_unique<Bloco>();
    b->tamanho = Dados().Le(indice * kTamanhoBloco, b->bytes.Bytes(), kTamanhoBloco);
    b->epoca = epoca;
    ++blocosLidos;
    ordemBlocos.push_back(indice);
    blocos[indice] = std::move(b);
    return *blocos[indice];
  }

  // The common case: record `n` sits whole inside a cached block that is
  // current. Null when it does not.
  const std::uint8_t* NoBloco(std::uint32_t n) const {
    if (geracaoBlocos != arq->Geracao()) return nullptr;
    if (n - recente.primeiro < recente.quantos) {
      return recente.inicio + static_cast<std::size_t>(n - recente.primeiro) * cab.tamanhoRegistro;
    }
    const std::uint64_t pos = Posicao(n);
    const std::uint64_t indice = pos / kTamanhoBloco;
    const std::size_t dentro = static_cast<std::size_t>(pos % kTamanhoBloco);
    if (indice < blocos.size() && blocos[indice] && blocos[indice]->epoca == epoca &&
        dentro + cab.tamanhoRegistro <= blocos[indice]->tamanho) {
      LembraBloco(indice, *blocos[indice]);
      return blocos[indice]->bytes.Bytes() + dentro;
    }
    return nullptr;
  }

  void LembraBloco(std::uint64_t indice, const Bloco& b) const {
    const std::uint64_t inicio = indice * kTamanhoBloco, fim = inicio + b.tamanho;
    const std::uint64_t h = cab.tamanhoCabecalho, t = cab.tamanhoRegistro;
    const std::uint64_t primeiro = inicio <= h ? 1 : (inicio - h + t - 1) / t + 1;
    const std::uint64_t ultimo =
        std::min<std::uint64_t>(fim < h + t ? 0 : (fim - h) / t, UINT32_MAX);
    if (ultimo < primeiro) return;
    recente.inicio = b.bytes.Bytes() + (Posicao(static_cast<std::uint32_t>(primeiro)) - inicio);
    recente.primeiro = static_cast<std::uint32_t>(primeiro);
    recente.quantos = static_cast<std::uint32_t>(ultimo - primeiro + 1);
  }

  // Record `n` as a candidate for the current one: in place when it can be,
  // in `reg` otherwise (whose bytes it then replaces). Valid until the next
  // read; FixaCorrente makes it the current record.
  const std::uint8_t* Candidato(std::uint32_t n) {
    if (const std::uint8_t* r = NoBloco(n)) return r;
    LeRegistro(n, reg.data());
    return reg.data();
  }
  void FixaCorrente(std::uint32_t n, const std::uint8_t* r) {
    recno = n;
    fim = false;
    lugar = r == reg.data() ? nullptr : r;
  }

  void LeRegistro(std::uint32_t n, std::uint8_t* destino) {
    std::uint64_t pos = Posicao(n);
    std::size_t falta = cab.tamanhoRegistro;
    if (const std::uint8_t* r = NoBloco(n)) {
      std::memcpy(destino, r, falta);
      return;
    }
    auto alemDoFim = [&] {
      return Erro(TipoErro::Corrupcao, "Tabela " + caminho + " truncada: o registro " +
                                           std::to_string(n) + " está além do fim do arquivo");
    };
    if (leiturasAvulsas < kLeiturasAvulsas) {
      ++leiturasAvulsas;
      if (Dados().Le(pos, destino, falta) != falta) throw alemDoFim();
      return;
    }
    while (falta > 0) {
      const std::size_t dentro = static_cast<std::size_t>(pos % kTamanhoBloco);
      const Bloco& b =
          LeBloco(pos / kTamanhoBloco, std::min<std::size_t>(kTamanhoBloco, dentro + falta));
      if (dentro >= b.tamanho) throw alemDoFim();
      const std::size_t n2 = std::min(falta, b.tamanho - dentro);
      std::memcpy(destino, b.bytes.Bytes() + dentro, n2);
      destino += n2;
      pos += n2;
      falta -= n2;
    }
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

  template <class F>
  void PercorreArquivo(F&& f) {
    if (total == 0) return;
    const std::size_t porVez =
        std::max<std::size_t>(1, kTamanhoLeituraSequencial / cab.tamanhoRegistro);
    std::vector<std::uint8_t> buf(porVez * cab.tamanhoRegistro);
    for (std::uint32_t n = 1; n <= total;) {
      const std::size_t quantos = std::min<std::size_t>(porVez, total - n + 1);
      const std::size_t bytes = quantos * cab.tamanhoRegistro;
      if (Dados().Le(Posicao(n), buf.data(), bytes) != bytes) {
        throw Erro(
            TipoErro::Corrupcao,
            "Tabela " + caminho + " truncada: faltam registros a partir do " + std::to_string(n));
      }
      for (std::size_t i = 0; i < quantos; ++i)
        f(n + static_cast<std::uint32_t>(i), buf.data() + i * cab.tamanhoRegistro);
      n += static_cast<std::uint32_t>(quantos);
    }
  }

  // ----------------------------------------------------------- writing --

  kv::Data Hoje() const {
    if (amb.relogio) return amb.relogio->Agora().data;
    return RelogioSistema().Agora().data;
  }

  void EscreveNoArquivo(std::uint64_t pos, const std::uint8_t* dados, std::size_t n) {
    Dados().Escreve(pos, dados, n);
    // Keep this object's cache current; other table objects drop theirs.
    AtualizaBlocos(pos, dados, n);
    arq->NovaGeracao();
    geracaoBlocos = arq->Geracao();
  }

  // Puts bytes now known to be on disk at `pos` into the cached blocks.
  void AtualizaBlocos(std::uint64_t pos, const std::uint8_t* dados, std::size_t n) {
    Materializa();
    recente = {};
    if (geracaoBlocos != arq->Geracao()) {
      LimpaBlocos();
      geracaoBlocos = arq->Geracao();
    }
    for (std::uint64_t b = pos / kTamanhoBloco;
         b <= (pos + n - 1) / kTamanhoBloco && b < blocos.size(); ++b) {
      if (!blocos[b]) continue;
      Bloco& bloco = *blocos[b];
      const std::uint64_t inicio = b * kTamanhoBloco;
      const std::uint64_t de = std::max(pos, inicio),
                          ate = std::min(pos + n, inicio + kTamanhoBloco);
      if (de - inicio > bloco.tamanho) {
        // A gap before the written bytes: this block no longer knows them all.
        blocos[b].reset();
        --blocosLidos;
        continue;
      }
      bloco.tamanho = std::max(bloco.tamanho, static_cast<std::size_t>(ate - inicio));
      std::memcpy(bloco.bytes.Bytes() + (de - inicio), dados + (de - pos),
                  static_cast<std::size_t>(ate - de));
    }
  }

  void GravaContagemCabecalho(std::uint32_t registros) {
    std::uint8_t b[dbf::kTamanhoCabecalhoFixo] = {};
    dbf::Cabecalho::GravaContagem(b, registros, Hoje());
    EscreveNoArquivo(dbf::kPosData, b + dbf::kPosData, dbf::kPosRegistros + 4 - dbf::kPosData);
    dataGravada = true;
  }

  void GravaDataCabecalho() {
    if (dataGravada) return;
    std::uint8_t b[dbf::kTamanhoCabecalhoFixo] = {};
    dbf::Cabecalho::GravaContagem(b, 0, Hoje());  // only the date bytes are written
    EscreveNoArquivo(dbf::kPosData, b + dbf::kPosData, 3);
    dataGravada = true;
  }

  void BloqueiaCabecalho() {
    if (!Exclusiva()) arq->BloqueiaCabecalho(posicoes.cabecalho, this);
  }
  void LiberaCabecalho() {
    if (!Exclusiva()) arq->LiberaCabecalho(this);
  }

  void LiberaRegistro() {
    if (!Exclusiva() && recno != 0) arq->LiberaRegistro(recno, this);
  }

  // ------------------------------------------------------------ intents --

  // File names of the index files marked in `quais`.
  std::vector<std::string> NomesIndices(const std::vector<bool>& quais) const {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < cdx.size(); ++i) {
      if (quais[i]) r.push_back(nomesCdx[i]);
    }
    return r;
  }

  // The index files where some key differs between two versions of a record.
  std::vector<bool> ArquivosAfetados(const std::uint8_t* antes, const std::uint8_t* depois) const {
    std::vector<bool> r(cdx.size(), false);
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const TagCdx* tag = tags[i];
      const bool estava = tag->Pertence(antes), esta = tag->Pertence(depois);
      if (estava != esta || (esta && tag->Chave().Avalia(antes) != tag->Chave().Avalia(depois))) {
        r[cdxDaTag[i]] = true;
      }
    }
    return r;
  }

  // Arms the intent for `operacao` over the index files in `quais` (empty:
  // all of them).
  void Anuncia(const std::string& operacao, const std::vector<bool>& quais = {},
               const std::string& copia = {}) {
    anuncio->Anuncia(operacao, quais.empty() ? nomesCdx : NomesIndices(quais), copia);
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
    for (auto& c : cdx) c->Sincroniza();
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
  // its keys in the indexes (LiberaRegistro): another station editing it
  // before then would find no old keys to take out, and the keys added
  // afterwards would stay as a second entry.
  std::uint32_t Anexa() {
    BloqueiaCabecalho();
    std::uint32_t n = 0;
    try {
      if (!Exclusiva()) total = RegistrosPeloTamanho();
      if (!Exclusiva() && !arq->BloqueiaRegistro(total + 1, posicoes.Registro(total + 1), this)) {
        throw Erro(TipoErro::Bloqueio, "O registro novo " + std::to_string(total + 1) +
                                           " da tabela " + nome +
                                           " está bloqueado por outro usuário");
      }
      n = total + 1;
      std::vector<std::uint8_t> bytes(reg);
      bytes.push_back(dbf::kFimArquivo);
      EscreveNoArquivo(Posicao(n), bytes.data(), bytes.size());
      GravaContagemCabecalho(n);
      total = n;
      anexou = true;
    } catch (...) {
      if (n != 0 && !Exclusiva()) arq->LiberaRegistro(n, this);
      LiberaCabecalho();
      throw;
    }
    LiberaCabecalho();
    return total;
  }

  void AnexaNaCarga() {
    if (!anuncio->Armado()) Anuncia("carga");  // a zap or reindex in the middle concluded it
    loteCarga.insert(loteCarga.end(), reg.begin(), reg.end());
    ++total;
    recno = total;
    if (loteCarga.size() >= kTamanhoLoteCarga) DescarregaCarga();
  }

  // Writes the bulk appends still in memory.
  void DescarregaCarga() {
    if (loteCarga.empty()) return;
    const std::uint32_t quantos =
        static_cast<std::uint32_t>(loteCarga.size() / cab.tamanhoRegistro);
    const std::uint32_t primeiro = total - quantos + 1;
    loteCarga.push_back(dbf::kFimArquivo);
    Coberta([&] {
      EscreveNoArquivo(Posicao(primeiro), loteCarga.data(), loteCarga.size());
      if (chavesCarga)
        chavesCarga->Adiciona(loteCarga, primeiro, quantos);  // leaves a spent buffer
      loteCarga.clear();
      GravaContagemCabecalho(total);
    });
    anexou = true;
  }

  // Keeps every open tag current for a record that changed from `antes`
  // (null: a new record) to `depois`.
  void AtualizaIndices(const std::uint8_t* antes, const std::uint8_t* depois, std::uint32_t n) {
    bool mudouOrdem = false;
    for (TagCdx* tag : tags) {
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
      if (carga) {
        AnexaNaCarga();
        original = reg;
        fim = false;
        estado = Estado::Navegacao;
        return;
      }
      if (!tags.empty()) Anuncia("gravacao");
      std::uint32_t n = 0;
      try {
        Coberta([&] {
          n = Anexa();
          recno = n;
          fim = false;
          estado = Estado::Navegacao;
          AtualizaIndices(nullptr, reg.data(), n);
        });
      } catch (...) {
        if (n != 0) LiberaRegistro();  // Anexa released it when it failed itself
        throw;
      }
      LiberaRegistro();
      if (ordem && !cursor) PosicionaCursorEm(n);
    } else {
      // The record lock covers the index changes too: another station
      // could otherwise change the key in between.
      try {
        EscreveAlteracoes();
      } catch (...) {
        estado = Estado::Navegacao;
        LiberaRegistro();
        throw;
      }
      estado = Estado::Navegacao;
      LiberaRegistro();
    }
    original = reg;
  }

  // The edited record's changes, and its index keys, to the files.
  void EscreveAlteracoes() {
    if (reg == original) return;
    chavesCarga.reset();  // a load's gathered keys no longer match the file
    const auto afetados = ArquivosAfetados(original.data(), reg.data());
    const bool mudaChaves = std::find(afetados.begin(), afetados.end(), true) != afetados.end();
    if (mudaChaves) Anuncia("gravacao", afetados);
    Coberta([&] {
      EscreveNoArquivo(Posicao(recno), reg.data(), reg.size());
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
    try {
      lugar = nullptr;
      Dados().LeTudo(Posicao(n), reg.data(), reg.size());
      AtualizaBlocos(Posicao(n), reg.data(), reg.size());
    } catch (...) {
      arq->LiberaRegistro(n, this);
      throw;
    }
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
  void ReconstroiIndices() { ReconstroiTags(tags, cdxDaTag); }

  // `arquivoDaTag[i]` tells apart the index file of quais[i]: a repair also
  // rebuilds files this object did not open, whose tags are not in `tags`.
  void ReconstroiTags(const std::vector<TagCdx*>& quais,
                      const std::vector<std::size_t>& arquivoDaTag) {
    std::vector<ChavesReconstrucao> chaves;
    std::vector<const ExpressaoChave*> expressoes;
    for (TagCdx* tag : quais) {
      chaves.emplace_back(tag->TamanhoChave());
      chaves.back().Reserva(total);
      expressoes.push_back(&tag->Chave());
    }
    PercorreArquivo([&](std::uint32_t n, const std::uint8_t* r) {
      for (std::size_t i = 0; i < quais.size(); ++i) {
        if (quais[i]->Pertence(r)) chaves[i].Adiciona(expressoes[i]->Avalia(r), n);
      }
    });
    ReconstroiPorArquivo(quais, std::move(chaves), arquivoDaTag);
    for (auto& c : cdx) c->Sincroniza();
  }

  // A load starting on an empty table gathers its keys as it goes.
  void PreparaChavesCarga() {
    chavesCarga.reset();
    if (carga && total == 0 && !tags.empty()) {
      chavesCarga = std::make_unique<ChavesCarga>(tags, cdxDaTag, cab.tamanhoRegistro);
    }
  }

  // A file changed around the block cache (bulk steps in reparo.h).
  void ArquivoMudou() {
    arq->NovaGeracao();
    LimpaBlocos();
    dataGravada = true;
  }

  void Zap() {
    ExigeExclusiva("Zap");
    ExigeGravavel();
    Cancela();
    loteCarga.clear();
    Anuncia("zap");
    Coberta([&] {
      reparo::EsvaziaTabela(Dados(), cab, Hoje());
      ArquivoMudou();
      total = 0;
      PreparaChavesCarga();  // empty again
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
    chavesCarga.reset();  // the records are renumbered
    Anuncia("pack", {}, copia.filename().string());
    Coberta([&] {
      total = reparo::AplicaCopiaPack(Dados(), cab, copia, Hoje());
      ArquivoMudou();
      ReconstroiIndices();
    });
    ConcluiAnuncio();
    std::error_code ec;
    std::filesystem::remove(copia, ec);  // a copy left behind is overwritten by the next pack
    Primeiro();
  }

  // ------------------------------------------------------ open / close --

  void AbreIndices(Compartilhamento modo, const ListaPasta& pasta) {
    std::vector<std::string> lista = indicesDefinidos ? indices : IndicesCatalogados(nome);
    if (cab.CdxEstrutural()) {
      const std::string estrutural = nome + ".CDX";
      if (std::none_of(lista.begin(), lista.end(),
                       [&](const std::string& s) { return MesmoNome(s, estrutural); })) {
        lista.insert(lista.begin(), estrutural);
      }
    }
    for (const auto& arquivo : lista) {
      const auto c = pasta.Localiza(arquivo, ".cdx");
      if (c.empty()) {
        throw Erro(TipoErro::NaoEncontrado, "O índice " + arquivo + " da tabela " + nome +
                                                " não foi encontrado em " + amb.diretorio.string());
      }
      cdx.push_back(ArquivoCdx::Abre(c, cab.estrutura, modo, amb.acesso != Acesso::Gravacao));
      nomesCdx.push_back(c.filename().string());
      for (TagCdx* t : cdx.back()->Tags()) {
        tags.push_back(t);
        cdxDaTag.push_back(cdx.size() - 1);
        if (motivoSomenteLeitura.empty() && !t->MotivoSomenteLeitura().empty()) {
          motivoSomenteLeitura = "A tabela " + nome + " não pode ser alterada: o índice " +
                                 t->Nome() + " (" + c.filename().string() + ") " +
                                 t->MotivoSomenteLeitura();
        }
      }
    }
  }

  TagCdx* ProcuraTag(std::string_view t) const {
    for (TagCdx* tag : tags) {
      if (MesmoNome(tag->Nome(), t)) return tag;
    }
    throw Erro(TipoErro::NaoEncontrado,
               "O índice " + std::string(t) + " não está aberto na tabela " + nome);
  }

  void Abre(Compartilhamento modo) {
    if (Aberta()) {
      if (arq->Modo() == modo) return;
      throw Erro(TipoErro::Uso, "A tabela " + nome + " já está aberta em outro modo");
    }
    if (nome.empty()) throw Erro(TipoErro::Uso, "Tabela sem nome");
    const ListaPasta pasta(amb.diretorio);
    const auto c = pasta.Localiza(nome, ".dbf");
    if (c.empty()) {
      throw Erro(TipoErro::NaoEncontrado,
                 "A tabela " + nome + " não foi encontrada em " + amb.diretorio.string());
    }
    caminho = c.string();
    try {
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
          BloqueiaCabecalho();
        } else {
          LiberaCabecalho();
        }
      });
      lugar = nullptr;
      reg = cab.RegistroVazio();
      original = reg;
      LimpaBlocos();
      geracaoBlocos = arq->Geracao();
      AbreIndices(modo, pasta);
      if (amb.acesso == Acesso::Gravacao && amb.reparaAoAbrir) Repara();
      const std::uint32_t noArquivo = RegistrosPeloTamanho();
      if (cab.registros > noArquivo) {
        throw Erro(TipoErro::Corrupcao, "Tabela " + caminho + " truncada: o cabeçalho indica " +
                                            std::to_string(cab.registros) +
                                            " registros e o arquivo tem " +
                                            std::to_string(noArquivo));
      }
      if (amb.acesso == Acesso::Leitura) RecusaSePrecisaReparo();
      // Exclusive: the header is the truth (without the repair, bytes past
      // it are left-overs of an interrupted append). Shared: the file size,
      // as others append.
      total = modo == Compartilhamento::Exclusivo ? cab.registros : noArquivo;
      ordem = nomeOrdem.empty() ? nullptr : ProcuraTag(nomeOrdem);
      Primeiro();
    } catch (...) {
      Libera();
      throw;
    }
  }

  // ------------------------------------------------------------ repair --

  // Reading only: a table that a repair would change is not read as it is
  // (its records may be misaligned, or its indexes miss keys). An append
  // under way at another station is waited for before the header is
  // believed.
  void RecusaSePrecisaReparo() {
    std::string falta = cab.ProblemaTamanhoCabecalho();
    if (falta.empty()) {
      falta = reparo::DivergenciaContagem(Dados(), cab);
      if (!falta.empty() && !Exclusiva()) {
        arq->EsperaCabecalhoLivre(posicoes.cabecalho);
        falta = reparo::DivergenciaContagem(Dados(), cab);
      }
    }
    if (falta.empty()) {
      const auto mortas = IntencoesVistas(caminho);
      if (!mortas.empty()) {
        falta = "gravação interrompida do processo " + mortas.front().processo + " (" +
                mortas.front().operacao + " iniciada em " + mortas.front().inicio + ")";
      }
    }
    if (!falta.empty()) {
      throw Erro(TipoErro::Corrupcao,
                 "A tabela " + caminho + " precisa de reparo antes de ser lida: " + falta);
    }
  }

  void RegistraReparo(const std::string& linha) const {
    if (amb.registraReparo) {
      amb.registraReparo(linha);
    } else {
      RegistroExcecoes::Escreve("Reparo", "Tabela::Abre " + nome, linha, "");
    }
  }

  // Shared tables: the file lock keeps other stations from editing while
  // indexes are rebuilt (the header lock keeps appends out). It never
  // waits, so it is tried until kEsperaReparo has passed.
  bool TravaArquivoParaReparo() {
    if (Exclusiva()) return false;
    const auto limite = std::chrono::steady_clock::now() + kEsperaReparo;
    while (!arq->BloqueiaArquivo(posicoes.inicioArquivo, posicoes.tamanhoArquivo)) {
      if (std::chrono::steady_clock::now() > limite) {
        throw Erro(TipoErro::Bloqueio,
                   "A tabela " + nome +
                       " precisa de reparo após uma gravação interrompida e outro usuário "
                       "está com registros bloqueados; tente novamente");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // Marks in `refazer` every index file on which record `n` is missing.
  void MarcaChavesAusentes(std::uint32_t n, std::vector<bool>& refazer) {
    std::vector<std::uint8_t> r(cab.tamanhoRegistro);
    LeRegistro(n, r.data());
    for (std::size_t i = 0; i < tags.size(); ++i) {
      TagCdx* tag = tags[i];
      if (refazer[cdxDaTag[i]] || !tag->MotivoSomenteLeitura().empty() || !tag->Pertence(r.data()))
        continue;
      const std::string chave = tag->Chave().Avalia(r.data());
      bool achou = false;
      for (auto c = tag->Posiciona(chave); !achou && !c->Fim() && c->Atual().chave == chave;
           c->Proximo()) {
        achou = tag->Unica() || c->Atual().recno == n;
      }
      if (!achou) refazer[cdxDaTag[i]] = true;
    }
  }

  // What a killed writer left behind (intencao.h), put right before the
  // table is used: bulk operations finished, the header count raised to the
  // records written, and the index files it may have left half-changed
  // rebuilt in one sorted pass each.
  void Repara() {
    std::vector<Pendencia> pendencias = IntencoesAbandonadas(caminho);
    if (pendencias.empty() && !reparo::ContagemDivergente(Dados(), cab)) {
      if (std::filesystem::exists(CaminhoIntencoes(caminho))) {
        BloqueiaCabecalho();
        try {
          RemoveIntencoesVazias(caminho);
        } catch (...) {
          LiberaCabecalho();
          throw;
        }
        LiberaCabecalho();
      }
      return;
    }
    BloqueiaCabecalho();
    bool travouArquivo = false;
    try {
      if (!pendencias.empty()) travouArquivo = TravaArquivoParaReparo();
      std::vector<std::string> linhas;
      std::vector<bool> refazer(cdx.size(), false);
      // Index files a dead writer named that this object did not open.
      std::vector<std::unique_ptr<ArquivoCdx>> outros;
      const auto pasta = std::filesystem::path(caminho).parent_path();
      for (const auto& p : pendencias) {
        const Intencao& i = p.Dados();
        const std::string quem =
            " (processo " + i.processo + ", " + i.operacao + " iniciada em " + i.inicio + ")";
        if (i.operacao == "zap") {
          reparo::EsvaziaTabela(Dados(), cab, Hoje());
          linhas.push_back("Tabela " + nome + ": zap interrompido concluído" + quem);
        }
        if (i.operacao == "pack" && !i.copia.empty() && std::filesystem::exists(pasta / i.copia)) {
          reparo::AplicaCopiaPack(Dados(), cab, pasta / i.copia, Hoje());
          linhas.push_back("Tabela " + nome + ": pack interrompido concluído" + quem);
        }
        if (i.indices.empty()) std::fill(refazer.begin(), refazer.end(), true);
        for (const auto& arquivo : i.indices) {
          const auto aberto =
              std::find_if(nomesCdx.begin(), nomesCdx.end(),
                           [&](const std::string& n) { return MesmoNome(n, arquivo); });
          if (aberto != nomesCdx.end()) {
            refazer[static_cast<std::size_t>(aberto - nomesCdx.begin())] = true;
            continue;
          }
          const auto c = LocalizaArquivo(pasta, arquivo, ".cdx");
          if (!c.empty()) outros.push_back(ArquivoCdx::Abre(c, cab.estrutura, arq->Modo()));
        }
        linhas.push_back("Tabela " + nome + ": gravação interrompida encontrada" + quem);
      }
      if (!pendencias.empty()) ArquivoMudou();
      std::uint8_t fixo[dbf::kTamanhoCabecalhoFixo];
      Dados().LeTudo(0, fixo, sizeof fixo);
      // Whole records after the header count: the indexes must hold them
      // too. Looked at before the count changes, so that a repair that
      // cannot get its locks leaves the next open the same clue.
      for (std::uint32_t n = dbf::Cabecalho::ContagemDeclarada(fixo) + 1,
                         inteiros = RegistrosPeloTamanho();
           n <= inteiros; ++n) {
        MarcaChavesAusentes(n, refazer);
      }
      if (!travouArquivo && std::find(refazer.begin(), refazer.end(), true) != refazer.end()) {
        travouArquivo = TravaArquivoParaReparo();
      }
      if (const auto ajuste = reparo::AcertaContagem(Dados(), cab, Hoje())) {
        ArquivoMudou();
        if (ajuste->bytesCortados > 0) {
          linhas.push_back("Tabela " + nome + ": registro incompleto no fim do arquivo removido (" +
                           std::to_string(ajuste->bytesCortados) + " bytes)");
        }
        if (ajuste->depois != ajuste->antes) {
          linhas.push_back("Tabela " + nome + ": contagem do cabeçalho corrigida de " +
                           std::to_string(ajuste->antes) + " para " +
                           std::to_string(ajuste->depois) + " registros");
        }
      }
      Dados().LeTudo(0, fixo, sizeof fixo);
      cab.registros = dbf::Cabecalho::ContagemDeclarada(fixo);
      std::vector<TagCdx*> alvos;
      std::vector<std::size_t> arquivoDoAlvo;
      std::vector<ArquivoCdx*> arquivos;
      for (std::size_t i = 0; i < cdx.size(); ++i) {
        if (refazer[i]) arquivos.push_back(cdx[i].get());
      }
      for (auto& o : outros) arquivos.push_back(o.get());
      for (std::size_t k = 0; k < arquivos.size(); ++k) {
        ArquivoCdx* a = arquivos[k];
        for (TagCdx* t : a->Tags()) {
          if (!t->MotivoSomenteLeitura().empty()) {
            throw Erro(TipoErro::Uso, "A tabela " + nome + " precisa de reparo e o índice " +
                                          a->Caminho().filename().string() +
                                          " não pode ser refeito: " + t->MotivoSomenteLeitura());
          }
          alvos.push_back(t);
          arquivoDoAlvo.push_back(k);
        }
      }
      if (!alvos.empty()) {
        total = std::min(cab.registros, RegistrosPeloTamanho());
        for (ArquivoCdx* a : arquivos) a->DescartaListaLivre();
        ReconstroiTags(alvos, arquivoDoAlvo);
        for (ArquivoCdx* a : arquivos) {
          a->Sincroniza();
          linhas.push_back("Tabela " + nome + ": índice " + a->Caminho().filename().string() +
                           " reconstruído");
        }
      }
      Dados().Sincroniza();
      for (auto& p : pendencias) {
        if (!p.Dados().copia.empty()) {
          std::error_code ec;
          std::filesystem::remove(pasta / p.Dados().copia, ec);
        }
        p.Resolve();
      }
      pendencias.clear();
      RemoveIntencoesVazias(caminho);
      for (const auto& l : linhas) RegistraReparo(l);
    } catch (...) {
      if (travouArquivo) arq->LiberaArquivo(posicoes.inicioArquivo, posicoes.tamanhoArquivo);
      LiberaCabecalho();
      throw;
    }
    if (travouArquivo) arq->LiberaArquivo(posicoes.inicioArquivo, posicoes.tamanhoArquivo);
    LiberaCabecalho();
  }

  // Shared tables: the end-of-file mark after the last record, which other
  // programs' shared appends may have left out.
  void MarcaFimDoArquivo() {
    if (Exclusiva() || !anexou) return;
    BloqueiaCabecalho();
    try {
      const std::uint64_t tamanho = Dados().Tamanho();
      if (tamanho >= cab.tamanhoCabecalho &&
          (tamanho - cab.tamanhoCabecalho) % cab.tamanhoRegistro == 0) {
        const std::uint8_t fimArquivo = dbf::kFimArquivo;
        EscreveNoArquivo(tamanho, &fimArquivo, 1);
      }
    } catch (...) {
      LiberaCabecalho();
      throw;
    }
    LiberaCabecalho();
  }

  void Libera() {
    if (anuncio) anuncio->Abandona();
    anuncio.reset();
    cursor.reset();
    ordem = nullptr;
    tags.clear();
    cdxDaTag.clear();
    nomesCdx.clear();
    cdx.clear();
    if (arq) arq->LiberaTudo(this);
    arq.reset();
    LimpaBlocos();
    loteCarga.clear();
    loteCarga.shrink_to_fit();
    chavesCarga.reset();
    motivoSomenteLeitura.clear();
    estado = Estado::Navegacao;
    carga = false;
    anexou = false;
    dataGravada = false;
    fim = true;
    recno = 0;
    total = 0;
  }

  void Fecha() {
    if (!Aberta()) return;
    try {
      Cancela();
      if (carga) TerminaCarga();
      MarcaFimDoArquivo();
      ConcluiAnuncio();
    } catch (...) {
      Libera();
      throw;
    }
    Libera();
  }

  void IniciaCarga() {
    ExigeExclusiva("A carga em massa");
    ExigeGravavel();
    Confirma();
    Anuncia("carga");
    carga = true;
    PreparaChavesCarga();
  }

  void TerminaCarga() {
    if (!carga) return;
    Confirma();
    carga = false;
    DescarregaCarga();
    Coberta([&] {
      if (std::unique_ptr<ChavesCarga> chaves = std::move(chavesCarga)) {
        chaves->Reconstroi();
        for (auto& c : cdx) c->Sincroniza();
      } else {
        ReconstroiIndices();
      }
    });
    ConcluiAnuncio();
    if (ordem) cursor.reset();
    FicaNoFim();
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
  t.PercorreArquivo([&](std::uint32_t, const std::uint8_t* r) { vivos += t.Apagado(r) ? 0 : 1; });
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
    for (TagCdx* tag : t.tags) {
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
  return impl_->tags;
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
