// Made-up Brazilian names, documents and codes for demo data, drawn from a
// seeded generator so that the same seed gives the same data everywhere:
// std::mt19937_64 gives the same sequence with every standard library, and
// the draws use plain modulo rather than a library distribution, whose
// results may differ between libraries.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kv::xbase {

class Sorteio {
 public:
  explicit Sorteio(std::uint64_t semente) : g_(semente) {}

  std::uint64_t Abaixo(std::uint64_t n) { return n == 0 ? 0 : g_() % n; }  // [0, n)
  int Entre(int a, int b) {
    return a + static_cast<int>(Abaixo(static_cast<std::uint64_t>(b - a + 1)));
  }
  bool Chance(int porCento) { return Abaixo(100) < static_cast<std::uint64_t>(porCento); }
  template <class T>
  const T& Um(const std::vector<T>& v) {
    return v[Abaixo(v.size())];
  }

 private:
  std::mt19937_64 g_;
};

// A seed for one purpose, so that adding draws to one table does not change
// another's data.
std::uint64_t SementeDe(std::uint64_t semente, std::uint64_t proposito, std::uint64_t extra = 0);

std::string NomePessoa(Sorteio& s);    // "MARCELO ASSUNÇÃO ARAÚJO"
std::string NomeEmpresa(Sorteio& s);   // "TRANSPORTADORA SÃO JORGE LTDA"
std::string NomeFantasia(Sorteio& s);  // "AUTO PEÇAS BOA VIAGEM"
std::string Cidade(Sorteio& s);        // "RIBEIRÃO PRETO"
std::string Cpf(Sorteio& s);           // "954.860.686-03", valid check digits
std::string Cnpj(Sorteio& s);          // "07.704.216/0001-70", valid check digits
std::string Ean13(Sorteio& s);         // "7891234567895", valid check digit
std::string Telefone(Sorteio& s);      // "(16) 99191-5600"
std::string Observacao(Sorteio& s);    // a remark of an order, often empty
std::string Usuario(Sorteio& s);       // an ERP user name

// A product of a tyre and auto-parts business.
struct ProdutoDemo {
  std::string descricao;
  std::string unidade;  // SIESTUNI code
  std::string grupo;    // SIGRUPO code
  double preco;         // typical price
};
ProdutoDemo Produto(Sorteio& s);

}  // namespace kv::xbase
