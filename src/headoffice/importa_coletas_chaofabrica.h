// The tyre collections of the last staged batch (SIPEDW orders, SIIPEDW
// items) into the shop-floor database: one Op_EntPneu entry per order and
// one Op_CadPneu tyre per item, numbered by the shop-floor generators, all
// in one shop-floor transaction that is committed only when no error was
// reported on the way.
//
// Two callers: the batch import in collection mode, after staging a batch
// (it marks the batch imported only when this returns true and the run
// error flag is clear), and the button "Importa Coletas Chão de Fabrica",
// which writes the staged batch again as it stands.
//
// REQUIRES: the user-interface thread; the data directory is set in the
// table store (start-up does it).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "station/recursos.h"

namespace kv::headoffice {

// Called with the entry numbers (COD_ENTRADA) written, just before the
// shop-floor commit; an error it throws is reported and rolls the import
// back.
using AntesDeConfirmarColetas = std::function<void(const std::vector<std::int32_t>& entradas)>;

// The whole import. True only when the shop-floor transaction was committed
// and the run error flag is clear. Reports every error itself (journal and
// message box, RegistraErro); an error reported through RegistraErro, by
// this import or earlier in the same run, rolls the transaction back.
// Leaves SIPEDW and SIIPEDW open exclusively, except when the connection
// failed (then they stay closed).
bool ImportaColetasChaoFabrica(Contexto& c, const AntesDeConfirmarColetas& antesDeConfirmar = {});

// The button's run: clears the run error flag, so that an earlier run's
// failure does not roll back this one, then runs the import.
void bImportaCFClick(Contexto& c);

// Closes SIPEDW and SIIPEDW and (re)connects UC_CF to [PNEUS]
// DB_CHAOFABRICA. False after showing the error and journalling the error
// block.
bool AbreBDChaoFabrica(Contexto& c);

}  // namespace kv::headoffice
