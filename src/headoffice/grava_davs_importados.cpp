#include "headoffice/grava_davs_importados.h"

#include <exception>
#include <map>
#include <span>
#include <vector>

#include "core/erro.h"
#include "core/ponto_de_interrupcao.h"
#include "core/texto.h"

namespace kv::headoffice {
namespace {

constexpr const char* kSeparadorErro = "---------------------------";

// A code written into a fixed-width text field must fit whole: a DAV number
// cut to the field's width would name another DAV.
void DefineCodigo(xbase::Tabela& t, const std::string& campo, const std::string& codigo) {
  const int i = t.Estrutura().Indice(campo);
  if (i >= 0) {
    const std::size_t largura = t.Estrutura().campos[static_cast<std::size_t>(i)].tamanho;
    if (codigo.size() > largura) {
      throw Erro(TipoErro::Conversao, "O código " + codigo + " não cabe no campo " + campo + " (" +
                                          std::to_string(largura) + " caracteres) da tabela " +
                                          t.Nome());
    }
  }
  t.DefineTexto(campo, codigo);
}

// The DAVs of SIPVENDA that carry batch `lote`: REF_PVE (the order's number
// at the sales-rep station) -> codigo_pve. SIPVENDA is the ERP's whole
// order table: a DAV whose LOTE_WEB is damaged (the import writes only
// whole numbers there) is said and passed over, rather than holding back
// every batch until a person mends it.
std::map<std::string, std::string> DAVsDoLote(xbase::Tabela& dav, std::int32_t lote,
                                              Interacao& diario) {
  std::map<std::string, std::string> gravados;
  dav.DefineOrdem("");
  for (dav.Primeiro(); !dav.Fim(); dav.Proximo()) {
    try {
      if (dav.Inteiro("LOTE_WEB") != lote) continue;
    } catch (const Erro& e) {
      if (e.Tipo() != TipoErro::Corrupcao && e.Tipo() != TipoErro::Conversao) throw;
      diario.Adiciona("DAV:" + dav.Texto("codigo_pve") +
                      " não conferido entre os DAVs já gravados: " + e.what());
      continue;
    }
    gravados.emplace(std::string(SemBrancos(dav.Texto("REF_PVE"))), dav.Texto("codigo_pve"));
  }
  return gravados;
}

// How many items DAV `codigo` has in SIITPVEN.
std::size_t ItensGravados(xbase::Tabela& itens, const std::string& codigo) {
  std::size_t n = 0;
  if (!itens.Localiza("codigo_itp", codigo)) return 0;
  for (; !itens.Fim() && itens.Texto("codigo_itp") == codigo; itens.Proximo()) ++n;
  return n;
}

// The staged items by their order's number, each list in table order.
std::map<std::int64_t, std::vector<std::uint32_t>> ItensPorPedido(xbase::Tabela& itens) {
  std::map<std::int64_t, std::vector<std::uint32_t>> porPedido;
  for (itens.Primeiro(); !itens.Fim(); itens.Proximo()) {
    porPedido[itens.Inteiro("codigo_itp")].push_back(itens.Recno());
  }
  return porPedido;
}

void CopiaCabecalho(xbase::Tabela& w, xbase::Tabela& dav) {
  dav.DefineTexto("cdcli_pve", w.Texto("cdcli_pve"));
  dav.DefineTexto("cdcpg_pve", w.Texto("cdcpg_pve"));
  dav.DefineReal("VRTOT_PVE", w.Real("VRTOT_PVE"));
  dav.DefineReal("vrdes_pve", w.Real("vrdes_pve"));
  dav.DefineTexto("cod_tm_pve", w.Texto("cod_tm_pve"));
  dav.DefineInteiro("LOTE_WEB", w.Inteiro("LOTE_WEB"));
  dav.DefineTexto("data_pve", w.Texto("data_pve"));
  dav.DefineTexto("cod_ve_pve", w.Texto("cod_ve_pve"));
  dav.DefineTexto("REF_PVE", w.Texto("CODIGO_PVE"));
  dav.DefineTexto("OBS_PVE", w.Texto("OBS_PVE"));
  dav.DefineTexto("TP_COBRAN", "N");
}

// The client's document type and whether it is charged (TP_COBRAN).
void AplicaCliente(Recursos& r, xbase::Tabela& w, xbase::Tabela& dav) {
  const std::string cliente = w.Texto("cdcli_pve");
  const std::string chave = StrBrancos(static_cast<double>(w.Inteiro("cdcli_pve")), 5, 0);
  if (!r.aClientes.Localiza("CODIGO_CLI", chave)) {
    r.interacao.Adiciona("Cliente não encontrado:" + cliente);
    return;
  }
  const std::string tpDoc = r.aClientes.Texto("tp_doc");
  if (SemBrancos(tpDoc).empty()) return;
  const std::string documento = StrZero(static_cast<double>(r.aClientes.Inteiro("tp_doc")), 3, 0);
  dav.DefineTexto("coddoc_pve", documento);
  if (r.aSIRBDOC.Localiza("CODIGO_DOC", documento)) {
    dav.DefineTexto("TP_COBRAN", r.aSIRBDOC.Texto("IMPCOB"));
  }
}

// The staged order's items into SIITPVEN under the new DAV number, one
// record each, in staging order. An item that fails is shown and
// journalled, and ends the DAV's items: false then.
bool GravaItens(Recursos& r, std::span<const std::uint32_t> recnos, const std::string& novo) {
  xbase::Tabela& wi = r.aSIIPEDW;
  xbase::Tabela& itens = r.aItens;
  for (std::uint32_t recno : recnos) {
    try {
      wi.VaiPara(recno);
      itens.Insere();
      DefineCodigo(itens, "CODIGO_ITP", novo);
      itens.DefineInteiro("LOTE_WEB", wi.Inteiro("LOTE_WEB"));
      itens.DefineTexto("codpro_itp", wi.Texto("codpro_itp"));
      for (const char* campo : {"qtde_itp", "valor_itp", "prven_itp", "desc_itp"}) {
        itens.DefineReal(campo, wi.Real(campo));
      }
      itens.Grava();
      PontoDeInterrupcao("importa-item");
      r.interacao.Adiciona("DAV Prod:" + itens.Texto("codigo_itp"));
    } catch (const std::exception& e) {
      if (itens.EmEdicao()) itens.Cancela();
      r.interacao.MensagemErro(e.what());
      r.interacao.Adiciona(kSeparadorErro);
      r.interacao.AdicionaErro(std::string("Erro:") + e.what());
      r.interacao.Adiciona(kSeparadorErro);
      return false;
    }
  }
  return true;
}

void MarcaPedido(xbase::Tabela& w, const char* status) {
  w.DefineTexto("STATUS_PVE", status);
  w.Grava();
}

}  // namespace

std::optional<std::string> MapaDoPedido(const EstadoPrograma& lote, std::int64_t mapaPedido,
                                        const std::optional<std::int32_t> (&mapas)[3]) {
  auto mapa = [&](int k) { return StrZero(mapas[k - 1].value_or(0), 6, 0); };
  // A batch whose DAVs are all on routes that count no map (5 and above,
  // such as the store pick-up route) asks for none: each DAV keeps the
  // route it was staged with.
  if (lote.numeroMapas < 1) return StrZero(static_cast<double>(mapaPedido), 6, 0);
  switch (lote.numeroMapas) {
    case 1:
      return mapa(1);
    case 3: {
      // Edit k is labelled with route text k: the order takes the map typed
      // under its own route.
      const std::string* rotas[3] = {&lote.sMapa1, &lote.sMapa2, &lote.sMapa3};
      for (int k = 1; k <= 3; ++k) {
        if (NumeroInteiro(*rotas[k - 1]) == mapaPedido) return mapa(k);
      }
      return std::nullopt;
    }
    default:
      return NumeroInteiro(lote.sMapa1) == mapaPedido ? mapa(1) : mapa(2);
  }
}

bool GravaDAVsImportados(Contexto& c, const EsperaChave& espera, const PedidosRetidos& retidos) {
  Recursos& r = c.r;
  const EstadoPrograma& e = r.estado;
  xbase::Tabela& w = r.aSIPEDW;
  xbase::Tabela& dav = r.aDAV;

  const auto jaGravados = DAVsDoLote(dav, e.loteAtual, r.interacao);
  const auto itensPorPedido = ItensPorPedido(r.aSIIPEDW);
  const std::optional<std::int32_t> mapas[3] = {c.controles.Mapa(1), c.controles.Mapa(2),
                                                c.controles.Mapa(3)};

  bool inteiros = true;
  for (w.Primeiro(); !w.Fim(); w.Proximo()) {
    if (retidos.Retido(w.Inteiro("codigo_pve"))) {
      r.interacao.Adiciona("DAV WEB:" + w.Texto("codigo_pve") +
                           " não gravado: o Lote não trouxe o DAV inteiro");
      continue;
    }
    try {
      w.Edita();
      MarcaPedido(w, "1");
      w.Edita();
      const std::string pedido = w.Texto("codigo_pve");

      const auto itensDoPedido = itensPorPedido.find(w.Inteiro("codigo_pve"));
      const std::span<const std::uint32_t> itens = itensDoPedido == itensPorPedido.end()
                                                       ? std::span<const std::uint32_t>()
                                                       : itensDoPedido->second;

      if (const auto it = jaGravados.find(std::string(SemBrancos(pedido)));
          it != jaGravados.end()) {
        // Written by an earlier attempt, which may have stopped among its
        // items: they were written in staging order, so the missing ones
        // are the last.
        const std::string& dav = it->second;
        const std::size_t feitos = ItensGravados(r.aItens, dav);
        std::string linha = "DAV WEB:" + pedido + " já gravado no DAV:" + dav +
                            " pelo Lote:" + std::to_string(e.loteAtual) + ", não gravado de novo";
        if (feitos < itens.size()) {
          linha += "; itens completados: " + std::to_string(feitos) + " de " +
                   std::to_string(itens.size()) + " já gravados";
        }
        r.interacao.Adiciona(linha);
        if (feitos < itens.size()) inteiros = GravaItens(r, itens.subspan(feitos), dav) && inteiros;
        MarcaPedido(w, "G");
        continue;
      }

      const std::string novo = StrZero(ProximaChave(c, "U_PVVEN", espera), 6, 0);
      dav.Insere();
      r.interacao.Adiciona("DAV WEB:" + pedido + "->" + novo);
      DefineCodigo(dav, "CODIGO_PVE", novo);
      CopiaCabecalho(w, dav);
      AplicaCliente(r, w, dav);
      if (const auto mapa = MapaDoPedido(e, w.Inteiro("mapa_pve"), mapas)) {
        dav.DefineTexto("mapa_pve", *mapa);
      }
      dav.Grava();
      PontoDeInterrupcao("importa-dav");

      inteiros = GravaItens(r, itens, novo) && inteiros;
      MarcaPedido(w, "G");
    } catch (...) {
      if (dav.EmEdicao()) dav.Cancela();
      if (w.EmEdicao()) w.Cancela();
      throw;
    }
  }
  return inteiros;
}

}  // namespace kv::headoffice
