/*
 * Turns the argument list into an Argumentos. An empty list or a lone help flag keeps Ajuda, and a
 * lone --gera-senha gives GeraSenha. Otherwise options are read until the first argument not
 * starting with "--", and every later argument is positional. --executa switches the action from
 * Janela to Executa. Each error throws kv::Erro of type Uso through ErroUso.
 */
#include "app/argumentos.h"

#include "core/erro.h"

namespace kv {
namespace {

[[noreturn]] void ErroUso(const std::string& texto) { throw Erro(TipoErro::Uso, texto); }

// The digit and length checks run before stol, so stol cannot throw. "000012" gives 12, and the
// largest value 999999 fits an int32.
std::int32_t NumeroMapa(const std::string& texto) {
  // A whole number of at most 6 digits, as the map edits take it.
  if (texto.empty() || texto.size() > 6 ||
      texto.find_first_not_of("0123456789") != std::string::npos) {
    ErroUso("--mapa espera um número inteiro de até 6 dígitos: " + texto);
  }
  return static_cast<std::int32_t>(std::stol(texto));
}

void LeMarcas(const std::string& lista, std::vector<Caixa>& marcas) {
  size_t inicio = 0;
  // Using <= lets the last piece after a comma be read. "cEstados,cProdutos" (18 characters)
  // yields "cEstados", then "cProdutos" with find at npos clamped to 18, then inicio becomes 19
  // and the loop stops. An empty list or a trailing comma passes an empty name to CaixaDeNome.
  while (inicio <= lista.size()) {
    const size_t fim = std::min(lista.find(',', inicio), lista.size());
    const std::string nome = lista.substr(inicio, fim - inicio);
    const auto caixa = CaixaDeNome(nome);
    if (!caixa) ErroUso("--marca: caixa desconhecida: " + nome);
    marcas.push_back(*caixa);
    inicio = fim + 1;
  }
}

}  // namespace

Argumentos LeArgumentos(const std::vector<std::string>& args) {
  Argumentos a;
  if (args.empty()) return a;
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return a;
  if (args.size() == 1 && args[0] == "--gera-senha") {
    a.acao = Argumentos::Acao::GeraSenha;
    return a;
  }
  a.acao = Argumentos::Acao::Janela;
  std::vector<std::string> posicionais;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Consumes the next argument by advancing i, so the value is never examined as an option
    // itself.
    auto valor = [&]() -> const std::string& {
      if (i + 1 >= args.size()) ErroUso(arg + " espera um valor");
      return args[++i];
    };
    // After the first positional, even "--" arguments count as parameters, so options must come
    // before DIR. rfind at 0 is a prefix test.
    if (!posicionais.empty() || arg.rfind("--", 0) != 0) {
      posicionais.push_back(arg);
    } else if (arg == "--executa") {
      const std::string& nome = valor();
      a.rotina = RotinaDeNome(nome);
      if (!a.rotina) ErroUso("--executa: rotina desconhecida: " + nome);
      a.acao = Argumentos::Acao::Executa;
    } else if (arg == "--ini") {
      a.ini = valor();
    } else if (arg == "--mapa") {
      a.mapas.push_back(NumeroMapa(valor()));
      // Checked after the push, so a fourth --mapa is what fails.
      if (a.mapas.size() > 3) ErroUso("--mapa: no máximo três mapas");
    } else if (arg == "--marca") {
      LeMarcas(valor(), a.marcas);
    } else {
      ErroUso("opção desconhecida: " + arg);
    }
  }
  if (a.acao == Argumentos::Acao::Janela && (!a.mapas.empty() || !a.marcas.empty())) {
    ErroUso("--mapa e --marca só valem com --executa");
  }
  // Runs before the count check so that the message names the extra parameter. In window mode
  // extra parameters are simply dropped.
  if (a.acao == Argumentos::Acao::Executa && posicionais.size() > 3) {
    ErroUso("parâmetros demais: " + posicionais[3]);
  }
  if (a.acao == Argumentos::Acao::Executa && posicionais.size() != 3) {
    ErroUso("--executa espera DIR USUARIO SENHA");
  }
  // As the ERP starts the window, parameters after the third are not read.
  // The ERP may pass fewer parameters; the start-up reports what is missing.
  if (posicionais.size() > 0) a.parametros.diretorio = posicionais[0];
  if (posicionais.size() > 1) a.parametros.usuario = posicionais[1];
  if (posicionais.size() > 2) a.parametros.senha = posicionais[2];
  return a;
}

std::string TextoUso() {
  return "Uso:\n"
         "  kvsinc [--ini ARQUIVO] DIRETORIO USUARIO SENHA\n"
         "      abre a janela (como o ERP chama o programa)\n"
         "  kvsinc --executa ROTINA [--ini ARQUIVO] [--mapa N]... [--marca CAIXA,...]\n"
         "         DIRETORIO USUARIO SENHA\n"
         "      faz a mesma partida sem janela e executa uma rotina\n"
         "      ROTINA: exporta-pedidos importa-clientes importa-tabelas consulta-lotes\n"
         "              importa-lote importa-coletas exporta-cadastros\n"
         "      --mapa preenche cxMapa1, cxMapa2, cxMapa3 nesta ordem\n"
         "      --marca marca as caixas: cClientes cClientesTodos cGrupoEmp cTabPrecos\n"
         "              cEstados cProdutos cCondPag cVendedores\n"
         "      saída: 0 sem erros, 1 a rotina mostrou mensagem ou registrou erro no diário,\n"
         "             2 nada executado (argumentos, partida, rotina de outra estação)\n"
         "  kvsinc --gera-senha\n"
         "      lê uma senha da entrada padrão e imprime a linha SENHA_ACESSO do kvgest.ini\n"
         "  kvsinc --help\n"
         "      esta ajuda\n"
         "kvgest.ini: ao lado do programa, ou o arquivo de --ini.\n";
}

}  // namespace kv
