// Conflicts between stations on the shared web database, and the one rule
// for them: the work is done again.
//
// Many stations write the web database at the same time. Where two of them
// meet, the server refuses one of them:
//   - a deadlock (1213), which is also how a Galera cluster reports, at
//     commit, a transaction that lost against another node's;
//   - a lock wait longer than the session allows (1205, conexao_web.h);
//   - where the work takes a number as the highest one + 1 (a batch), a
//     duplicate key (1062): another station took that number first.
// None of them says anything about the data: the same work, started again a
// moment later, goes through. RepeteEmConflito runs a piece of work (a whole
// web transaction, or a statement outside any) and, on such a conflict,
// rolls back the connection's open transaction, journals
//   "Conflito no banco web (<the server's message>), tentando de novo (2 de 5)"
// waits a short random time that grows with each attempt (so that the
// stations that met do not meet again at once), and runs the work again,
// at most `tentativas` times in all.
//
// The work must leave what it changed outside the web (local tables, files)
// such that starting it again is right: it undoes that, or writes it again
// consistently, before it lets a conflict through. Its catch blocks ask
// Repete(e) and let the error through only when that says so: on the last
// attempt it answers false, so the conflict that remains is reported by the
// step where it happened, like any other failure of that step.
//
// Conflicts are told by the server's error number (ErroWeb), never by the
// text of the message.
//
// REQUIRES: one thread, the connection's.
#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include "core/interacao.h"
#include "stores/sql/conexao_web.h"

namespace kv::sql {

struct RegraConflitos {
  int tentativas = 5;
  // The work takes a number as the highest + 1: a duplicate key is a race.
  // Elsewhere it is a fault of the data, which another attempt repeats.
  bool chaveDuplicada = false;
};

// Whether `e` is a conflict between stations under `regra`.
bool EhConflito(const std::exception& e, const RegraConflitos& regra);

class RepeteEmConflito {
 public:
  // How the wait between attempts passes (tests: without sleeping).
  using Espera = std::function<void(std::chrono::milliseconds)>;

  RepeteEmConflito(ConexaoWeb& conexao, Interacao& diario, RegraConflitos regra = {},
                   Espera espera = {});

  // Runs `trabalho` until it ends without a conflict; the error of the last
  // attempt, and any error that is not a conflict, propagate.
  void Executa(const std::function<void()>& trabalho);

  // For the catch blocks of the work: true when `e` is a conflict and
  // another attempt remains, so the block lets it through (after undoing
  // its local changes) instead of reporting it.
  bool Repete(const std::exception& e) const;

 private:
  ConexaoWeb& conexao_;
  Interacao& diario_;
  RegraConflitos regra_;
  Espera espera_;
  int tentativa_ = 0;  // the attempt under way, from 1
};

}  // namespace kv::sql
