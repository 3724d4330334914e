// DAV numbers (and other ERP counters) from the key counter table SICHAVES:
// its first record holds the last number issued per counter field. The
// record is edited under its record lock, so stations that share the data
// directory never issue the same number; the table is closed again after
// every number.
//
// REQUIRES: the user-interface thread; the data directory set in the table
// store.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "station/recursos.h"

namespace kv::headoffice {

// How long a station without a person waits for a counter another user
// holds: the attempts and the pause between them. With a person each new
// attempt follows the dismissal of the message, without limit.
struct EsperaChave {
  int tentativas = 10;
  std::chrono::milliseconds pausa{1000};
};

// The counter field `campo` of SICHAVES plus one, stored; the new value.
// While the record (or the table) is held by another user, shows the error
// text + "\r\rProvavelmente outro usuário esta usando o arquivo, tente
// novamente" and tries again; without a person, after `espera.tentativas`
// attempts it gives up with kv::Erro (Bloqueio). Any other error (no such
// field, a counter that no longer fits its field) is not a matter of
// waiting: it propagates at once.
std::int32_t ProximaChave(Contexto& c, const std::string& campo, const EsperaChave& espera = {});

}  // namespace kv::headoffice
