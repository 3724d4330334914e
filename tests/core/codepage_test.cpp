/*
 * Round-trips UTF-8 text through both code pages unchanged. It also checks single characters, a
 * "?" for a character the page lacks, and which names CodePageDeNome accepts or rejects with Erro.
 */
#include "core/codepage.h"

#include <gtest/gtest.h>

#include "core/erro.h"

namespace kv {
namespace {

TEST(CodePage, IdaEVolta) {
  const std::string texto = "JOSÉ DA CONCEIÇÃO Ltda. 'aspas' \\ ñ ü";
  for (CodePage cp : {CodePage::Cp1252, CodePage::Cp850}) {
    EXPECT_EQ(ParaUtf8(DeUtf8(texto, cp), cp), texto);
  }
  EXPECT_EQ(DeUtf8("É", CodePage::Cp1252), "\xC9");
  EXPECT_EQ(DeUtf8("É", CodePage::Cp850), "\x90");
  EXPECT_EQ(DeUtf8("€", CodePage::Cp850), "?");
  EXPECT_EQ(CodePageDeNome("CP850"), CodePage::Cp850);
  EXPECT_EQ(CodePageDeNome("1252"), CodePage::Cp1252);
  EXPECT_THROW(CodePageDeNome("utf8"), Erro);
}

}  // namespace
}  // namespace kv
