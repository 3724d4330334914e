// Support for the window's tests: the offscreen application, a person who
// reads and confirms every message box, test settings files.
#pragma once

#include <QApplication>
#include <filesystem>
#include <string>
#include <vector>

class QTimer;

namespace kv::teste {

// The process's QApplication on the offscreen platform.
QApplication& AplicacaoOffscreen();

// While alive, confirms every modal message box as soon as it opens and
// keeps its text (line breaks as "\n").
class PessoaDeTeste {
 public:
  PessoaDeTeste();
  ~PessoaDeTeste();
  std::vector<std::string> mensagens;

 private:
  QTimer* timer_;
};

// Writes a kvgest.ini into `pasta` with [GERAL] CODEPAGE=850 (the
// fixtures), the hash of `senha` and `extra` lines appended.
std::filesystem::path EscreveIni(const std::filesystem::path& pasta, const std::string& senha,
                                 const std::string& extra = "");

// One hash per password per process: hashing is slow on purpose.
const std::string& HashDe(const std::string& senha);

}  // namespace kv::teste
