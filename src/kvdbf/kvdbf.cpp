// kvdbf: the xBase engine from the command line, for support staff and for
// tests that need a second process.
//
//   kvdbf [options] dump FILE
//   kvdbf [options] check [--repair] DIR|FILE
//   kvdbf [options] append FILE FIELD=VALUE...
//   kvdbf [options] replace FILE RECNO FIELD=VALUE...
//   kvdbf [options] delete FILE RECNO
//   kvdbf [options] lock FILE RECNO SECONDS
//   kvdbf [options] exclusive FILE SECONDS
//   kvdbf [options] seek FILE TAG KEY
//   kvdbf [options] sql DIR "SELECT ..."
//   kvdbf [options] reindex|pack|zap FILE
//   kvdbf [options] gera DIR --tamanho small|large ...  (comando_gera.h)
//
// Options: --index T1,T2 (index files instead of the catalogue's; '' for
// none), --codepage 1252|850 (of the tables' text; 1252 by default).
//
// The commands that only look (dump, seek, sql, plain check) open every file
// for reading only and never change it: a table that needs a repair (a dead
// writer's intent, a header that does not match the file) is an error for
// dump, seek and sql, and a FAIL for check. `check --repair` repairs first
// ("REPAIR ..." lines; a repair that would lose data is refused) and then
// checks. The commands that write repair what a killed writer left in the
// tables they open (intencao.h) and say so on stderr. replace and append
// cut a text longer than its field and store characters outside the code
// page as '?', as xBase does, with a warning on stderr for each such field.
// Dates are written YYYYMMDD and numbers with '.'. Exit status 0 on success,
// 1 on failure (message on stderr), 2 on a wrong command line.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "core/erro.h"
#include "demo/comando_gera.h"
#include "stores/xbase/cdx.h"
#include "stores/xbase/dump.h"
#include "stores/xbase/sql_local.h"
#include "stores/xbase/tabela.h"
#include "stores/xbase/verificacao.h"

namespace kv::xbase {
namespace {

constexpr const char* kUso =
    "uso: kvdbf [--index T1,T2] [--codepage 1252|850] COMANDO ...\n"
    "  dump ARQUIVO | check [--repair] PASTA|ARQUIVO | append ARQUIVO CAMPO=VALOR...\n"
    "  replace ARQUIVO RECNO CAMPO=VALOR... | delete ARQUIVO RECNO\n"
    "  lock ARQUIVO RECNO SEGUNDOS | exclusive ARQUIVO SEGUNDOS\n"
    "  seek ARQUIVO TAG CHAVE | sql PASTA \"SELECT ...\" | reindex|pack|zap ARQUIVO\n"
    "  gera PASTA --tamanho small|large [--semente N] [--vendedor N] [--banco-web NOME]\n"
    "  gera-davs PASTA QUANTIDADE --vendedor N [--tamanho small|large] [--semente N] [--rodada "
    "N]\n";

struct UsoErrado {};

struct Opcoes {
  std::optional<std::vector<std::string>> indices;
  CodePage codePage = CodePage::Cp1252;
  bool repara = false;            // check --repair
  std::vector<std::string> args;  // command and its arguments
};

std::vector<std::string> Separa(const std::string& s) {
  std::vector<std::string> r;
  std::size_t i = 0;
  while (i <= s.size() && !s.empty()) {
    const auto j = s.find(',', i);
    r.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return r;
}

Opcoes LeOpcoes(int argc, char** argv) {
  Opcoes o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto valor = [&](const std::string& nome) -> std::optional<std::string> {
      if (a == nome) {
        if (i + 1 >= argc) throw UsoErrado{};
        return std::string(argv[++i]);
      }
      if (a.rfind(nome + "=", 0) == 0) return a.substr(nome.size() + 1);
      return std::nullopt;
    };
    if (auto v = valor("--index")) {
      o.indices = Separa(*v);
    } else if (auto c = valor("--codepage")) {
      o.codePage = CodePageDeNome(*c);
    } else if (a == "--repair") {
      o.repara = true;
    } else {
      o.args.push_back(a);
    }
  }
  if (o.args.empty() || (o.repara && o.args[0] != "check")) throw UsoErrado{};
  return o;
}

std::uint32_t Numero(const std::string& s) {
  try {
    std::size_t fim = 0;
    const unsigned long v = std::stoul(s, &fim);
    if (fim != s.size()) throw UsoErrado{};
    return static_cast<std::uint32_t>(v);
  } catch (const std::logic_error&) {
    throw UsoErrado{};
  }
}

class Ferramenta {
 public:
  explicit Ferramenta(const Opcoes& o) : opcoes_(o) {
    amb_.codePage = o.codePage;
    amb_.regiao.separadorDecimal = '.';
    amb_.registraReparo = [](const std::string& linha) { std::cerr << "kvdbf: " << linha << '\n'; };
    // replace / append: what a field did not take as it was is warned of.
    amb_.registraAlteracao = [](const std::string& linha) {
      std::cerr << "kvdbf: aviso: " << linha << '\n';
    };
  }

  int Executa() {
    const auto& a = opcoes_.args;
    const std::string& cmd = a[0];
    auto exige = [&](std::size_t minimo, bool mais = false) {
      if (a.size() < minimo + 1 || (!mais && a.size() != minimo + 1)) throw UsoErrado{};
    };
    if (cmd == "dump") return exige(1), Dump(a[1]);
    if (cmd == "check") return exige(1), Verifica(a[1]);
    if (cmd == "append") return exige(2, true), Anexa(a[1], {a.begin() + 2, a.end()});
    if (cmd == "replace")
      return exige(3, true), Altera(a[1], Numero(a[2]), {a.begin() + 3, a.end()});
    if (cmd == "delete") return exige(2), Apaga(a[1], Numero(a[2]));
    if (cmd == "lock") return exige(3), Bloqueia(a[1], Numero(a[2]), Numero(a[3]));
    if (cmd == "exclusive") return exige(2), Exclusivo(a[1], Numero(a[2]));
    if (cmd == "seek") return exige(3), Busca(a[1], a[2], a[3]);
    if (cmd == "sql") return exige(2), Sql(a[1], a[2]);
    if (cmd == "reindex" || cmd == "pack" || cmd == "zap") return exige(1), Manutencao(cmd, a[1]);
    if (cmd == "gera" || cmd == "gera-davs") return ExecutaGera(a, opcoes_.codePage);
    throw UsoErrado{};
  }

 private:
  // The table of FILE (a path to a .dbf, extension optional).
  std::unique_ptr<Tabela> Prepara(const std::string& arquivo) {
    std::filesystem::path p(arquivo);
    amb_.diretorio = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    auto t = std::make_unique<Tabela>(amb_);
    t->DefineNome(p.filename().string());
    if (opcoes_.indices) t->DefineIndices(*opcoes_.indices);
    return t;
  }

  void VaiPara(Tabela& t, std::uint32_t recno) {
    if (!t.VaiPara(recno)) {
      throw Erro(TipoErro::NaoEncontrado, "O registro " + std::to_string(recno) + " da tabela " +
                                              t.Nome() + " não existe ou está apagado");
    }
  }

  void Atribui(Tabela& t, const std::vector<std::string>& pares) {
    for (const auto& par : pares) {
      const auto igual = par.find('=');
      if (igual == std::string::npos || igual == 0) throw UsoErrado{};
      t.DefineTexto(par.substr(0, igual), par.substr(igual + 1));
    }
  }

  int Dump(const std::string& arquivo) {
    amb_.ocultaApagados = false;
    amb_.acesso = Acesso::Leitura;
    auto t = Prepara(arquivo);
    if (!opcoes_.indices) t->DefineIndices({});
    t->Abre();
    EscreveDump(*t, std::cout);
    return 0;
  }

  int Verifica(const std::string& alvo) {
    amb_.ocultaApagados = false;
    amb_.acesso = opcoes_.repara ? Acesso::Gravacao : Acesso::Inspecao;
    if (opcoes_.repara)
      amb_.registraReparo = [](const std::string& linha) {
        std::cout << "REPAIR " << linha << '\n';
      };
    std::vector<std::filesystem::path> arquivos;
    if (std::filesystem::is_directory(alvo)) {
      for (const auto& e : std::filesystem::directory_iterator(alvo)) {
        std::string ext = e.path().extension().string();
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e.is_regular_file() && ext == ".dbf") arquivos.push_back(e.path());
      }
      std::sort(arquivos.begin(), arquivos.end());
    } else {
      arquivos.emplace_back(alvo);
    }
    bool ok = true;
    for (const auto& arq : arquivos) {
      auto t = Prepara(arq.string());
      try {
        t->Abre();
        const auto r = VerificaTabela(*t);
        for (const auto& l : r.linhas) std::cout << l << '\n';
        ok = ok && r.ok;
      } catch (const std::exception& e) {
        std::cout << "FAIL " << t->Nome() << ": " << e.what() << '\n';
        ok = false;
      }
    }
    return ok ? 0 : 1;
  }

  int Anexa(const std::string& arquivo, const std::vector<std::string>& pares) {
    auto t = Prepara(arquivo);
    t->Abre();
    t->Insere();
    try {
      Atribui(*t, pares);
    } catch (...) {
      t->Cancela();
      throw;
    }
    t->Grava();
    std::cout << t->Recno() << '\n';
    t->Fecha();
    return 0;
  }

  int Altera(const std::string& arquivo, std::uint32_t recno,
             const std::vector<std::string>& pares) {
    auto t = Prepara(arquivo);
    t->Abre();
    VaiPara(*t, recno);
    t->Edita();
    try {
      Atribui(*t, pares);
    } catch (...) {
      t->Cancela();
      throw;
    }
    t->Grava();
    t->Fecha();
    return 0;
  }

  int Apaga(const std::string& arquivo, std::uint32_t recno) {
    auto t = Prepara(arquivo);
    t->Abre();
    VaiPara(*t, recno);
    t->Apaga();
    t->Fecha();
    return 0;
  }

  int Bloqueia(const std::string& arquivo, std::uint32_t recno, std::uint32_t segundos) {
    auto t = Prepara(arquivo);
    t->Abre();
    VaiPara(*t, recno);
    t->Edita();
    std::cout << "LOCKED" << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(segundos));
    t->Cancela();
    t->Fecha();
    return 0;
  }

  int Exclusivo(const std::string& arquivo, std::uint32_t segundos) {
    auto t = Prepara(arquivo);
    t->AbreExclusivo();
    std::cout << "OPEN" << std::endl;
    std::this_thread::sleep_for(std::chrono::seconds(segundos));
    t->Fecha();
    return 0;
  }

  int Busca(const std::string& arquivo, const std::string& nomeTag, const std::string& chave) {
    amb_.ocultaApagados = false;
    amb_.acesso = Acesso::Leitura;
    auto t = Prepara(arquivo);
    t->Abre();
    t->DefineOrdem(nomeTag);
    TagCdx* tag = nullptr;
    for (TagCdx* x : t->Tags()) {
      if (MesmoNomeTag(x->Nome(), nomeTag)) tag = x;
    }
    std::string codificada;
    switch (tag->Chave().TipoResultado()) {
      case ExpressaoChave::Tipo::Numero:
        codificada = CodificaNumero(amb_.regiao.TextoParaNumero(chave));
        break;
      case ExpressaoChave::Tipo::Data:
        codificada =
            CodificaNumero(static_cast<double>(amb_.regiao.TextoParaData(chave).Juliano()));
        break;
      default:
        codificada = DeUtf8(chave, amb_.codePage);
    }
    if (t->Busca(codificada)) {
      std::cout << t->Recno() << '\n';
    } else {
      std::cout << "NOT FOUND\n";
    }
    return 0;
  }

  static bool MesmoNomeTag(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(a[i])) !=
          std::toupper(static_cast<unsigned char>(b[i])))
        return false;
    }
    return true;
  }

  int Sql(const std::string& pasta, const std::string& comando) {
    amb_.acesso = Acesso::Leitura;
    ConexaoLocal conexao(amb_);
    conexao.DefineCaminho(pasta);
    ConsultaLocal q(conexao);
    q.DefineTexto(comando);
    q.Abre();
    const auto& colunas = q.Colunas();
    for (std::size_t i = 0; i < colunas.size(); ++i) std::cout << (i ? "\t" : "") << colunas[i];
    std::cout << '\n';
    for (q.Primeiro(); !q.Fim(); q.Proximo()) {
      for (std::size_t i = 0; i < colunas.size(); ++i)
        std::cout << (i ? "\t" : "") << EscapaDump(q.Texto(colunas[i]));
      std::cout << '\n';
    }
    return 0;
  }

  int Manutencao(const std::string& cmd, const std::string& arquivo) {
    auto t = Prepara(arquivo);
    t->AbreExclusivo();
    if (cmd == "reindex") t->Reindexa();
    if (cmd == "pack") t->Pack();
    if (cmd == "zap") t->Zap();
    t->Fecha();
    return 0;
  }

  const Opcoes& opcoes_;
  Ambiente amb_;
};

}  // namespace
}  // namespace kv::xbase

int main(int argc, char** argv) {
  using namespace kv::xbase;
  try {
    const Opcoes o = LeOpcoes(argc, argv);
    return Ferramenta(o).Executa();
  } catch (const UsoErrado&) {
    std::cerr << kUso;
    return 2;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "kvdbf: " << e.what() << '\n';
    return 1;
  }
}
