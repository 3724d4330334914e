/*
 * Each mutator first updates what is kept here (the journal lines or the bar state), then passes
 * the new line or the whole bar state to the Porta. The view is therefore always sent state that
 * is already stored.
 */
#include "core/interacao.h"

namespace kv {

void Interacao::Adiciona(std::string linha) {
  linhas_.push_back(std::move(linha));
  porta_.LinhaAdicionada(linhas_.back());
}

void Interacao::AdicionaErro(std::string linha) {
  ++erros_;
  Adiciona(std::move(linha));
}

void Interacao::Limpa() {
  linhas_.clear();
  porta_.DiarioLimpo();
}

void Interacao::BarraMostra() {
  barra_.visivel = true;
  porta_.BarraMudou(barra_);
}

void Interacao::BarraEsconde() {
  barra_.visivel = false;
  porta_.BarraMudou(barra_);
}

void Interacao::BarraMaximo(int maximo) {
  barra_.maximo = maximo;
  porta_.BarraMudou(barra_);
}

void Interacao::BarraPosicao(int posicao) {
  barra_.posicao = posicao;
  porta_.BarraMudou(barra_);
}

void Interacao::BarraAvanca(int passos) {
  barra_.posicao += passos;
  // Only the upper end is capped. For example, position 99 of 100 advanced by 5 becomes 100.
  if (barra_.posicao > barra_.maximo) barra_.posicao = barra_.maximo;
  porta_.BarraMudou(barra_);
}

}  // namespace kv
