/*
 * Turns a skin name into application-wide looks: a fixed table of named colour sets, a lookup with
 * two fallbacks, and a QPalette built from the chosen set. AplicaSkin is the only entry that
 * changes the application. It installs the Fusion style, then that palette, then the touch style
 * sheet, and returns the name actually used. NomesSkins lists the same table in the same order.
 */
#include "app/aparencia.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyleFactory>

#include "station/configuracao.h"

namespace kv {
namespace {

// One named look. Four colours feed every palette role that Paleta sets; the rest are derived from
// them.
struct Skin {
  const char* nome;
  QColor janela;    // window and button background
  QColor texto;     // window text
  QColor base;      // edits, memo, grid
  QColor destaque;  // selection, progress
};

// Built once on first call. Its order is the order NomesSkins reports. The first entry is the last
// fallback in Procura.
const std::vector<Skin>& Skins() {
  static const std::vector<Skin> skins = {
      {"Office2007Black", QColor(0x4a, 0x4e, 0x54), QColor(0xf0, 0xf0, 0xf0),
       QColor(0x2b, 0x2d, 0x31), QColor(0xf0, 0x9a, 0x2e)},
      {"Office2007Blue", QColor(0xc4, 0xd8, 0xef), QColor(0x15, 0x42, 0x8b),
       QColor(0xff, 0xff, 0xff), QColor(0xff, 0xc8, 0x3c)},
      {"Office2007Silver", QColor(0xdd, 0xe1, 0xe6), QColor(0x20, 0x20, 0x20),
       QColor(0xff, 0xff, 0xff), QColor(0x6f, 0x8f, 0xbf)},
      {"Office2007Green", QColor(0xcf, 0xe3, 0xc8), QColor(0x1d, 0x4a, 0x1d),
       QColor(0xff, 0xff, 0xff), QColor(0x4c, 0x9a, 0x2a)},
      {"Black", QColor(0x20, 0x20, 0x20), QColor(0xe8, 0xe8, 0xe8), QColor(0x10, 0x10, 0x10),
       QColor(0x3d, 0x7e, 0xdb)},
      {"Blue", QColor(0x3a, 0x5f, 0x9e), QColor(0xff, 0xff, 0xff), QColor(0xee, 0xf3, 0xfb),
       QColor(0xff, 0xb8, 0x2e)},
  };
  return skins;
}

// The name match is exact and case-sensitive. An unknown name falls back to the skin named
// kSkinPadrao, or to the first entry if kSkinPadrao is not in the table, so a reference is always
// returned.
const Skin& Procura(const std::string& nome) {
  for (const auto& s : Skins()) {
    if (nome == s.nome) return s;
  }
  for (const auto& s : Skins()) {
    if (std::string(s.nome) == kSkinPadrao) return s;
  }
  return Skins().front();
}

QPalette Paleta(const Skin& s) {
  QPalette p;
  // Qt lightness is (max+min)/2 of the RGB channels. For Office2007Black the base 0x2b,0x2d,0x31
  // gives (49+43)/2 = 46 < 128, so it is dark and gets near-white text. The four white-based skins
  // get near-black text.
  const bool escura = s.base.lightness() < 128;
  const QColor textoBase = escura ? QColor(0xf0, 0xf0, 0xf0) : QColor(0x10, 0x10, 0x10);
  p.setColor(QPalette::Window, s.janela);
  p.setColor(QPalette::WindowText, s.texto);
  p.setColor(QPalette::Button, s.janela.lighter(112));
  p.setColor(QPalette::ButtonText, s.texto);
  p.setColor(QPalette::Base, s.base);
  p.setColor(QPalette::AlternateBase, escura ? s.base.lighter(130) : s.base.darker(106));
  p.setColor(QPalette::Text, textoBase);
  p.setColor(QPalette::Highlight, s.destaque);
  // Near-black text on every highlight, because all six highlight colours are bright.
  p.setColor(QPalette::HighlightedText, QColor(0x10, 0x10, 0x10));
  p.setColor(QPalette::ToolTipBase, s.base);
  p.setColor(QPalette::ToolTipText, textoBase);
  p.setColor(QPalette::PlaceholderText, textoBase.darker(150));
  // Light window text is dimmed by darkening and dark text by lightening, so disabled labels move
  // toward the background on both kinds of skin.
  const QColor apagado = s.texto.lightness() > 128 ? s.texto.darker(170) : s.texto.lighter(250);
  p.setColor(QPalette::Disabled, QPalette::WindowText, apagado);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, apagado);
  p.setColor(QPalette::Disabled, QPalette::Text, apagado);
  return p;
}

// Touch mode: generous hit targets for fingers.
constexpr const char* kFolhaToque =
    "QPushButton { min-height: 40px; padding: 0 16px; }"
    "QLineEdit { min-height: 40px; }"
    "QCheckBox { min-height: 40px; }"
    "QCheckBox::indicator { width: 22px; height: 22px; }"
    "QTabBar::tab { min-height: 40px; min-width: 40px; padding: 4px 12px; }"
    "QProgressBar { min-height: 24px; }";

}  // namespace

// Copies the names once, in table order, so callers can hold the reference for the program's
// lifetime.
const std::vector<std::string>& NomesSkins() {
  static const std::vector<std::string> nomes = [] {
    std::vector<std::string> n;
    for (const auto& s : Skins()) n.emplace_back(s.nome);
    return n;
  }();
  return nomes;
}

std::string AplicaSkin(QApplication& app, const std::string& nome) {
  const Skin& s = Procura(nome);
  app.setStyle(QStyleFactory::create("Fusion"));
  app.setPalette(Paleta(s));
  app.setStyleSheet(kFolhaToque);
  // The returned name may differ from `nome` when the lookup fell back.
  return s.nome;
}

}  // namespace kv
