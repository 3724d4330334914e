/*
 * Draws made-up but plausible Brazilian demo values (people and company names, cities, notes, user
 * names, CPF and CNPJ numbers with valid check digits, EAN-13 codes, mobile numbers and tire-shop
 * products) from fixed word lists. Every public function takes the caller's Sorteio and draws from
 * it in a fixed order, so the same Sorteio state always yields the same values. SementeDe is
 * separate: it mixes a base seed, a purpose and an extra value into a new seed, so that each use
 * can get its own independent sequence.
 */
#include "demo/nomes_demo.h"

#include <initializer_list>

namespace kv::xbase {
namespace {

const std::vector<std::string> kPrenomes = {
    "ANA",   "ANTÔNIO",  "BEATRIZ",   "CARLOS",    "CÉLIA",  "CONCEIÇÃO", "DÉBORA",   "EDUARDO",
    "FÁBIO", "FERNANDA", "FRANCISCO", "GABRIEL",   "HELENA", "INÊS",      "JOÃO",     "JOSÉ",
    "JÚLIA", "LÚCIA",    "LUÍS",      "MARCELO",   "MARIA",  "MÁRCIA",    "MÔNICA",   "PATRÍCIA",
    "PAULO", "RAIMUNDO", "RENATA",    "SEBASTIÃO", "SÉRGIO", "TÂNIA",     "VINÍCIUS", "VITÓRIA"};

const std::vector<std::string> kSobrenomes = {
    "ALMEIDA",   "ALVES",   "ARAÚJO",    "ASSUNÇÃO", "BARBOSA", "BRAGANÇA", "CARVALHO",
    "CONCEIÇÃO", "COSTA",   "FALCÃO",    "FERREIRA", "GALVÃO",  "GOMES",    "GUIMARÃES",
    "LEÃO",      "LIMA",    "MAGALHÃES", "MARQUES",  "MOREIRA", "NOGUEIRA", "NUNES",
    "PEREIRA",   "RIBEIRO", "ROMÃO",     "SANTANA",  "SIMÕES",  "SOUZA",    "VIEIRA"};

const std::vector<std::string> kRamos = {"TRANSPORTADORA",    "AUTO PEÇAS",    "BORRACHARIA",
                                         "COMÉRCIO DE PNEUS", "DISTRIBUIDORA", "AGROPECUÁRIA",
                                         "LOGÍSTICA",         "MECÂNICA",      "FROTAS",
                                         "RECAPADORA",        "VIAÇÃO"};

const std::vector<std::string> kTermos = {
    "SÃO JORGE", "BOA VIAGEM", "ITAÚNA", "PARAÍSO",          "ESTRELA",  "CAMPEÃ", "TRÊS IRMÃOS",
    "PIONEIRA",  "RODOVIÁRIA", "SERTÃO", "CORAÇÃO DE MARIA", "NOVA ERA", "IGUAÇU"};

// LTDA has two of the five entries, so any draw by position picks it more often than each other
// suffix.
const std::vector<std::string> kSufixos = {"LTDA", "LTDA", "LTDA ME", "EIRELI", "S.A."};

const std::vector<std::string> kCidades = {"RIBEIRÃO PRETO",
                                           "UBERLÂNDIA",
                                           "MARINGÁ",
                                           "LONDRINA",
                                           "SÃO JOSÉ DO RIO PRETO",
                                           "JUNDIAÍ",
                                           "GOIÂNIA",
                                           "CUIABÁ",
                                           "FLORIANÓPOLIS",
                                           "BELÉM",
                                           "SÃO PAULO",
                                           "VITÓRIA DA CONQUISTA",
                                           "ARAÇATUBA",
                                           "PRESIDENTE PRUDENTE",
                                           "MACEIÓ",
                                           "TERESINA",
                                           "CHAPECÓ",
                                           "IJUÍ"};

const std::vector<std::string> kObservacoes = {"CONFERIR MEDIDAS ANTES DO ENVIO",
                                               "PAGAMENTO VIA BOLETO - NÃO ACEITA CHEQUE",
                                               "ENTREGAR PELA MANHÃ",
                                               "CLIENTE RETIRA NO BALCÃO",
                                               "LIGAR ANTES DE ENTREGAR",
                                               "URGENTE - CAMINHÃO PARADO",
                                               "PEDIDO Nº 4521 DO CLIENTE",
                                               "ENTREGA NA FILIAL DE SÃO JOSÉ",
                                               "NÃO ENTREGAR ÀS SEXTAS"};

const std::vector<std::string> kUsuarios = {"ADMIN",  "MARIA",  "JOAO",
                                            "CAIXA1", "VENDAS", "GERÊNCIA"};

const std::vector<std::string> kMarcas = {"MICHELIN",    "PIRELLI", "GOODYEAR", "BRIDGESTONE",
                                          "CONTINENTAL", "DUNLOP",  "XBRI"};
const std::vector<std::string> kModelos = {"PRIMACY 4",    "CINTURATO P1", "ASSURANCE", "TURANZA",
                                           "POWERCONTACT", "SP TOURING",   "FASTWAY"};
const std::vector<std::string> kMedidasPasseio = {"175/70 R13", "185/65 R14", "195/55 R15",
                                                  "205/55 R16", "215/50 R17", "225/45 R17"};
const std::vector<std::string> kMedidasCarga = {"275/80 R22.5", "295/80 R22.5", "215/75 R17.5",
                                                "1000-20",      "900-20",       "750-16"};

const std::vector<std::string> kViscosidades = {"5W30", "10W40", "15W40", "20W50"};
const std::vector<std::string> kValvulas = {"TR-13", "TR-15", "TR-413", "TR-618", "TR-78"};

// One draw per digit, appended left to right; n of zero or less gives an empty string.
std::string Digitos(Sorteio& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += static_cast<char>('0' + s.Abaixo(10));
  return r;
}

// Check digit of the mod-11 family of Brazilian documents.
char DigitoMod11(const std::string& d, const std::vector<int>& pesos) {
  // The weights line up with the digits from the left, so pesos must be at least as long as d. A
  // remainder of 0 or 1 gives digit 0, otherwise 11 minus the remainder: a sum of 100 (remainder
  // 1) gives '0', and 105 (remainder 6) gives '5'.
  int soma = 0;
  for (std::size_t i = 0; i < d.size(); ++i) soma += (d[i] - '0') * pesos[i];
  const int resto = soma % 11;
  return static_cast<char>('0' + (resto < 2 ? 0 : 11 - resto));
}

std::string Junta(std::initializer_list<std::string> partes) {
  std::string r;
  // Parts are joined with single spaces. While the result is still empty no space is added, so a
  // leading empty part leaves no leading space, but an empty part after that still adds one.
  for (const auto& p : partes) r += (r.empty() ? "" : " ") + p;
  return r;
}

}  // namespace

std::uint64_t SementeDe(std::uint64_t semente, std::uint64_t proposito, std::uint64_t extra) {
  // SplitMix64 steps: nearby inputs give unrelated seeds.
  std::uint64_t z = semente * 0x9E3779B97F4A7C15ULL + proposito * 0xBF58476D1CE4E5B9ULL +
                    extra * 0x94D049BB133111EBULL;
  // The arithmetic is on unsigned 64-bit values, so overflow wraps modulo 2^64 and is well
  // defined. Each input has its own multiplier above, so changing only the purpose or the extra
  // value still changes the seed.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::string NomePessoa(Sorteio& s) {
  std::string n = Junta({s.Um(kPrenomes), s.Um(kSobrenomes)});
  // A second surname is added only when this draw passes; otherwise the name is a first name and
  // one surname.
  if (s.Chance(60)) n += " " + s.Um(kSobrenomes);
  return n;
}

std::string NomeEmpresa(Sorteio& s) {
  // Gives either "SURNAME & SURNAME SUFFIX" (for example "COSTA & LIMA LTDA") or "BRANCH TERM
  // SUFFIX".
  if (s.Chance(30)) return Junta({s.Um(kSobrenomes), "&", s.Um(kSobrenomes), s.Um(kSufixos)});
  return Junta({s.Um(kRamos), s.Um(kTermos), s.Um(kSufixos)});
}

std::string NomeFantasia(Sorteio& s) { return Junta({s.Um(kRamos), s.Um(kTermos)}); }

std::string Cidade(Sorteio& s) { return s.Um(kCidades); }

std::string Cpf(Sorteio& s) {
  // There are nine random digits, then two check digits. The first uses weights 10 down to 2 over
  // the nine digits. The second uses weights 11 down to 2 over ten digits, including the first
  // check digit. The result is formatted as ddd.ddd.ddd-dd.
  std::string d = Digitos(s, 9);
  d += DigitoMod11(d, {10, 9, 8, 7, 6, 5, 4, 3, 2});
  d += DigitoMod11(d, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2});
  return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9, 2);
}

std::string Cnpj(Sorteio& s) {
  // Eight random digits are followed by the fixed "0001", giving twelve digits that take two
  // mod-11 check digits, the second also weighing the first. The output has the form
  // dd.ddd.ddd/0001-dd.
  std::string d = Digitos(s, 8) + "0001";
  d += DigitoMod11(d, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  d += DigitoMod11(d, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" +
         d.substr(12, 2);
}

std::string Ean13(Sorteio& s) {
  std::string d = "789" + Digitos(s, 9);
  int soma = 0;
  // Digits at even positions from the left weigh 1 and odd positions weigh 3. The outer % 10 turns
  // a sum ending in 0 into check digit 0 instead of 10: a sum of 87 gives 3, and 90 gives 0.
  for (std::size_t i = 0; i < d.size(); ++i) soma += (d[i] - '0') * (i % 2 ? 3 : 1);
  d += static_cast<char>('0' + (10 - soma % 10) % 10);
  return d;
}

std::string Telefone(Sorteio& s) {
  // The area code and prefix are drawn in separate statements because the order in which the
  // operands of + are evaluated is unspecified. Only one draw is left in the return expression, so
  // the draw order is fixed. The result looks like "(DD) 9XXXX-XXXX".
  const std::string ddd = std::to_string(s.Entre(11, 99));
  const std::string prefixo = Digitos(s, 4);
  return "(" + ddd + ") 9" + prefixo + "-" + Digitos(s, 4);
}

// When the draw fails the note is empty, so callers must accept a blank observation.
std::string Observacao(Sorteio& s) { return s.Chance(40) ? s.Um(kObservacoes) : ""; }

std::string Usuario(Sorteio& s) { return s.Um(kUsuarios); }

ProdutoDemo Produto(Sorteio& s) {
  // Braced lists are evaluated left to right, so the draws keep their order
  // on every compiler.
  switch (s.Abaixo(9)) {
    case 0:
    case 1:
      return {Junta({"PNEU", s.Um(kMedidasPasseio), s.Um(kMarcas), s.Um(kModelos)}), "PC", "0001",
              static_cast<double>(s.Entre(280, 950))};
    case 2:
    case 3:
      return {
          Junta({"PNEU", s.Um(kMedidasCarga), s.Um(kMarcas), s.Chance(50) ? "BORRACHUDO" : "LISO"}),
          "PC", "0002", static_cast<double>(s.Entre(1400, 3200))};
    case 4:
      return {Junta({"RECAPAGEM", s.Um(kMedidasCarga), s.Chance(50) ? "TRAÇÃO" : "DIRECIONAL"}),
              "SV", "0005", static_cast<double>(s.Entre(350, 900))};
    case 5:
      return {Junta({"CÂMARA DE AR", s.Um(kMedidasCarga)}), "UN", "0003",
              static_cast<double>(s.Entre(60, 240))};
    case 6:
      return {Junta({"ÓLEO LUBRIFICANTE", s.Um(kViscosidades), "1L"}), "LT", "0007",
              static_cast<double>(s.Entre(25, 80))};
    case 7:
      return {Junta({"VÁLVULA", s.Um(kValvulas)}), "UN", "0006",
              static_cast<double>(s.Entre(8, 40))};
    default:
      // Rim protectors take a size from 15 to 24 as text, so the description varies without a word
      // list.
      return {Junta({"PROTETOR ARO", std::to_string(s.Entre(15, 24))}), "JG", "0004",
              static_cast<double>(s.Entre(20, 60))};
  }
}

}  // namespace kv::xbase
