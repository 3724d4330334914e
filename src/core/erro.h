// The program's error type and the process-wide exception log.
//
// Every failure is raised as kv::Erro (or a library's own exception that a
// caller wraps). Constructing a kv::Erro captures where it was raised and the
// call stack, and writes an entry to the exception log when one is active, so
// even errors that a run catches and handles itself are on record.
#pragma once

#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <string>

namespace kv {

enum class TipoErro {
  NaoEncontrado,  // a file, table, field or row that is not there
  Corrupcao,      // bytes on disk that break the format
  Io,             // the operating system refused a read or write
  Bloqueio,       // a lock or exclusive open held by someone else
  Sintaxe,        // a statement or expression we cannot parse
  Servidor,       // an SQL server's or client library's error
  Configuracao,   // a setting that is missing or wrong
  Uso,            // a call the object's state does not allow: a fault of the program
  Recusa,         // a business rule, or the data's own state, refuses the request
  Conversao,      // a text that is not a number or date
};

const char* NomeTipoErro(TipoErro tipo);

class Erro : public std::runtime_error {
 public:
  Erro(TipoErro tipo, const std::string& mensagem,
       std::source_location onde = std::source_location::current());

  TipoErro Tipo() const { return tipo_; }
  // "file:line (function)" of the throw site.
  const std::string& Onde() const { return onde_; }
  const std::string& Pilha() const { return pilha_; }

 private:
  TipoErro tipo_;
  std::string onde_;
  std::string pilha_;
};

// The exception log: newest entry on top, set aside as "<name>.1" past 1 MB.
// Inactive until Ativa is called (the program activates it with
// "KvLogErro_VIDEZAR" in the current directory; tests: a temporary file).
class RegistroExcecoes {
 public:
  static void Ativa(const std::filesystem::path& arquivo);
  static void Desativa();
  static bool Ativo();

  // Adds an entry for an exception that is not a kv::Erro (those log
  // themselves when raised). `onde` says where it was caught.
  static void Registra(const std::exception& e, const std::string& onde);

  // Writes one entry at the top of the log. Never throws: a log that cannot
  // be written must not hide the error being logged.
  static void Escreve(const std::string& classe, const std::string& onde,
                      const std::string& mensagem, const std::string& pilha);

  // While one lives on a thread, a Bloqueio raised on that thread is an
  // expected condition (whoever raised it waits and tries again) and is
  // not logged; the one given up on is raised again, and logged, after.
  class BloqueioEsperado {
   public:
    BloqueioEsperado();
    ~BloqueioEsperado();
    BloqueioEsperado(const BloqueioEsperado&) = delete;
    BloqueioEsperado& operator=(const BloqueioEsperado&) = delete;
    static bool Ativo();
  };
};

// The call stack of the caller, one frame per line (empty where no
// stack-trace support is built in).
std::string PilhaAtual();

}  // namespace kv
