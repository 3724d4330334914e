// The program's looks ("skins"): a palette over Qt's Fusion style, one for
// every control, named as kvgest.ini names them. A name this program does
// not know gives the default look, "Office2007Black", without a message:
// the settings file is shared by stations that may name looks of other
// versions, and the look never stops the program.
//
// Touch mode is always on: buttons, edits, tabs and check boxes get hit
// targets about 40 pixels high.
#pragma once

#include <string>
#include <vector>

class QApplication;

namespace kv {

// The names known: "Office2007Black", "Office2007Blue", "Office2007Silver",
// "Office2007Green", "Black", "Blue".
const std::vector<std::string>& NomesSkins();

// Applies the look named `nome` (or the default) to the whole application
// and returns the name of the look applied.
std::string AplicaSkin(QApplication& app, const std::string& nome);

}  // namespace kv
