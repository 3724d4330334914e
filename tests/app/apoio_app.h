// Support for the window's tests: the offscreen application, a person who
// reads and confirms every message box, test settings files.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apoio/bancos_teste.h"
#include "apoio/ini_teste.h"
#include "apoio/pasta_temporaria.h"

class QTimer;

namespace kv::teste {

// The process's QApplication on the offscreen platform.
QApplication& AplicacaoOffscreen();

// While alive, confirms every modal message box as soon as it opens and
// keeps its text (line breaks as "\n") and icon.
class PessoaDeTeste {
 public:
  PessoaDeTeste();
  ~PessoaDeTeste();
  std::vector<std::string> mensagens;
  std::vector<QMessageBox::Icon> icones;
  // Called with each box before it is confirmed (to look at it); may be empty.
  std::function<void(QMessageBox&)> aoVer;

 private:
  QTimer* timer_;
};

// A station to start: a copy of the ERP fixture tables whose DADOSSIS names
// a fresh web database on the private MariaDB, and a folder for its
// kvgest.ini.
class EstacaoTeste {
 public:
  explicit EstacaoTeste(BancoWebTeste::Esquema esquema = BancoWebTeste::Esquema::Instalacao);

  // kvgest.ini reaching the web database over the test server's socket.
  std::filesystem::path Ini(const std::string& senha, const std::string& geral = "",
                            const std::string& outras = "");
  void DefineDadosSis(const std::string& campo, const std::string& valor);
  void AdicionaVendedor(const std::string& codigo, const std::string& nome);
  std::uint32_t RegistrosFisicosVendedor() const;

  PastaTemporaria dados;
  PastaTemporaria config;
  BancoWebTeste web;
};

}  // namespace kv::teste
